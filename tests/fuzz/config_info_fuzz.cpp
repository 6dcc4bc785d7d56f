// The configuration values file's text (config/config_info_text.h). Oracles:
// what is read, written and read again gives the same entries and the same
// bytes; a value the manager would store (a supported name, no CR or LF)
// comes back unchanged after a write and a read, and one holding CR or LF is
// refused.
#include "config/config_info_text.h"
#include "util/text_core.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using Values = std::map<std::wstring, std::wstring>;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "config_info: %s\n", what);
        std::abort();
    }
}

Values Parse(const std::string& content) {
    Values values;
    ConfigInfo_ParseText(content, values);
    return values;
}

const wchar_t* const kNames[] = {
    kCfgZpxdLocation,         kCfgZpxdPort,           kCfgPatchStore,           kCfgPatchStoreTemp,
    kCfgInstallPath,          kCfgReverseProxyHttpPort, kCfgReverseProxyHttpsPort, kCfgPatchDepotUrl,
    kCfgPatchDepotProxyUrl,   kCfgPatchDepotProxyPort, kCfgPatchDepotProxyServer, kCfgPatchDepotProxyUser,
    kCfgPatchDepotProxyPassword, kCfgPatchDepotProxyUse, kCfgSoapPort,           kCfgWebPort,
    kCfgWebSslPort,           kCfgDbDsn,              kCfgDbUser,               kCfgDbPassword,
    kCfgDbType,               kCfgHyd3Url,            kCfgHyd4Url,              kCfgDownloadAfterInstall,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::wstring name = input.PickValueInArray(kNames);
    const std::string newValue = input.ConsumeRandomLengthString(64);
    const std::string content = input.ConsumeRemainingBytesAsString();

    // Read, write, read again.
    Values values = Parse(content);
    for (const auto& [entryName, value] : values) {
        Check(value.find(L'\n') == std::wstring::npos, "a value holds LF");
        Check(entryName.find(L'=') == std::wstring::npos, "a name holds '='");
        Check(entryName.find(L"db_password") == std::wstring::npos &&
                  value.find(L"db_password") == std::wstring::npos,
              "a db_password line was read");
    }
    const std::string written = ConfigInfo_FormatText(values);
    Check(Parse(written) == values, "the entries read back differ from those written");
    Check(ConfigInfo_FormatText(Parse(written)) == written, "writing the entries read back gives other bytes");

    // A value set as the manager sets it.
    Check(ConfigInfo_IsSupportedName(name), "a supported name is refused");
    const std::wstring value = Util_Latin1ToWide(newValue);
    if (ConfigInfo_HoldsLineEnd(value)) {
        Check(newValue.find_first_of("\r\n") != std::string::npos, "a value without a line end is refused");
        return 0;
    }
    Check(newValue.find_first_of("\r\n") == std::string::npos, "a value with CR or LF is accepted");
    values[name] = value;
    // Lines holding "db_password" are never read back (the password enters
    // the values only through the manager).
    const bool readBack = name != kCfgDbPassword && newValue.find("db_password") == std::string::npos;
    const Values reread = Parse(ConfigInfo_FormatText(values));
    if (readBack) {
        Check(reread == values, "a stored value does not come back");
    } else {
        Check(reread.count(name) == 0, "a db_password line was read");
    }
    return 0;
}
