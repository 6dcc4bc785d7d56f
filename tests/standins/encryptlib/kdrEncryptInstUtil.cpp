// kdrEncryptInstUtil.dll as this project builds it for its tests and its demo
// package: the encryption library that the setup loads to encrypt the
// database password. Not part of the custom-action library.
//
//   int EncryptByKey(const std::string& keyDir, const std::string& plainText, std::string& cipherText)
//   int DecryptByKey(const std::string& keyDir, const std::string& cipherText, std::string& plainText)
//
// Both return non-zero on success. The caller passes its own std::string
// objects, so this library must be built by the same toolchain with the same
// C++ standard library and C runtime as the caller (here: mingw-w64 g++,
// libstdc++ with its C++11 string layout, msvcrt's heap): a library built by
// another compiler or runtime would read and write foreign string objects.
//
// The secret is encrypted with the Windows data-protection API for the local
// machine, so that the product's service account can decrypt it. The key
// directory must be an existing directory (the product's SSL data folder);
// its path is not part of the key, so the folder may move. The cipher text is
// one line of printable ASCII: "kdr1:" followed by the base64 of the
// protected blob. DecryptByKey is the inverse, for tests that check the round trip.
#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace {

constexpr const char kPrefix[] = "kdr1:";

bool IsDirectory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

}  // namespace

extern "C" __declspec(dllexport) int EncryptByKey(const std::string& keyDir, const std::string& plainText,
                                                  std::string& cipherText) {
    if (!IsDirectory(keyDir)) return 0;
    DATA_BLOB input{static_cast<DWORD>(plainText.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(plainText.data()))};
    LocalBlob output;
    if (!::CryptProtectData(&input, L"kdr", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &output.blob))
        return 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    if (!::CryptBinaryToStringA(output.blob.pbData, output.blob.cbData, flags, nullptr, &length)) return 0;
    std::string text(length, '\0');
    if (!::CryptBinaryToStringA(output.blob.pbData, output.blob.cbData, flags, &text[0], &length)) return 0;
    text.resize(length);
    while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    cipherText = kPrefix + text;
    return 1;
}

extern "C" __declspec(dllexport) int DecryptByKey(const std::string& keyDir, const std::string& cipherText,
                                                  std::string& plainText) {
    if (!IsDirectory(keyDir)) return 0;
    const std::string prefix = kPrefix;
    if (cipherText.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string text = cipherText.substr(prefix.size());
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                nullptr, nullptr))
        return 0;
    std::string blob(size, '\0');
    if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(&blob[0]), &size, nullptr, nullptr))
        return 0;
    DATA_BLOB input{size, reinterpret_cast<BYTE*>(&blob[0])};
    LocalBlob output;
    if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob))
        return 0;
    plainText.assign(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
    return 1;
}
