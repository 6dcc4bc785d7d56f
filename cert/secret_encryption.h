// Encryption of the secrets the product stores by the product's encryption
// library (the database password; config/config_values.h stores the result
// in the configuration values file).
#pragma once

#include "tool/install_util.h"

#include <string>

// The product's encryption library (kEncryptLibraryFileName) is carried in
// the tool directory (kAuxiliaryProgramFiles) and loaded from the install
// directory.

// The library's export, "EncryptByKey": key directory, plain text, output.
// The strings are the caller's own objects, so the library must be built with
// the same C++ standard library (see the library's own header).
inline constexpr const char kEncryptFunctionName[] = "EncryptByKey";
using EncryptByKeyFunction = int (*)(const std::string& keyDir, const std::string& plainText,
                                     std::string& cipherText);

// Loads the library from `installDir` (copied there from <tempDir>\ofw when
// missing) and encrypts `plainText` with the key directory `keyDir`. Non-zero
// on success. Leaves `installDir` as the working directory.
int EncryptWithLibrary(std::string plainText, std::string installDir, std::string keyDir, std::string tempDir,
                       std::string& cipherText);
