/*
 * Parses a comma-separated four-part file version and applies the Oracle driver support rule.
 */
#include "db/driver_version.h"

#include <cstdio>

bool IsSupportedOracleDriverVersion(const std::string& fileVersion) {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    if (std::sscanf(fileVersion.c_str(), "%u,%u,%u,%u", &major, &minor, &build, &revision) != 4) return false;
    // For example, "10,2,0,3" passes, but "10,3,0,9" fails because only minor 2 qualifies within
    // major 10.
    return major > 10 || (major == 10 && minor == 2 && revision >= 3);
}
