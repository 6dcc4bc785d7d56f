// The Error-table text filler, MsiUtil_FillErrorText. Oracles: the output is
// bounded by the inputs (a package text cannot make it huge), a text without
// "%" comes out unchanged, and a text of plain "%s", "%d" and "%%" is filled
// exactly as a model fills it: each conversion takes the next argument when it
// is of its kind, otherwise stays as written.
#include "util/text_core.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what, const std::string& format) {
    if (!condition) {
        std::fprintf(stderr, "error_text: %s (format \"%s\")\n", what, format.c_str());
        std::abort();
    }
}

// Printable text without "%" or NUL.
std::string Literal(FuzzedDataProvider& input) {
    std::string text = input.ConsumeRandomLengthString(16);
    for (char& c : text)
        if (c == '%' || c == '\0') c = '_';
    return text;
}

void CheckModel(FuzzedDataProvider& input, const std::vector<ErrorTextArgument>& arguments) {
    std::string format, expected;
    size_t next = 0;
    const int pieces = input.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < pieces; ++i) {
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            const std::string text = Literal(input);
            format += text;
            expected += text;
            break;
        }
        case 1:
            format += "%%";
            expected += "%";
            break;
        case 2:
            format += "%s";
            if (next < arguments.size() && arguments[next].isText) {
                expected += arguments[next++].text;
            } else {
                expected += "%s";
            }
            break;
        default:
            format += "%d";
            if (next < arguments.size() && !arguments[next].isText) {
                expected += std::to_string(static_cast<long>(arguments[next++].number));
            } else {
                expected += "%d";
            }
            break;
        }
    }
    Check(MsiUtil_FillErrorText(format, arguments) == expected, "not filled as the model fills it", format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<ErrorTextArgument> arguments;
    const int count = input.ConsumeIntegralInRange(0, 6);
    size_t argumentBytes = 0;
    for (int i = 0; i < count; ++i) {
        if (input.ConsumeBool()) {
            std::string text = input.ConsumeRandomLengthString(32);
            for (char& c : text)
                if (c == '\0') c = ' ';  // a C string to the runtime: no NUL inside
            argumentBytes += text.size();
            arguments.emplace_back(text);
        } else {
            arguments.emplace_back(input.ConsumeIntegral<unsigned long>());
        }
    }
    const bool model = input.ConsumeBool();
    if (model) {
        CheckModel(input, arguments);
        return 0;
    }

    const std::string format = input.ConsumeRemainingBytesAsString();
    const std::string out = MsiUtil_FillErrorText(format, arguments);
    // Each filled conversion gives at most its field width or precision (both
    // bounded) plus its text or a number's digits.
    const size_t bound = format.size() + argumentBytes + arguments.size() * (2 * kMaxErrorTextFieldWidth + 64);
    Check(out.size() <= bound, "output beyond its bound", format);
    if (format.find('%') == std::string::npos) Check(out == format, "a text without conversions changed", format);
    // The arguments hold no NUL: every NUL of the output is one of the text,
    // which is never taken for part of a conversion.
    const auto nuls = [](const std::string& text) { return std::count(text.begin(), text.end(), '\0'); };
    Check(nuls(out) == nuls(format), "a NUL of the text was lost", format);
    return 0;
}
