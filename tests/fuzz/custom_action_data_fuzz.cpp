// CustomActionData splitting: Util_Tokenize and Util_SplitAroundSecret.
// Oracles: the fields rejoined give the data back, no field but the secret
// holds the delimiter, the field count is fixed, and a secret built with
// delimiters in it comes back whole between the fields around it.
#include "util/text_core.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Aborts with the message, so libFuzzer records the input as a crash.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "custom_action_data: %s\n", what);
        std::abort();
    }
}

// Rejoins the first count fields with the delimiter between them, stopping early when fewer exist;
// fields {"a","","b"} with ';' give "a;;b", and count 1 gives "a".
std::string Join(const std::vector<std::string>& fields, size_t count, char delimiter) {
    std::string joined;
    for (size_t i = 0; i < count && i < fields.size(); ++i) {
        if (i > 0) joined += delimiter;
        joined += fields[i];
    }
    return joined;
}

bool Holds(const std::string& text, char delimiter) { return text.find(delimiter) != std::string::npos; }

// Data holding k delimiters must tokenize into exactly k+1 fields; "a;;b" gives "a", "", "b", the
// empty field kept so that rejoining restores the data.
void CheckTokenize(const std::string& data, char delimiter) {
    const size_t delimiters = static_cast<size_t>(std::count(data.begin(), data.end(), delimiter));
    std::vector<std::string> fields;
    size_t position = 0;
    for (size_t i = 0; i <= delimiters; ++i) {
        const size_t before = position;
        fields.push_back(Util_Tokenize(data, delimiter, position));
        Check(!Holds(fields.back(), delimiter), "a field holds the delimiter");
        // An empty last field leaves the position at the end, so only there may it stay put.
        Check(position > before || position == data.size(), "the position does not move on");
        Check(position <= data.size(), "the position is past the data");
    }
    Check(position == data.size(), "fields are left after the last delimiter");
    Check(Join(fields, fields.size(), delimiter) == data, "the fields rejoined are not the data");
    // Once the end is reached, a further call must give an empty field and leave the position
    // where it is.
    Check(Util_Tokenize(data, delimiter, position).empty() && position == data.size(), "a field after the end");
    // A position beyond the data must come back clamped to its size, with an empty field.
    size_t beyond = data.size() + 5;
    Check(Util_Tokenize(data, delimiter, beyond).empty() && beyond == data.size(), "a field past the end");
}

// The secret sits at index leading; the split must give leading + 1 + trailing fields whatever the
// data holds.
void CheckSplit(const std::string& data, char delimiter, size_t leading, size_t trailing) {
    const std::vector<std::string> fields = Util_SplitAroundSecret(data, delimiter, leading, trailing);
    Check(fields.size() == leading + 1 + trailing, "wrong field count");
    const size_t delimiters = static_cast<size_t>(std::count(data.begin(), data.end(), delimiter));
    // With enough delimiters, every extra one belongs to the secret, so each field but the one at
    // leading is free of the delimiter.
    if (delimiters >= leading + trailing) {
        Check(Join(fields, fields.size(), delimiter) == data, "the fields rejoined are not the data");
        for (size_t i = 0; i < fields.size(); ++i)
            if (i != leading) Check(!Holds(fields[i], delimiter), "a field around the secret holds the delimiter");
    } else {
        // Too few delimiters: split from the left, the missing fields empty.
        Check(Join(fields, delimiters + 1, delimiter) == data, "the fields rejoined are not the data");
        // For example, "a;b" with leading 1 and trailing 1 holds one of the two delimiters needed,
        // so the fields are "a", "b" and an empty third.
        for (size_t i = 0; i < fields.size(); ++i) {
            Check(!Holds(fields[i], delimiter), "a field of short data holds the delimiter");
            if (i > delimiters) Check(fields[i].empty(), "a missing field is not empty");
        }
    }
}

// Fields other than the secret lose the delimiter, so the written data has one split into its
// fields.
std::string WithoutDelimiter(std::string text, char delimiter) {
    text.erase(std::remove(text.begin(), text.end(), delimiter), text.end());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Half the runs use ';'; otherwise any byte, NUL included, serves as the delimiter.
    const char delimiter = input.ConsumeBool() ? ';' : input.ConsumeIntegral<char>();
    const size_t leading = input.ConsumeIntegralInRange<size_t>(0, 4);
    const size_t trailing = input.ConsumeIntegralInRange<size_t>(0, 4);

    // The fields of CustomActionData as an action writes them: the secret
    // may hold the delimiter, the other fields not.
    std::vector<std::string> written;
    for (size_t i = 0; i < leading + 1 + trailing; ++i) {
        std::string field = input.ConsumeRandomLengthString(64);
        written.push_back(i == leading ? field : WithoutDelimiter(field, delimiter));
    }
    const std::string joined = Join(written, written.size(), delimiter);
    // The join must split back to exactly the written fields, any delimiters inside the secret
    // staying in it.
    Check(Util_SplitAroundSecret(joined, delimiter, leading, trailing) == written,
          "the written fields do not come back, the secret whole");
    CheckSplit(joined, delimiter, leading, trailing);
    // On the same join the tokenizer splits at the secret's delimiters too, giving more fields
    // than were written.
    CheckTokenize(joined, delimiter);

    // Any data at all.
    const std::string rest = input.ConsumeRemainingBytesAsString();
    // The remaining bytes, of no known layout, test both splitters' rules on arbitrary data.
    CheckSplit(rest, delimiter, leading, trailing);
    CheckTokenize(rest, delimiter);
    return 0;
}
