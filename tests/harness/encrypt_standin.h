// The encryption stand-in library the setup loads, built from
// tests/standins/encryptlib into the build tree's standins folder: tests
// read back what the product stored through it.
#pragma once

#include <string>

namespace kdrtest {

std::string EncryptStandinPath();

// The clear text of `cipher`, decrypted by the stand-in's DecryptByKey with
// the keys of `keyDir`; "<no library>" when the library does not load,
// "<failed>" when it does not decrypt.
std::string DecryptWithStandin(const std::string& keyDir, const std::string& cipher);

}  // namespace kdrtest
