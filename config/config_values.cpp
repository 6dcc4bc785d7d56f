/*
 * Locates the tool's configuration values file and wraps both loading it and storing the encrypted
 * database password in it.
 */
#include "config/config_values.h"

#include "tool/install_util.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

#include <windows.h>

#include <new>

std::string Config_ToolValuesPath(const std::string& tempDir) {
    return AppendPath(InstallUtil_ToolDirectory(tempDir), kConfigValuesFileName);
}

std::unique_ptr<ConfigInfoFileManager> Config_LoadValues(const std::wstring& path) {
    std::unique_ptr<ConfigInfoFileManager> manager(
        new (std::nothrow) ConfigInfoFileManager(path, kCfgFileTypeText, Config_SharedLogger()));
    // One log line covers both a failed allocation (nothrow new gives null) and any Load result
    // other than kCfgOk, unsupported names included; in the second case the manager is destroyed
    // on return.
    if (!manager || manager->Load() != kCfgOk) {
        Log("ERROR: Failed to create ConfigInfoFileManager Object !");
        return nullptr;
    }
    return manager;
}

bool WriteEncryptedPasswordToConfig(const std::wstring& cipherText, const std::wstring& tempDir) {
    const std::string path = Config_ToolValuesPath(Util_WideToAnsi(tempDir));
    // A missing file is the caller's to report.
    if (path.empty() || ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;

    // The path goes from wide to ANSI for the existence check and then back to wide for the
    // manager.
    const std::unique_ptr<ConfigInfoFileManager> manager = Config_LoadValues(Util_AnsiToWide(path));
    if (!manager) return false;
    if (manager->SetValue(kCfgDbPassword, cipherText) != kCfgOk) {
        Log("ERROR: Failed to write encrypted password to ConfigFile!");
        return false;
    }
    if (manager->Save() != kCfgOk) {
        Log("ERROR: Failed to write user provided info to the config file !");
        return false;
    }
    return true;
}
