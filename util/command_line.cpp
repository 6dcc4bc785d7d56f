/*
 * Joins a double-quoted program path and its arguments into one command line.
 */
#include "util/command_line.h"

std::string Util_CommandLine(const std::string& program, const std::string& arguments) {
    if (program.empty()) return arguments;
    return "\"" + program + "\" " + arguments;
}
