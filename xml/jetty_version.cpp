/*
 * Reads the first three numeric fields of a Jetty version string and orders two strings by them.
 * CompareJettyVersions parses both sides with ParseJettyVersion, which hands each dot-separated
 * field to VersionField.
 */
#include "xml/jetty_version.h"

namespace {

// Leading decimal digits of a version field (0 without any).
std::uint32_t VersionField(const std::string& version, size_t begin, size_t end) {
    std::uint32_t value = 0;
    for (size_t i = begin; i < end && version[i] >= '0' && version[i] <= '9'; ++i) {
        const std::uint32_t digit = static_cast<std::uint32_t>(version[i] - '0');
        // Saturates instead of wrapping: once value * 10 + digit would pass UINT32_MAX, the field
        // stays at UINT32_MAX.
        value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
    }
    return value;
}

}  // namespace

JettyVersion ParseJettyVersion(const std::string& version) {
    JettyVersion parsed{};
    size_t position = 0;
    for (std::uint32_t& field : parsed.fields) {
        // After the last field, position is size() + 1, so the remaining fields keep 0. For
        // example, "9.4" gives {9, 4, 0}.
        if (position > version.size()) break;
        size_t dot = version.find('.', position);
        if (dot == std::string::npos) dot = version.size();
        field = VersionField(version, position, dot);
        position = dot + 1;
    }
    return parsed;
}

int CompareJettyVersions(const std::string& a, const std::string& b) {
    const JettyVersion left = ParseJettyVersion(a);
    const JettyVersion right = ParseJettyVersion(b);
    for (int i = 0; i < 3; ++i) {
        // The first field that differs decides, e.g. "9.4.43" against "10.0" gives -1.
        if (left.fields[i] != right.fields[i]) return left.fields[i] < right.fields[i] ? -1 : 1;
    }
    return 0;
}
