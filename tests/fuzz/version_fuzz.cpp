// Version comparisons of outside version text:
// - Jetty versions (xml/jetty_version.h): the comparison is a strict weak
//   order (irreflexive, antisymmetric, transitive, equivalence transitive)
//   and agrees with a reference that reads each of the first three fields as
//   an exact decimal number (limited to 4294967295);
// - the Oracle driver's file version rule (db/driver_version.h): on four
//   numbers written as Util_GetFileVersion writes them it gives the rule's
//   answer; any other text must merely be handled.
// The input is split at 0x01 bytes into three version strings; the first 16
// bytes also give the four numbers.
#include "db/driver_version.h"
#include "xml/jetty_version.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// The leading digits of a field without leading zeros, at most "4294967295".
std::string ReferenceField(const std::string& field) {
    size_t end = 0;
    while (end < field.size() && field[end] >= '0' && field[end] <= '9') ++end;
    size_t begin = 0;
    while (begin < end && field[begin] == '0') ++begin;
    std::string digits = field.substr(begin, end - begin);
    const std::string limit = "4294967295";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) digits = limit;
    return digits;
}

std::vector<std::string> ReferenceFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t position = 0;
    while (fields.size() < 3) {
        if (position > text.size()) {
            fields.push_back("");
            continue;
        }
        size_t dot = text.find('.', position);
        if (dot == std::string::npos) dot = text.size();
        fields.push_back(ReferenceField(text.substr(position, dot - position)));
        position = dot + 1;
    }
    return fields;
}

int ReferenceCompare(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = ReferenceFields(a);
    const std::vector<std::string> right = ReferenceFields(b);
    for (int i = 0; i < 3; ++i) {
        const std::string& l = left[i];
        const std::string& r = right[i];
        if (l.size() != r.size()) return l.size() < r.size() ? -1 : 1;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

void CheckJetty(const std::string& a, const std::string& b, const std::string& c) {
    const std::string* versions[] = {&a, &b, &c};
    int order[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) order[i][j] = Sign(CompareJettyVersions(*versions[i], *versions[j]));
    for (int i = 0; i < 3; ++i) {
        Require(order[i][i] == 0);
        for (int j = 0; j < 3; ++j) {
            Require(order[i][j] == -order[j][i]);
            Require(order[i][j] == Sign(ReferenceCompare(*versions[i], *versions[j])));
            for (int k = 0; k < 3; ++k) {
                if (order[i][j] <= 0 && order[j][k] <= 0) Require(order[i][k] <= 0);
                if (order[i][j] == 0 && order[j][k] == 0) Require(order[i][k] == 0);
            }
        }
    }
}

void CheckOracle(const uint8_t* data, size_t size, const std::string& text) {
    IsSupportedOracleDriverVersion(text);
    std::uint32_t numbers[4] = {};
    std::memcpy(numbers, data, size < sizeof(numbers) ? size : sizeof(numbers));
    // Small numbers are where the rule turns.
    for (std::uint32_t& number : numbers)
        if (number & 0x80000000u) number %= 16;
    char version[64];
    std::snprintf(version, sizeof(version), "%u,%u,%u,%u", numbers[0], numbers[1], numbers[2], numbers[3]);
    const bool expected = numbers[0] > 10 || (numbers[0] == 10 && numbers[1] == 2 && numbers[3] >= 3);
    Require(IsSupportedOracleDriverVersion(version) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> fields = SplitFuzzInput(data, size, 3);
    CheckJetty(fields[0], fields[1], fields[2]);
    CheckOracle(data, size, fields[0]);
    return 0;
}
