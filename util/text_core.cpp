/*
 * Splits delimited lists and fills Error-table texts using the standard library only.
 * Util_Tokenize takes one field at a time, and Util_SplitAroundSecret uses it for the fields on
 * the left and for its fallback split. MsiUtil_FillErrorText walks the format once and copies
 * plain text. For each conversion it builds a small format holding just that one conversion and
 * passes it, with one argument of the matching kind, to FormatOne. ReadNumber saturates, so any
 * width or precision, however many digits it has, can be compared with kMaxErrorTextFieldWidth.
 */
#include "util/text_core.h"

#include <cstdio>
#include <cstring>

namespace {

// One printf conversion into a string of exactly the formatted length; empty
// when the C runtime cannot format it.
template <typename Value>
std::string FormatOne(const std::string& conversion, Value value) {
    // This is the measure-then-fill pattern of Util_Format applied to exactly one value, so
    // `conversion` must hold exactly one conversion.
    const int length = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), conversion.c_str(), value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// `c` is one of the characters of `set` (never the NUL that ends it).
bool IsOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The decimal number at `position` (moved past its digits), saturated just
// above kMaxErrorTextFieldWidth.
unsigned ReadNumber(const std::string& text, size_t& position) {
    unsigned number = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        number = number * 10 + static_cast<unsigned>(text[position] - '0');
        // Clamping to kMaxErrorTextFieldWidth + 1 at every digit keeps the multiplication from
        // wrapping: "99999999999" stays at 1025 instead of wrapping to a small width that would
        // pass the bound check.
        if (number > kMaxErrorTextFieldWidth) number = kMaxErrorTextFieldWidth + 1;
    }
    return number;
}

}  // namespace

std::string Util_Tokenize(const std::string& data, char delimiter, size_t& position) {
    // Past the end, position is pinned at the size, so repeated calls keep giving empty fields;
    // "a;" gives "a" and then "".
    if (position >= data.size()) {
        position = data.size();
        return std::string();
    }
    const size_t found = data.find(delimiter, position);
    if (found == std::string::npos) {
        std::string rest = data.substr(position);
        position = data.size();
        return rest;
    }
    std::string field = data.substr(position, found - position);
    // Steps past the delimiter itself: "a;b" read from 0 gives "a" and leaves position at 2.
    position = found + 1;
    return field;
}

std::vector<std::string> Util_SplitAroundSecret(const std::string& data, char delimiter, size_t leading,
                                                size_t trailing) {
    std::vector<std::string> fields;
    size_t position = 0;
    for (size_t i = 0; i < leading; ++i) fields.push_back(Util_Tokenize(data, delimiter, position));
    // `rest` holds the secret and the trailing fields; it is empty when the leading fields used up
    // all the data.
    const std::string rest = position < data.size() ? data.substr(position) : std::string();
    size_t end = rest.size();
    std::vector<std::string> tail;
    for (size_t i = 0; i < trailing; ++i) {
        // Searching from end - 1 finds the delimiter before the field just taken; at end 0 nothing
        // is left to search.
        const size_t separator = end == 0 ? std::string::npos : rest.rfind(delimiter, end - 1);
        if (separator == std::string::npos) {
            // With too few delimiters the partial tail is dropped and `rest` is split from the
            // left instead: rest "p" with trailing 2 gives "p", "", "".
            tail.clear();
            break;
        }
        tail.insert(tail.begin(), rest.substr(separator + 1, end - separator - 1));
        end = separator;
    }
    if (tail.size() == trailing) {
        // Example: "u;p;w;x;y" with leading 1 and trailing 2 gives "u", then the secret "p;w",
        // then "x" and "y".
        fields.push_back(rest.substr(0, end));
        fields.insert(fields.end(), tail.begin(), tail.end());
    } else {
        size_t restPosition = 0;
        for (size_t i = 0; i <= trailing; ++i) fields.push_back(Util_Tokenize(rest, delimiter, restPosition));
    }
    return fields;
}

std::string MsiUtil_FillErrorText(const std::string& format, const std::vector<ErrorTextArgument>& arguments) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // "%%" becomes one percent sign and never takes an argument.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]type
        size_t j = i + 1;
        while (j < format.size() && IsOneOf(format[j], "-+ #0")) ++j;
        // A '*' width reads as no number and is then taken as the type, so "%*d" matches no
        // argument and is copied unchanged.
        const unsigned width = ReadNumber(format, j);
        unsigned precision = 0;
        if (j < format.size() && format[j] == '.') {
            ++j;
            precision = ReadNumber(format, j);
        }
        const size_t lengthStart = j;
        while (j < format.size() && IsOneOf(format[j], "hlLqjzt")) ++j;
        if (j >= format.size()) {  // a lone '%' at the end
            out.append(format, i, std::string::npos);
            break;
        }
        const char type = format[j];
        // A field wider than the bound (a mistyped text) is not filled: the
        // runtime would make it as wide as asked.
        const bool fits = width <= kMaxErrorTextFieldWidth && precision <= kMaxErrorTextFieldWidth;
        const bool isText = fits && type == 's';
        const bool isNumber = fits && IsOneOf(type, "diuoxX");
        // Arguments are taken strictly in order. A conversion whose kind does not match leaves
        // `next` alone, so the following conversion is offered the same argument.
        const ErrorTextArgument* argument = next < arguments.size() ? &arguments[next] : nullptr;
        if (argument != nullptr && ((isText && argument->isText) || (isNumber && !argument->isText))) {
            // Flags, width and precision are kept; the length is ours.
            std::string conversion = format.substr(i, lengthStart - i);
            if (isText) {
                conversion += 's';
                out += FormatOne(conversion, argument->text.c_str());
            } else {
                // Numbers are held as unsigned long, so 'l' matches the value passed; "%-5hd"
                // becomes "%-5ld" because the written length stops at lengthStart.
                conversion += 'l';
                conversion += type;
                out += FormatOne(conversion, argument->number);
            }
            ++next;
        } else {
            // An unfilled conversion, length modifiers included, is copied literally up to and
            // including its type character.
            out.append(format, i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

std::wstring Util_Latin1ToWide(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // The cast through unsigned char keeps bytes above 0x7F from turning into negative wide
    // values.
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::string Util_WideToLatin1(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    // A character above 255 has no single-byte form.
    for (wchar_t c : text) narrow.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return narrow;
}
