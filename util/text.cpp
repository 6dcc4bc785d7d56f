#include "util/text.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string Util_Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.assign(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

std::string Util_Tokenize(const std::string& data, char delimiter, size_t& position) {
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
    position = found + 1;
    return field;
}

std::vector<std::string> Util_SplitAroundSecret(const std::string& data, char delimiter, size_t leading,
                                                size_t trailing) {
    std::vector<std::string> fields;
    size_t position = 0;
    for (size_t i = 0; i < leading; ++i) fields.push_back(Util_Tokenize(data, delimiter, position));
    const std::string rest = position < data.size() ? data.substr(position) : std::string();
    size_t end = rest.size();
    std::vector<std::string> tail;
    for (size_t i = 0; i < trailing; ++i) {
        const size_t separator = end == 0 ? std::string::npos : rest.rfind(delimiter, end - 1);
        if (separator == std::string::npos) {
            tail.clear();
            break;
        }
        tail.insert(tail.begin(), rest.substr(separator + 1, end - separator - 1));
        end = separator;
    }
    if (tail.size() == trailing) {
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
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]type
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) ++j;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        }
        const size_t lengthStart = j;
        while (j < format.size() && std::strchr("hlLqjzt", format[j]) != nullptr) ++j;
        if (j >= format.size()) {  // a lone '%' at the end
            out.append(format, i, std::string::npos);
            break;
        }
        const char type = format[j];
        const bool isText = type == 's';
        const bool isNumber = std::strchr("diuoxX", type) != nullptr;
        const ErrorTextArgument* argument = next < arguments.size() ? &arguments[next] : nullptr;
        if (argument != nullptr && ((isText && argument->isText) || (isNumber && !argument->isText))) {
            // Flags, width and precision are kept; the length is ours.
            std::string conversion = format.substr(i, lengthStart - i);
            if (isText) {
                conversion += 's';
                out += Util_Format(conversion.c_str(), argument->text.c_str());
            } else {
                conversion += 'l';
                conversion += type;
                out += Util_Format(conversion.c_str(), argument->number);
            }
            ++next;
        } else {
            out.append(format, i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

std::wstring Util_AnsiToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Util_WideToAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

std::wstring Util_Latin1ToWide(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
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
