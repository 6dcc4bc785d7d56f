// The installer's packed form of a product code. Standard C++ only (no
// Windows header): built into the library and, for the fuzz tests, natively.
#pragma once

#include <string>

// The packed form under which the installer keeps per-product data, e.g.
// {12345678-ABCD-EF01-2345-6789ABCDEF01} -> 87654321DCBA10FE32547698BADCFE10;
// empty when `productCode` is not a braced 8-4-4-4-12 hexadecimal code. The
// digits keep their case.
std::string PackProductCode(const std::string& productCode);
