// The text helpers that need nothing but the C++ standard library: the
// splitting of CustomActionData and similar lists, the filling of Error-table
// texts and the byte-for-byte conversions. They build into the DLL and, for
// the fuzzers (tests/fuzz), natively; util/text.h adds the helpers that need
// Windows and is what the library includes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Next field of `data` up to `delimiter`, starting at `position` (in/out, starts at 0).
std::string Util_Tokenize(const std::string& data, char delimiter, size_t& position);

// Splits `data` whose field number `leading` is a secret the user typed, which
// may itself hold the delimiter: the fields before it are taken from the left,
// the `trailing` fields after it from the right, and the secret is all that
// lies between. Data without enough delimiters is split from the left,
// missing fields being empty. Always gives leading + 1 + trailing fields.
std::vector<std::string> Util_SplitAroundSecret(const std::string& data, char delimiter, size_t leading,
                                                size_t trailing);

// A value for one conversion of an Error-table text: a text fills "%s", a
// number "%d", "%i", "%u", "%o", "%x" or "%X".
struct ErrorTextArgument {
    ErrorTextArgument(const std::string& value) : isText(true), text(value) {}
    ErrorTextArgument(const char* value) : isText(true), text(value != nullptr ? value : "") {}
    ErrorTextArgument(unsigned long value) : number(value) {}
    ErrorTextArgument(int value) : number(static_cast<unsigned long>(value)) {}
    ErrorTextArgument(unsigned value) : number(value) {}
    bool isText = false;
    std::string text;
    unsigned long number = 0;
};

// Widest field width or precision an Error-table conversion is filled with.
inline constexpr unsigned kMaxErrorTextFieldWidth = 1024;

// An Error-table text comes from the package and is never used as a format of
// its own: each conversion (flags, width and precision kept) takes the next
// unused argument when that argument is of its kind, "%%" is a percent sign,
// and any other conversion stays as written, as does one whose field width or
// precision is above kMaxErrorTextFieldWidth. The text can thus never read
// arguments that were not passed, nor make the result huge.
std::string MsiUtil_FillErrorText(const std::string& format, const std::vector<ErrorTextArgument>& arguments);

// Byte-for-byte conversions: every byte is the character of the same code
// (Latin-1), so that any single-byte text round-trips whatever the code
// page; a character above 255 has no single-byte form and becomes "?".
std::wstring Util_Latin1ToWide(const std::string& text);
std::string Util_WideToLatin1(const std::wstring& text);
