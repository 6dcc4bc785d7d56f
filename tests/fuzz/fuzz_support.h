// Small helpers the fuzzers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Ends the run (a crash libFuzzer records) when an oracle does not hold.
inline void Require(bool condition) {
    if (!condition) std::abort();
}

// The input split at 0x01 bytes into exactly `count` fields: missing ones are
// empty, bytes after the last field's separator are dropped.
inline std::vector<std::string> SplitFuzzInput(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    fields.resize(count);
    return fields;
}
