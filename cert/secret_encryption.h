// Encryption of the secrets the product stores: the database password is
// encrypted by the product's encryption library and stored as the
// "db_password" entry of the configuration values file.
#pragma once

#include "tool/install_util.h"

#include <string>

// The product's encryption library; the setup carries it in the tool
// directory (kAuxiliaryProgramFiles) and loads it from the install directory.
inline constexpr const char kEncryptLibraryFileName[] = "kdrEncryptInstUtil.dll";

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

// Stores `cipherText` as "db_password" in <tempDir>\ofw\configvalues.txt;
// false (without a message) when that file does not exist.
bool WriteEncryptedPasswordToConfig(const std::wstring& cipherText, const std::wstring& tempDir);
