#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// CustomActionData and other lists

TEST(TextFields, FieldsSplitAtSemicolons) {
    const struct {
        std::string data;
        std::vector<std::string> fields;  // then "" forever
    } cases[] = {
        {"a;;c", {"a", "", "c"}},
        {"a;", {"a"}},
        {";b", {"", "b"}},
        {"", {}},
        {"C:\\Program Files\\App\\;C:\\Temp\\", {"C:\\Program Files\\App\\", "C:\\Temp\\"}},
    };
    for (const auto& c : cases) {
        size_t position = 0;
        for (const std::string& field : c.fields) EXPECT_EQ(Util_Tokenize(c.data, ';', position), field) << c.data;
        for (int more = 0; more < 3; ++more) EXPECT_EQ(Util_Tokenize(c.data, ';', position), "") << c.data;
        EXPECT_EQ(position, c.data.size());
    }
    size_t beyond = 10;
    EXPECT_EQ(Util_Tokenize("a;b", ';', beyond), "");
}

TEST(TextFields, SecretHoldingTheSeparatorIsKeptWhole) {
    const struct {
        std::string data;
        std::vector<std::string> fields;
    } cases[] = {
        // two fields before the secret, one after
        {"a;b;p;t", {"a", "b", "p", "t"}},
        {"a;b;p;;q;t", {"a", "b", "p;;q", "t"}},
        {"a;b;;t", {"a", "b", "", "t"}},
        {"a;b;p;", {"a", "b", "p", ""}},
        // too few separators: split from the left
        {"a;b;p", {"a", "b", "p", ""}},
        {"a", {"a", "", "", ""}},
        {"", {"", "", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(Util_SplitAroundSecret(c.data, ';', 2, 1), c.fields) << c.data;
}

// ---------------------------------------------------------------------------
// Error-table texts

TEST(ErrorText, ErrorTextsAreFilledNeverUsedAsFormats) {
    const struct {
        std::string format;
        std::vector<ErrorTextArgument> arguments;
        std::string expected;
    } cases[] = {
        {"User %s on %s.", {"sa", "fleet"}, "User sa on fleet."},
        {"User %s on %s.", {"sa"}, "User sa on %s."},  // never reads a missing argument
        {"100%% of %s", {"x"}, "100% of x"},
        {"%d rows, %s", {"x"}, "%d rows, x"},          // a conversion of another kind stays as written
        {"Exit code %u of %s", {3010u}, "Exit code 3010 of %s"},
        {"[%-4s] [%04lx]", {"ab", 26u}, "[ab  ] [001a]"},
        {"no conversion", {"extra"}, "no conversion"},
        {"trailing %", {}, "trailing %"},
        {"%s", {"50%s %n"}, "50%s %n"},                // an argument is never a format
        {"%n %p %s", {"x"}, "%n %p x"},
        // a field wider than the bound is not filled (the runtime would make it that wide)
        {"[%5000s] %s", {"a"}, "[%5000s] a"},
        {"%.1025d|%1024d", {7u, 8u}, "%.1025d|" + std::string(1023, ' ') + "7"},
        {"%099999999999999999999d", {1u}, "%099999999999999999999d"},
        // a NUL inside the text is no conversion character
        {"%\0d %s"s, {"x"}, "%\0d x"s},
    };
    for (const auto& c : cases) EXPECT_EQ(MsiUtil_FillErrorText(c.format, c.arguments), c.expected) << c.format;
}
