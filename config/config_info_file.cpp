#include "config/config_info_file.h"

#include "util/text.h"

#include <share.h>

#include <cstdio>
#include <memory>
#include <set>

namespace {

// Built when the library is loaded, in declaration order.
const std::set<std::wstring> kSupportedNames = {
    kCfgZpxdLocation,          kCfgZpxdPort,          kCfgPatchStore,
    kCfgPatchStoreTemp,        kCfgInstallPath,       kCfgReverseProxyHttpPort,
    kCfgReverseProxyHttpsPort, kCfgPatchDepotUrl,     kCfgPatchDepotProxyUrl,
    kCfgPatchDepotProxyPort,   kCfgPatchDepotProxyServer, kCfgPatchDepotProxyUser,
    kCfgPatchDepotProxyPassword, kCfgPatchDepotProxyUse, kCfgSoapPort,
    kCfgWebPort,               kCfgWebSslPort,        kCfgDbDsn,
    kCfgDbUser,                kCfgDbPassword,        kCfgDbType,
    kCfgHyd3Url,               kCfgHyd4Url,           kCfgDownloadAfterInstall,
};

void WriteLoggerLine(const wchar_t* prefix, const std::wstring& message) {
    std::fputws(prefix, stderr);
    std::fputws(message.c_str(), stderr);
    std::fputws(L"\n", stderr);
    std::fflush(stderr);
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// One line up to LF (not included), of any length, read byte by byte from a
// file opened in binary mode: every byte is a character (NUL and 0x1A
// included), and a CR right before the LF is dropped. False at the end of the file.
bool ReadLine(FILE* file, std::string& line) {
    line.clear();
    bool any = false;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// A value that would end its line early and start an entry of its own.
bool HoldsLineEnd(const std::wstring& value) { return value.find_first_of(L"\r\n") != std::wstring::npos; }

}  // namespace

void ConfigInfoFileManagerLogger::Error(const std::wstring& message) {
    WriteLoggerLine(L"[ERROR] [ConfigInfoFileManagerLogger] ", message);
}

void ConfigInfoFileManagerLogger::Warn(const std::wstring& message) {
    WriteLoggerLine(L"[WARN] [ConfigInfoFileManagerLogger] ", message);
}

void ConfigInfoFileManagerLogger::Debug(const std::wstring& message) {
    WriteLoggerLine(L"[DEBUG] [ConfigInfoFileManagerLogger] ", message);
}

ConfigInfoFileManagerLogger* Config_SharedLogger() {
    static ConfigInfoFileManagerLogger logger;
    return &logger;
}

ConfigInfoFileManager::ConfigInfoFileManager(std::wstring path, unsigned fileType,
                                             ConfigInfoFileManagerLogger* logger)
    : path_(std::move(path)), fileType_(fileType), logger_(logger) {}

int ConfigInfoFileManager::Load() {
    if (fileType_ != kCfgFileTypeText) {
        logger_->Error(L"unsupported file type: " + std::to_wstring(fileType_));
        return kCfgUnsupported;
    }
    logger_->Debug(L"parsing file: " + path_);

    UniqueFile file(::_wfsopen(path_.c_str(), L"rb", _SH_DENYNO));
    if (!file) {
        logger_->Error(L"cannot open file: " + path_);
        return kCfgCannotRead;
    }
    std::string line;
    while (ReadLine(file.get(), line)) {
        if (line.empty() || line.find("db_password") != std::string::npos) continue;
        const size_t equals = line.find('=');
        std::wstring name, value;
        if (equals == std::string::npos) {
            name = Util_Latin1ToWide(line);
        } else {
            name = Util_Latin1ToWide(line.substr(0, equals));
            value = Util_Latin1ToWide(line.substr(equals + 1));
        }
        values_.emplace(std::move(name), std::move(value));  // the first line of a name wins
    }
    file.reset();
    logger_->Debug(L"after parsing ");

    for (const auto& [name, value] : values_) {
        std::wstring shown;
        if (name.find(L"password") != std::wstring::npos && !value.empty())
            shown = L"<REDACTED>";
        else if (value.empty())
            shown = L"empty value";
        else
            shown = value;
        logger_->Debug(L"name = " + name + L", value = " + shown);
    }

    const int result = ValidateConfigNames();
    if (result == kCfgOk) initialized_ = true;
    return result;
}

int ConfigInfoFileManager::GetValue(const std::wstring& name, std::wstring& value) const {
    if (!initialized_) {
        logger_->Error(L"ConfigInfoFileManager is not initialized");
        return kCfgNotInitialized;
    }
    const auto found = values_.find(name);
    if (found == values_.end()) {
        logger_->Error(L"cannot find config name: " + name);
        return kCfgNotFound;
    }
    value = found->second;
    return kCfgOk;
}

int ConfigInfoFileManager::SetValue(const std::wstring& name, const std::wstring& value) {
    if (!initialized_) {
        logger_->Error(L"ConfigInfoFileManager is not initialized");
        return kCfgNotInitialized;
    }
    if (!IsValidConfigName(name)) return kCfgUnsupported;
    if (HoldsLineEnd(value)) {
        // The value is not shown: it may be a password.
        logger_->Error(L"value of config name: " + name + L" holds a line end");
        return kCfgUnsupported;
    }
    values_[name] = value;
    return kCfgOk;
}

int ConfigInfoFileManager::Save() {
    if (!initialized_) {
        logger_->Error(L"ConfigInfoFileManager is not initialized");
        return kCfgNotInitialized;
    }
    logger_->Debug(L"write name/value pairs to file: " + path_);
    UniqueFile file(::_wfsopen(path_.c_str(), L"wb", _SH_DENYNO));
    if (!file) {
        logger_->Error(L"cannot open file: " + path_ + L", to write");
        return kCfgCannotWrite;
    }
    // The file is already truncated: a write or the final flush that fails
    // (a full disk) leaves it cut short, which is this save's failure.
    bool written = true;
    for (const auto& [name, value] : values_) {
        const std::string line = Util_WideToLatin1(name) + "=" + Util_WideToLatin1(value) + "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) {
            written = false;
            break;
        }
    }
    // Flushed apart from the close: not every C runtime reports a failed
    // flush from fclose.
    if (std::fflush(file.get()) != 0) written = false;
    if (std::fclose(file.release()) != 0) written = false;
    if (!written) {
        logger_->Error(L"cannot write file: " + path_);
        return kCfgCannotWrite;
    }
    return kCfgOk;
}

bool ConfigInfoFileManager::IsValidConfigName(const std::wstring& name) const {
    logger_->Debug(L"checking validity for config name: " + name);
    return kSupportedNames.count(name) != 0;
}

int ConfigInfoFileManager::ValidateConfigNames() const {
    for (const auto& entry : values_) {
        if (!IsValidConfigName(entry.first)) {
            logger_->Debug(L"config name: " + entry.first + L" is not supported");
            return kCfgUnsupportedInFile;
        }
    }
    return kCfgOk;
}
