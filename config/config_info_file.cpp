/*
 * Reads a name=value configuration file into a sorted in-memory map, lets callers read and change
 * its entries, and writes the whole map back, logging each step through the logger it was given.
 * Load must come first: it parses the bytes with ConfigInfo_ParseText and sets initialized_ only
 * when every parsed name is supported. GetValue, SetValue and Save refuse with kCfgNotInitialized
 * until then. SetValue keeps each stored value on a single line of the text that Save formats.
 */
#include "config/config_info_file.h"

#include "util/text.h"

#include <share.h>

#include <cstdio>
#include <memory>

namespace {

void WriteLoggerLine(const wchar_t* prefix, const std::wstring& message) {
    std::fputws(prefix, stderr);
    std::fputws(message.c_str(), stderr);
    std::fputws(L"\n", stderr);
    std::fflush(stderr);
}

// Deleter for UniqueFile; unique_ptr only calls it for a non-null FILE, so a failed open is never
// passed to fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// The whole file, byte by byte (opened in binary mode: NUL and 0x1A are
// characters like any other). False when a read fails.
bool ReadAll(FILE* file, std::string& content) {
    content.clear();
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, read);
    // A zero from fread means either end of file or an error, and ferror tells them apart, so an
    // empty file still succeeds with empty content.
    return std::ferror(file) == 0;
}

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
    // Built on the first call and returned on every call, so all managers that use it log through
    // the same object.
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
    std::string content;
    if (!ReadAll(file.get(), content)) {
        logger_->Error(L"cannot read file: " + path_);
        return kCfgCannotRead;
    }
    // values_ is not cleared first; because the parser keeps the first line of a name, entries
    // already in the map win over the file's lines.
    ConfigInfo_ParseText(content, values_);
    file.reset();
    logger_->Debug(L"after parsing ");

    for (const auto& [name, value] : values_) {
        std::wstring shown;
        // A non-empty value of any name containing "password" is never logged, so
        // patch_depot_proxy_password=abc shows as <REDACTED>, while an empty value shows as "empty
        // value" like any other.
        if (name.find(L"password") != std::wstring::npos && !value.empty())
            shown = L"<REDACTED>";
        else if (value.empty())
            shown = L"empty value";
        else
            shown = value;
        logger_->Debug(L"name = " + name + L", value = " + shown);
    }

    const int result = ValidateConfigNames();
    // An unsupported name leaves initialized_ false: the parsed entries stay visible through
    // values(), but GetValue, SetValue and Save all refuse.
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
    // value is assigned only on success; on kCfgNotFound or kCfgNotInitialized the caller's string
    // keeps its old content.
    value = found->second;
    return kCfgOk;
}

int ConfigInfoFileManager::SetValue(const std::wstring& name, const std::wstring& value) {
    if (!initialized_) {
        logger_->Error(L"ConfigInfoFileManager is not initialized");
        return kCfgNotInitialized;
    }
    if (!IsValidConfigName(name)) return kCfgUnsupported;
    if (ConfigInfo_HoldsLineEnd(value)) {
        // The value is not shown: it may be a password.
        logger_->Error(L"value of config name: " + name + L" holds a line end");
        return kCfgUnsupported;
    }
    // Inserts a new entry or replaces the old value; db_password can be set here even though Load
    // skips its lines.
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
    const std::string text = ConfigInfo_FormatText(values_);
    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Flushed apart from the close: not every C runtime reports a failed
    // flush from fclose.
    if (std::fflush(file.get()) != 0) written = false;
    // release() hands the FILE to this fclose, so the UniqueFile deleter does not close it a
    // second time.
    if (std::fclose(file.release()) != 0) written = false;
    if (!written) {
        logger_->Error(L"cannot write file: " + path_);
        return kCfgCannotWrite;
    }
    return kCfgOk;
}

bool ConfigInfoFileManager::IsValidConfigName(const std::wstring& name) const {
    logger_->Debug(L"checking validity for config name: " + name);
    return ConfigInfo_IsSupportedName(name);
}

int ConfigInfoFileManager::ValidateConfigNames() const {
    for (const auto& entry : values_) {
        // Stops at the first unsupported name in sorted map order, so the names after it are
        // neither checked nor logged.
        if (!IsValidConfigName(entry.first)) {
            logger_->Debug(L"config name: " + entry.first + L" is not supported");
            return kCfgUnsupportedInFile;
        }
    }
    return kCfgOk;
}
