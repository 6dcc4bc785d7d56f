// Moving settings between installer properties, the configuration values
// file and the registry. The exported actions (OVInitOFWProperties,
// OVSetDownloadAfterInstallInfo, OVUpdateVarrowConfigFile, OVWriteDbInfo,
// OVWriteProxyInfo) are built on these.
#pragma once

#include "config/config_info_file.h"

#include <windows.h>
#include <msi.h>

#include <string>

// Registry key of the database connection (HKEY_LOCAL_MACHINE) and its
// REG_SZ values: the DSN, the database user and the encrypted password.
inline constexpr const char kDbInfoKey[] = "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward\\DB";
inline constexpr const char kDbInfoDsnValue[] = "1";
inline constexpr const char kDbInfoUserValue[] = "2";
inline constexpr const char kDbInfoPasswordValue[] = "3";

// Property -> entry: a non-empty property replaces the entry; an empty one
// leaves it. 0, or 1603 when the name is refused or there is no manager.
UINT SetConfigPropertyValue(MSIHANDLE session, ConfigInfoFileManager* manager, const std::wstring& configName,
                            const std::wstring& propertyName);
// Entry -> property: only a present, non-empty value that is not a "$"
// placeholder is copied; USE_PROXY is turned into "1" or "". Always 0.
UINT SetMsiPropWithConfigValue(MSIHANDLE session, ConfigInfoFileManager* manager, const std::wstring& configName,
                               const std::wstring& propertyName);

// The mapping between dialog properties and entries, walked in table order.
UINT ReadConfigIntoProperties(MSIHANDLE session, const std::wstring& path);   // always 0
UINT WritePropertiesToConfig(MSIHANDLE session, const std::wstring& path);    // 0 or 1603

// Has the install-utility tool write the product's defaults into
// <TEMP_DIR>\ofw\configvalues.txt; that path, or "" on failure.
std::string GetDefaultConfigValues(MSIHANDLE session);

extern "C" {
UINT __stdcall OVInitOFWProperties(MSIHANDLE session);
UINT __stdcall OVSetDownloadAfterInstallInfo(MSIHANDLE session);
UINT __stdcall OVUpdateVarrowConfigFile(MSIHANDLE session);
UINT __stdcall OVWriteDbInfo(MSIHANDLE session);
UINT __stdcall OVWriteProxyInfo(MSIHANDLE session);
}
