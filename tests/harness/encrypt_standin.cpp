/*
 * Loads the encryption library from the build tree's standins folder and calls its DecryptByKey
 * export, so tests can read back what was stored; each failure comes back as a marker string
 * instead of an error.
 */
#include "harness/encrypt_standin.h"

#include "harness/paths.h"
#include "util/handles.h"

#include <windows.h>

namespace kdrtest {

std::string EncryptStandinPath() { return BuildDir() + "\\standins\\kdrEncryptInstUtil.dll"; }

std::string DecryptWithStandin(const std::string& keyDir, const std::string& cipher) {
    const Module library(LoadLibraryA(EncryptStandinPath().c_str()));
    if (!library) return "<no library>";
    // The library takes the caller's own strings (same toolchain and runtime).
    using Decryptor = int (*)(const std::string&, const std::string&, std::string&);
    const auto decrypt =
        reinterpret_cast<Decryptor>(reinterpret_cast<void*>(GetProcAddress(library.get(), "DecryptByKey")));
    std::string plain;
    // A zero return from DecryptByKey counts as failure, even if it filled `plain`.
    if (decrypt == nullptr || decrypt(keyDir, cipher, plain) == 0) return "<failed>";
    return plain;
}

}  // namespace kdrtest
