/*
 * Carries settings between installer properties, the tool-written configuration values file and
 * the registry. OVInitOFWProperties has the install-utility tool write the product defaults, loads
 * that file and copies each readable table entry into its property. OVUpdateVarrowConfigFile loads
 * the values file found under TEMP_DIR, replaces entries with non-empty properties and saves only
 * when every entry was accepted. OVWriteDbInfo and OVWriteProxyInfo read secrets from
 * CustomActionData without logging it, encrypt the password and store the results in the config
 * file and the registry. Every failure path of these three write actions posts a message id to the
 * session before returning failure.
 */
#include "config/config_actions.h"

#include "cert/secret_encryption.h"
#include "config/config_values.h"
#include "frame/frame.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/registry.h"

#include <memory>
#include <new>
#include <vector>

namespace {

// Message ids posted to the session through MsiUtil_PostError just before a failure is returned.
constexpr int kIdDbInfoFailed = 25002;
constexpr int kIdConfigNotUpdated = 25007;
constexpr int kIdConfigFileNotWritten = 25038;
constexpr char kFieldSeparator = ';';

// The dialog properties and their entries, in processing order.
struct PropertyMapping {
    // Installer property name, converted byte by byte to a wide string through ToWide when the
    // table is walked.
    const char* property;
    const wchar_t* configName;
    // Entries with read false are still written by WritePropertiesToConfig, so
    // DOWNLOAD_AFTER_INSTALL flows from property to file but never back.
    bool read;  // copied into the property by ReadConfigIntoProperties
};
constexpr PropertyMapping kPropertyMappings[] = {
    {"OVFW_DATA_DIR", kCfgPatchStore, true},
    {"CS_SERVER_IP", kCfgZpxdLocation, true},
    {"DOWNLOAD_AFTER_INSTALL", kCfgDownloadAfterInstall, false},
    {"CS_SERVER_PORT", kCfgZpxdPort, true},
    {"SOAP_PORT", kCfgSoapPort, true},
    {"WEB_PORT", kCfgWebPort, true},
    {"USE_PROXY", kCfgPatchDepotProxyUse, true},
    {"PROXY_SERVER", kCfgPatchDepotProxyServer, true},
    {"PROXY_PORT", kCfgPatchDepotProxyPort, true},
    {"KDR_SQL_DB_TYPE", kCfgDbType, true},
    {"DB_DSN", kCfgDbDsn, true},
    {"DB_USERNAME", kCfgDbUser, true},
};

std::wstring ToWide(const char* ascii) { return Util_Latin1ToWide(ascii); }

// The size counts the terminating null (for "DSN1", 5 bytes), as REG_SZ data carries it; view64 is
// passed through unchanged.
bool WriteDbValue(const char* name, const std::string& text, bool view64) {
    return Util_SetRegValue(HKEY_LOCAL_MACHINE, kDbInfoKey, name, REG_SZ, text.c_str(),
                            static_cast<DWORD>(text.size() + 1), 0, view64);
}

UINT WriteDbInfo(MSIHANDLE session) {
    // The data hold the database password: never logged.
    // CustomActionData of OVWriteDbInfo: OVFW_DIR;library folder;DSN;user;password;TEMP_DIR;registry view
    const std::string data = MsiUtil_GetCustomActionData(session, false);
    if (data.empty()) {
        MsiUtil_PostError(session, kIdDbInfoFailed);
        return ERROR_INSTALL_FAILURE;
    }
    // OVFW_DIR;SSL_DATA_DIR;DSN;user;password;TEMP_DIR;platform
    const std::vector<std::string> fields = Util_SplitAroundSecret(data, kFieldSeparator, 4, 2);
    const std::string& installDir = fields[0];
    const std::string& sslDataDir = fields[1];
    const std::string& dsn = fields[2];
    const std::string& user = fields[3];
    const std::string& password = fields[4];
    const std::string& tempDir = fields[5];
    const std::string& platform = fields[6];
    if (installDir.empty() || sslDataDir.empty() || tempDir.empty()) {
        Log("ERROR: CustomActionData did not pass one of the properties                   OVFW_DIR: %s or "
            "SSL_DATA_DIR: %s property or TEMP_DIR : %s",
            installDir.c_str(), sslDataDir.c_str(), tempDir.c_str());
        MsiUtil_PostError(session, kIdDbInfoFailed);
        return ERROR_INSTALL_FAILURE;
    }

    // An empty password is encrypted too: the registry always gets a cipher text.
    // A library that reports success without any output for a password has not
    // encrypted it; storing that would drop the password.
    std::string cipherText;
    // A zero return from EncryptWithLibrary is failure; an empty password with empty output is
    // accepted, so it is stored as an empty value.
    if (EncryptWithLibrary(password, installDir, sslDataDir, tempDir, cipherText) == 0 ||
        (!password.empty() && cipherText.empty())) {
        Log("Setup Failed to encrypt the password");
        MsiUtil_PostError(session, kIdDbInfoFailed);
        return ERROR_INSTALL_FAILURE;
    }
    // The cipher text is single-byte text stored unchanged: widened byte by
    // byte, as the file holds it, never through the code page.
    if (!password.empty() &&
        !WriteEncryptedPasswordToConfig(Util_Latin1ToWide(cipherText), Util_AnsiToWide(tempDir))) {
        MsiUtil_PostError(session, kIdConfigNotUpdated);
        return ERROR_INSTALL_FAILURE;
    }

    // Matched exactly: "x64" selects the 64-bit view, while "x86", "X64" or an empty field do not.
    const bool view64 = platform == "x64";
    const struct {
        const char* name;
        const std::string& text;
        const char* failure;
    } values[] = {
        {kDbInfoDsnValue, dsn, "Setup Failed to write DB DSN information to registry."},
        {kDbInfoUserValue, user, "Setup Failed to write DBUser information to registry."},
        {kDbInfoPasswordValue, cipherText, "Setup Failed to write DB password to registry."},
    };
    // Values are written in table order and the loop stops at the first failure, so a failed user
    // write leaves the DSN already stored and the password not yet written.
    for (const auto& value : values) {
        if (!WriteDbValue(value.name, value.text, view64)) {
            Log("%s", value.failure);
            MsiUtil_PostError(session, kIdDbInfoFailed);
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT WriteProxyInfo(MSIHANDLE session) {
    // The data hold the proxy password: never logged.
    // CustomActionData of OVWriteProxyInfo: password;OVFW_DIR;TEMP_DIR
    const std::string data = MsiUtil_GetCustomActionData(session, false);
    if (data.empty()) {
        MsiUtil_PostError(session, kIdConfigNotUpdated);
        return ERROR_INSTALL_FAILURE;
    }
    // password;OVFW_DIR;TEMP_DIR
    const std::vector<std::string> fields = Util_SplitAroundSecret(data, kFieldSeparator, 0, 2);
    const std::string& password = fields[0];
    const std::string& installDir = fields[1];
    const std::string& tempDir = fields[2];
    // Unlike the database password, an empty proxy password is an error, since there is nothing to
    // encrypt.
    if (password.empty()) {
        Log(" PROXY_PASSWORD value is empty.");
        MsiUtil_PostError(session, kIdConfigNotUpdated);
        return ERROR_INSTALL_FAILURE;
    }
    if (installDir.empty() || tempDir.empty()) {
        Log("ERROR: The CustomActionData property has no OVFW_DIR: [%s] or TEMP_DIR: [%s] info.", installDir.c_str(),
            tempDir.c_str());
        MsiUtil_PostError(session, kIdConfigNotUpdated);
        return ERROR_INSTALL_FAILURE;
    }

    const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
    const InstallUtilCommand command = InstallUtil_Encrypt(password, toolDir, installDir, tempDir);
    // Only the logged form is written to the log, because the arguments carry the password.
    Log("Proxy command: [\"%s\"]", command.logged.c_str());
    if (RunInstallUtil(session, toolDir, command) != ERROR_SUCCESS) {
        MsiUtil_PostError(session, kIdConfigNotUpdated);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

}  // namespace

UINT SetConfigPropertyValue(MSIHANDLE session, ConfigInfoFileManager* manager, const std::wstring& configName,
                            const std::wstring& propertyName) {
    // A missing manager fails here, whereas SetMsiPropWithConfigValue treats the same case as
    // success.
    if (manager == nullptr) {
        Log("ERROR:: SetConfigPropertyValue: cfgInfoMgr : NULL Pointer");
        return ERROR_INSTALL_FAILURE;
    }
    const std::string value = MsiUtil_GetPropertyString(session, Util_WideToLatin1(propertyName), true);
    if (value.empty()) return ERROR_SUCCESS;  // the entry keeps what the file holds
    // The manager's result code goes through MapInstallUtilExitCode, which yields the UINT
    // returned to the caller.
    return MapInstallUtilExitCode(session, static_cast<DWORD>(manager->SetValue(configName, Util_Latin1ToWide(value))));
}

UINT SetMsiPropWithConfigValue(MSIHANDLE session, ConfigInfoFileManager* manager, const std::wstring& configName,
                               const std::wstring& propertyName) {
    if (manager == nullptr) {
        Log("ERROR:: SetMsiPropWithConfigValue: cfgInfoMgr : NULL Pointer");
        return ERROR_SUCCESS;
    }
    std::wstring value;
    // "$..." values are placeholders the defaults file left unfilled.
    if (manager->GetValue(configName, value) != kCfgOk || value.empty() || value[0] == L'$') return ERROR_SUCCESS;
    if (::lstrcmpiW(propertyName.c_str(), L"USE_PROXY") == 0)
        value = (::lstrcmpiW(value.c_str(), L"true") == 0 || value == L"1") ? L"1" : L"";
    MsiUtil_SetProperty(session, Util_WideToLatin1(propertyName), Util_WideToLatin1(value));
    return ERROR_SUCCESS;
}

UINT ReadConfigIntoProperties(MSIHANDLE session, const std::wstring& path) {
    if (path.empty()) {
        Log("ERROR: did not pass Config file !");
        return ERROR_SUCCESS;
    }
    const std::unique_ptr<ConfigInfoFileManager> manager = Config_LoadValues(path);
    // A file that cannot be loaded is not an error here, so the dialog keeps its package defaults.
    if (!manager) return ERROR_SUCCESS;
    for (const PropertyMapping& mapping : kPropertyMappings) {
        if (mapping.read)
            SetMsiPropWithConfigValue(session, manager.get(), mapping.configName, ToWide(mapping.property));
    }
    return ERROR_SUCCESS;
}

UINT WritePropertiesToConfig(MSIHANDLE session, const std::wstring& path) {
    if (path.empty()) {
        Log("ERROR: did not pass Config file !");
        return ERROR_INSTALL_FAILURE;
    }
    const std::unique_ptr<ConfigInfoFileManager> manager = Config_LoadValues(path);
    if (!manager) return ERROR_INSTALL_FAILURE;
    // A value the manager refuses (one holding a line end) fails the write as
    // a whole: the file keeps what it held rather than lose the user's choice.
    bool allSet = true;
    // The loop visits every mapping even after a refusal; the || below then skips Save, so nothing
    // partial reaches disk.
    for (const PropertyMapping& mapping : kPropertyMappings) {
        if (SetConfigPropertyValue(session, manager.get(), mapping.configName, ToWide(mapping.property)) !=
            ERROR_SUCCESS)
            allSet = false;
    }
    if (!allSet || manager->Save() != kCfgOk) {
        Log("ERROR: Failed to write user provided info to the config file !");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

std::string GetDefaultConfigValues(MSIHANDLE session) {
    const std::string installDir = MsiUtil_GetPropertyString(session, "OVFW_DIR", true);
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (installDir.empty() || tempDir.empty()) {
        Log("ERROR: unable to retrieve OVFW_DIR: %s or TEMP_DIR: %s                         property value",
            installDir.c_str(), tempDir.c_str());
        return std::string();
    }
    const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
    // The tool runs from the tool directory under TEMP_DIR and writes its values file there; that
    // file's path is what this function returns.
    const InstallUtilCommand command = InstallUtil_XmlQuery(toolDir, installDir, toolDir, tempDir);
    if (RunInstallUtil(session, Util_AnsiToWide(toolDir), Util_AnsiToWide(command.arguments), false) !=
        ERROR_SUCCESS)
        return std::string();
    return AppendPath(toolDir, kConfigValuesFileName);
}

KDR_CUSTOM_ACTION OVInitOFWProperties(MSIHANDLE session) {
    CaFrame frame("OVInitOFWProperties");
    const std::string path = GetDefaultConfigValues(session);
    // A failed defaults query is logged but not fatal, so the properties keep the values the
    // package gave them.
    if (path.empty()) {
        Log("Failed to retrieve the default values from '%s' ", "kdr-varrow.xml");
        return ERROR_SUCCESS;
    }
    ReadConfigIntoProperties(session, Util_AnsiToWide(path));
    // After ReadConfigIntoProperties, USE_PROXY is "1" or unchanged; any other value, for example
    // "0", is cleared to "" so the property reads as unset.
    if (::lstrcmpiA(MsiUtil_GetPropertyString(session, "USE_PROXY", true).c_str(), "1") == 0)
        MsiUtil_SetProperty(session, "SHOW_PROXY", "1");
    else
        MsiUtil_SetProperty(session, "USE_PROXY", "");
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVSetDownloadAfterInstallInfo(MSIHANDLE session) {
    CaFrame frame("OVSetDownloadAfterInstallInfo");
    const std::string value = MsiUtil_GetPropertyString(session, "DOWNLOAD_AFTER_INSTALL", true);
    // Only a case-insensitive "true" survives: "TRUE" stays as it is, while "1" or an empty value
    // becomes "false".
    if (::lstrcmpiA(value.c_str(), "true") != 0) MsiUtil_SetProperty(session, "DOWNLOAD_AFTER_INSTALL", "false");
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVUpdateVarrowConfigFile(MSIHANDLE session) {
    CaFrame frame("OVUpdateVarrowConfigFile");
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (tempDir.empty()) {
        Log("ERROR: unable to retrieve TEMP_DIR property value");
        MsiUtil_PostError(session, kIdConfigFileNotWritten);
        return ERROR_INSTALL_FAILURE;
    }
    // The values file is not created here, so the tool must already have written it under TEMP_DIR
    // in this session, as OVInitOFWProperties does.
    const std::string path = Config_ToolValuesPath(tempDir);
    if (!Util_FileExists(path)) {
        Log("File: %s doesn't existl", path.c_str());
        MsiUtil_PostError(session, kIdConfigFileNotWritten);
        return ERROR_INSTALL_FAILURE;
    }
    if (WritePropertiesToConfig(session, Util_AnsiToWide(path)) != ERROR_SUCCESS) {
        MsiUtil_PostError(session, kIdConfigFileNotWritten);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVWriteDbInfo(MSIHANDLE session) {
    CaFrame frame("OVWriteDbInfo");
    return WriteDbInfo(session);
}

KDR_CUSTOM_ACTION OVWriteProxyInfo(MSIHANDLE session) {
    CaFrame frame("OVWriteProxyInfo");
    return WriteProxyInfo(session);
}
