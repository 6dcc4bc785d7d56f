// Composing the command line a program is started with. Standard library
// only: built into the DLL and, for the fuzzers (tests/fuzz), natively.
#pragma once

#include <string>

// `"<program>" <arguments>`: the program's path in double quotes (a Windows
// path holds no quote, so the C runtime takes it whole as the program name),
// one blank and the arguments as given; the arguments alone when `program`
// is empty.
std::string Util_CommandLine(const std::string& program, const std::string& arguments);
