// The text of the configuration values file "configvalues.txt" (its format
// is described in config/config_info_file.h, the manager that reads and
// writes the file): parsing the bytes into entries, writing entries back,
// and the rules for names and values. Standard library only: built into the
// DLL and, for the fuzzers (tests/fuzz), natively.
#pragma once

#include <map>
#include <string>

// The supported names, in the order the set of supported names is built.
inline constexpr const wchar_t kCfgZpxdLocation[] = L"zpxd_location";
inline constexpr const wchar_t kCfgZpxdPort[] = L"zpxd_port";
inline constexpr const wchar_t kCfgPatchStore[] = L"patch_store";
inline constexpr const wchar_t kCfgPatchStoreTemp[] = L"patch_store_temp";
inline constexpr const wchar_t kCfgInstallPath[] = L"install_path";
inline constexpr const wchar_t kCfgReverseProxyHttpPort[] = L"reverse_proxy_http_port";
inline constexpr const wchar_t kCfgReverseProxyHttpsPort[] = L"reverse_proxy_https_port";
inline constexpr const wchar_t kCfgPatchDepotUrl[] = L"patch_depot_url";
inline constexpr const wchar_t kCfgPatchDepotProxyUrl[] = L"patch_depot_proxy_url";
inline constexpr const wchar_t kCfgPatchDepotProxyPort[] = L"patch_depot_proxy_port";
inline constexpr const wchar_t kCfgPatchDepotProxyServer[] = L"patch_depot_proxy_server";
inline constexpr const wchar_t kCfgPatchDepotProxyUser[] = L"patch_depot_proxy_user";
inline constexpr const wchar_t kCfgPatchDepotProxyPassword[] = L"patch_depot_proxy_password";
inline constexpr const wchar_t kCfgPatchDepotProxyUse[] = L"patch_depot_proxy_use";
inline constexpr const wchar_t kCfgSoapPort[] = L"soap_port";
inline constexpr const wchar_t kCfgWebPort[] = L"web_port";
inline constexpr const wchar_t kCfgWebSslPort[] = L"web_ssl_port";
inline constexpr const wchar_t kCfgDbDsn[] = L"db_dsn";
inline constexpr const wchar_t kCfgDbUser[] = L"db_user";
inline constexpr const wchar_t kCfgDbPassword[] = L"db_password";
inline constexpr const wchar_t kCfgDbType[] = L"db_type";
inline constexpr const wchar_t kCfgHyd3Url[] = L"hyd3_url";
inline constexpr const wchar_t kCfgHyd4Url[] = L"hyd4_url";
inline constexpr const wchar_t kCfgDownloadAfterInstall[] = L"download_after_install";

// Adds the entries of `content`, the whole file's bytes, to `values`: one
// entry per line, lines holding "db_password" skipped, the first line of a
// name winning (over entries already there as well).
void ConfigInfo_ParseText(const std::string& content, std::map<std::wstring, std::wstring>& values);

// The file's bytes for `values`: "name=value" lines ending in CR LF, sorted
// by name, each character written as one byte.
std::string ConfigInfo_FormatText(const std::map<std::wstring, std::wstring>& values);

// One of the supported names above.
bool ConfigInfo_IsSupportedName(const std::wstring& name);

// A value holding CR or LF, which would end its line early and add an entry
// of its own: such a value is never stored.
bool ConfigInfo_HoldsLineEnd(const std::wstring& value);
