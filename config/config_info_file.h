// The configuration values file "configvalues.txt": name=value lines that
// carry the installation settings between the install-utility tool, the
// setup dialogs and the product.
//
// File format (single-byte text; every byte is the character of the same code,
// NUL and 0x1A included: the file is read in binary, byte by byte):
//  - one entry per line: the name, "=", the value; the name ends at the first
//    "=", the value may hold further "="; nothing is trimmed;
//  - a line without "=" is a name with an empty value; empty lines are skipped;
//  - a line ends at LF, a CR before the LF is dropped; lines are written with CR LF;
//  - SetValue refuses a value holding CR or LF, which would end its line early
//    and add an entry of its own;
//  - every line that contains "db_password" is skipped on reading: the database
//    password only ever enters the values through SetValue;
//  - the first line of a name wins;
//  - entries are written back sorted by name, by plain code-unit comparison
//    (upper-case letters before lower-case ones).
//
// The text format itself (reading and writing lines, the supported names) is
// config/config_info_text.h, included here.
//
// Lines of this product stay far below 4095 characters. A longer line is read
// whole, like any other line, so that nothing of it nor of the lines after it
// is lost or misread as an entry of its own; Save writes it back whole.
#pragma once

#include "config/config_info_text.h"

#include <map>
#include <string>

// Diagnostics of ConfigInfoFileManager, kept apart from the install log: each
// operation writes one line (prefix, message, line end) to the standard error
// stream as wide text and flushes it.
class ConfigInfoFileManagerLogger {
public:
    ConfigInfoFileManagerLogger() = default;
    ConfigInfoFileManagerLogger(const ConfigInfoFileManagerLogger&) = delete;
    ConfigInfoFileManagerLogger& operator=(const ConfigInfoFileManagerLogger&) = delete;

    virtual void Error(const std::wstring& message);  // "[ERROR] [ConfigInfoFileManagerLogger] "
    virtual void Warn(const std::wstring& message);   // "[WARN] [ConfigInfoFileManagerLogger] "
    virtual void Debug(const std::wstring& message);  // "[DEBUG] [ConfigInfoFileManagerLogger] "
    virtual ~ConfigInfoFileManagerLogger() = default;
};

// The logger every manager of the library shares; it lives as long as the library.
ConfigInfoFileManagerLogger* Config_SharedLogger();

// Result codes of the manager's operations.
enum : int {
    kCfgOk = 0,
    kCfgCannotRead = 1,
    kCfgCannotWrite = 2,    // save: cannot open, or a write or the close failed
    kCfgUnsupported = 3,    // load: file type; set: name, or a value holding CR or LF
    kCfgNotFound = 4,       // get: no entry of that name
    kCfgUnsupportedInFile = 5,
    kCfgNotInitialized = 6,
};

// The name/value text format; the only file type supported.
inline constexpr unsigned kCfgFileTypeText = 0;

// One configuration values file: loaded whole, changed in memory, written
// back whole. Used for one load, changes and save, then deleted.
class ConfigInfoFileManager {
public:
    // `logger` is not owned and must outlive the manager.
    ConfigInfoFileManager(std::wstring path, unsigned fileType, ConfigInfoFileManagerLogger* logger);
    ConfigInfoFileManager(const ConfigInfoFileManager&) = delete;
    ConfigInfoFileManager& operator=(const ConfigInfoFileManager&) = delete;

    int Load();
    int GetValue(const std::wstring& name, std::wstring& value) const;
    int SetValue(const std::wstring& name, const std::wstring& value);
    int Save();

    bool IsValidConfigName(const std::wstring& name) const;
    int ValidateConfigNames() const;

    bool initialized() const { return initialized_; }
    const std::map<std::wstring, std::wstring>& values() const { return values_; }

private:
    std::wstring path_;
    unsigned fileType_;
    ConfigInfoFileManagerLogger* logger_;
    bool initialized_ = false;
    std::map<std::wstring, std::wstring> values_;
};
