/*
 * Formatting and code-page conversion helpers. Util_Format makes a first vsnprintf pass to measure
 * the text and a second to fill a string of exactly that size. The two conversions likewise ask
 * the system for the converted length, then convert into a string of that length.
 */
#include "util/text.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

std::string Util_Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The measuring pass uses up a va_list, so it runs on a copy and `args` stays unread for the
    // real pass.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        // One extra character holds the NUL that vsnprintf writes, and the resize then drops it; a
        // zero or negative length (a format error) gives an empty string.
        text.assign(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

std::wstring Util_AnsiToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A zero length from the sizing call means the conversion failed, so the result is empty
    // rather than partial.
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
