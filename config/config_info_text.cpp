/*
 * Converts between the file's bytes and the name/value map, and holds the fixed set of names that
 * a manager accepts.
 */
#include "config/config_info_text.h"

#include "util/text_core.h"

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

}  // namespace

void ConfigInfo_ParseText(const std::string& content, std::map<std::wstring, std::wstring>& values) {
    size_t start = 0;
    while (start < content.size()) {
        // One line up to LF (not included); a CR right before the LF is dropped.
        const size_t lineFeed = content.find('\n', start);
        const size_t next = lineFeed == std::string::npos ? content.size() : lineFeed + 1;
        size_t end = lineFeed == std::string::npos ? content.size() : lineFeed;
        // CR is dropped only before an LF, so a last line "x=1\r" with no LF after it keeps the CR
        // in its value.
        if (lineFeed != std::string::npos && end > start && content[end - 1] == '\r') --end;
        const std::string line = content.substr(start, end - start);
        start = next;

        // The whole line is tested, value included, so "db_user=db_password_x" is skipped too; a
        // line of only CR LF becomes empty here and is skipped as well.
        if (line.empty() || line.find("db_password") != std::string::npos) continue;
        // Splits at the first "=": "a=b=c" gives name "a" and value "b=c", and "d" gives name "d"
        // with an empty value.
        const size_t equals = line.find('=');
        std::wstring name, value;
        if (equals == std::string::npos) {
            name = Util_Latin1ToWide(line);
        } else {
            name = Util_Latin1ToWide(line.substr(0, equals));
            value = Util_Latin1ToWide(line.substr(equals + 1));
        }
        values.emplace(std::move(name), std::move(value));  // the first line of a name wins
    }
}

std::string ConfigInfo_FormatText(const std::map<std::wstring, std::wstring>& values) {
    std::string text;
    // Map iteration is sorted by name, so the lines come out in that order, each ending in CR LF.
    for (const auto& [name, value] : values) text += Util_WideToLatin1(name) + "=" + Util_WideToLatin1(value) + "\r\n";
    return text;
}

// Exact, case-sensitive lookup, so "DB_USER" is not supported.
bool ConfigInfo_IsSupportedName(const std::wstring& name) { return kSupportedNames.count(name) != 0; }

bool ConfigInfo_HoldsLineEnd(const std::wstring& value) { return value.find_first_of(L"\r\n") != std::wstring::npos; }
