// PackProductCode: the answer is empty exactly when the input is not a
// braced 8-4-4-4-12 hexadecimal code; otherwise it is 32 hexadecimal digits
// that unpack (the inverse, written here) to the input's digits. Each input
// is tried as it is and, so that the packing itself is exercised on every
// run, as the digits of a well-formed code made from its bytes.
#include "setup/product_code.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsWellFormed(const std::string& code) {
    if (code.size() != 38 || code[0] != '{' || code[37] != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? code[i] != '-' : !IsHex(code[i])) return false;
    }
    return true;
}

// The code's 32 digits in their order.
std::string Digits(const std::string& code) {
    std::string digits;
    for (size_t i = 1; i < 37; ++i)
        if (code[i] != '-') digits += code[i];
    return digits;
}

// The inverse of the packing: the first three groups reversed back, the
// last 16 digits swapped back in pairs.
std::string Unpack(const std::string& packed) {
    std::string digits;
    digits.append(packed.rend() - 8, packed.rend());
    digits.append(packed.rend() - 12, packed.rend() - 8);
    digits.append(packed.rend() - 16, packed.rend() - 12);
    for (size_t i = 16; i < 32; i += 2) {
        digits += packed[i + 1];
        digits += packed[i];
    }
    return digits;
}

void Check(const std::string& code) {
    const std::string packed = PackProductCode(code);
    if (!IsWellFormed(code)) {
        if (!packed.empty()) std::abort();
        return;
    }
    if (packed.size() != 32) std::abort();
    for (char c : packed)
        if (!IsHex(c)) std::abort();
    if (Unpack(packed) != Digits(code)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Check(input);

    static const char kHex[] = "0123456789ABCDEFabcdef";
    std::string code = "{";
    for (size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) code += '-';
        code += i < size ? kHex[data[i] % 22] : '0';
    }
    code += '}';
    Check(code);
    return 0;
}
