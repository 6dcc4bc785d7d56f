/*
 * Turns a braced product code into the installer's packed form: it checks the length, the braces
 * and the hyphen places, collects the 32 hexadecimal digits in order, then reorders them. Any
 * malformed input yields an empty string, which callers treat as failure.
 */
#include "setup/product_code.h"

#include <algorithm>
#include <cctype>
#include <iterator>

std::string PackProductCode(const std::string& productCode) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    static const size_t kHyphens[] = {9, 14, 19, 24};
    if (productCode.size() != 38 || productCode.front() != '{' || productCode.back() != '}') return std::string();
    std::string digits;
    for (size_t i = 1; i + 1 < productCode.size(); ++i) {
        const char c = productCode[i];
        // `i` counts places in the braced string, so the hyphens sit at 9, 14, 19 and 24: brace at
        // 0, eight digits at 1 to 8, hyphen at 9.
        const bool hyphenPlace = std::find(std::begin(kHyphens), std::end(kHyphens), i) != std::end(kHyphens);
        if (hyphenPlace) {
            if (c != '-') return std::string();
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::string();
        } else {
            digits += c;
        }
    }
    // The first three groups reversed; the last 16 digits swapped in pairs.
    std::string packed;
    packed.append(digits.rbegin() + 24, digits.rend());        // 8 digits
    packed.append(digits.rbegin() + 20, digits.rbegin() + 24);  // 4 digits
    packed.append(digits.rbegin() + 16, digits.rbegin() + 20);  // 4 digits
    // Each two-digit pair trades places: for the example "23456789ABCDEF01" becomes
    // "32547698BADCFE10".
    for (size_t i = 16; i < 32; i += 2) {
        packed += digits[i + 1];
        packed += digits[i];
    }
    return packed;
}
