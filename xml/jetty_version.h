// Jetty version strings ("9.4.43.v20210629"): which of two is higher.
// Standard C++ only (no Windows header): built into the library and, for the
// fuzz tests, natively.
#pragma once

#include <cstdint>
#include <string>

// The first three dot-separated fields of `version`, each read by its
// leading decimal digits (none, or a missing field, reads as 0; a value past
// 4294967295 reads as 4294967295).
struct JettyVersion {
    std::uint32_t fields[3];
};
JettyVersion ParseJettyVersion(const std::string& version);

// Negative, zero or positive as `a` is lower than, equal to or higher than
// `b`, comparing the three fields in order.
int CompareJettyVersions(const std::string& a, const std::string& b);
