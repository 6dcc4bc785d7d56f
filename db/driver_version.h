// The ODBC driver version rule of the DSN checks (db/dsn.h). Standard C++
// only (no Windows header): built into the library and, for the fuzz tests,
// natively.
#pragma once

#include <string>

// Whether the Oracle driver's file version, as Util_GetFileVersion writes it
// ("major,minor,build,private"), is supported: major 11 or later, or 10.2
// with a private part of 3 or more (the build part is not examined). False
// when the text is not four numbers.
bool IsSupportedOracleDriverVersion(const std::string& fileVersion);
