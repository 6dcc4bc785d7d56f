/*
 * Sets up ODBC data sources for tests in two stores: the private unixODBC ini files and the HKLM
 * ODBC registry keys. Every OdbcIniDsn adds or replaces an entry in one process-wide map, and
 * WriteIniFiles regenerates both ini files from that map on each change. TestDriverScript only
 * accumulates "key value" lines, which OdbcIniDsn writes to a script file beside the ini files.
 * RegistryDsn and TestSetupDriver write registry keys in their constructors and delete them in
 * their destructors.
 */
#include "harness/odbc_env.h"

#include "harness/paths.h"

#include <fstream>
#include <sstream>

namespace kdrtest {

namespace {

constexpr char kOdbcIni[] = "SOFTWARE\\ODBC\\ODBC.INI";
constexpr char kDataSources[] = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";

// The DSNs of this process: name -> attributes (Driver first).
std::map<std::string, std::vector<std::pair<std::string, std::string>>>& IniDsns() {
    // There is one map per process, and both ini files are rebuilt from it, so it is all the
    // private configuration ever lists.
    static std::map<std::string, std::vector<std::pair<std::string, std::string>>> dsns;
    return dsns;
}

void WriteIniFiles() {
    const std::string dir = OdbcConfigDir();
    CreateDirectoryA(dir.c_str(), nullptr);
    std::ostringstream drivers;
    // odbcinst.ini always lists the same three drivers, whatever DSNs exist.
    drivers << "[" << kTestDriver << "]\nDriver = " << KDR_BINARY_DIR << "/tests/db/driver/libkdrtestodbc.so\n\n"
            << "[" << kSqliteDriver << "]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n"
            << "[" << kPostgresDriver << "]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\n";
    WriteFile(dir + "\\odbcinst.ini", drivers.str());
    std::ostringstream sources;
    sources << "[ODBC Data Sources]\n";
    // attributes.front() is the Driver entry, which both OdbcIniDsn constructors put first.
    // std::map ordering makes the sections alphabetical by DSN name.
    for (const auto& [name, attributes] : IniDsns()) sources << name << " = " << attributes.front().second << "\n";
    for (const auto& [name, attributes] : IniDsns()) {
        sources << "\n[" << name << "]\n";
        for (const auto& [key, value] : attributes) sources << key << " = " << value << "\n";
    }
    // Each write replaces the whole file, so a DSN left by a crashed process is gone at the next
    // write.
    WriteFile(dir + "\\odbc.ini", sources.str());
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    // A missing file gives an empty vector. Binary mode keeps '\r', which is stripped below.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Each script directive is one line of the form "key value", for example "dbms_version
// 10.50.1600".
void AppendLine(std::string& text, const std::string& key, const std::string& value) {
    text += key;
    text += ' ';
    text += value;
    text += '\n';
}

// For example, ("42000", 916, "no access to msdb") gives "42000 916 no access to msdb".
std::string Diag(const std::string& sqlState, long native, const std::string& message) {
    return sqlState + " " + std::to_string(native) + " " + message;
}

}  // namespace

std::string OdbcConfigDir() { return BuildDir() + "\\odbc"; }

std::string ToUnixPath(const std::string& windowsPath) {
    std::string path = windowsPath;
    // Only a Z: drive prefix is removed; "C:\x" becomes "C:/x" with its drive kept.
    if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

const std::string TestDriverScript::kNull = "\\N";

TestDriverScript& TestDriverScript::dbms(const std::string& name, const std::string& version) {
    AppendLine(text_, "dbms", name);
    AppendLine(text_, "dbms_version", version);
    return *this;
}
TestDriverScript& TestDriverScript::driverName(const std::string& fileName) {
    AppendLine(text_, "driver_name", fileName);
    return *this;
}
TestDriverScript& TestDriverScript::driverVersion(const std::string& version) {
    AppendLine(text_, "driver_version", version);
    return *this;
}
TestDriverScript& TestDriverScript::server(const std::string& name) {
    AppendLine(text_, "server", name);
    return *this;
}
TestDriverScript& TestDriverScript::database(const std::string& name) {
    AppendLine(text_, "database", name);
    return *this;
}
TestDriverScript& TestDriverScript::password(const std::string& password) {
    AppendLine(text_, "password", password);
    return *this;
}
TestDriverScript& TestDriverScript::loginError(const std::string& sqlState, long native, const std::string& message) {
    AppendLine(text_, "login_error", Diag(sqlState, native, message));
    return *this;
}
TestDriverScript& TestDriverScript::on(const std::string& sql) {
    AppendLine(text_, "on", sql);
    return *this;
}
TestDriverScript& TestDriverScript::row(const std::vector<std::string>& columns) {
    std::string joined;
    // Columns are joined by tabs, so {"1", kNull} gives the line "row 1\t\N"; an empty vector
    // gives nothing after the key and its blank.
    for (size_t i = 0; i < columns.size(); ++i) joined += (i ? "\t" : "") + columns[i];
    AppendLine(text_, "row", joined);
    return *this;
}
TestDriverScript& TestDriverScript::error(const std::string& sqlState, long native, const std::string& message) {
    AppendLine(text_, "error", Diag(sqlState, native, message));
    return *this;
}
TestDriverScript& TestDriverScript::info(const std::string& sqlState, long native, const std::string& message) {
    AppendLine(text_, "info", Diag(sqlState, native, message));
    return *this;
}

OdbcIniDsn::OdbcIniDsn(const std::string& dsn, const TestDriverScript& script)
    : dsn_(dsn), scriptPath_(OdbcConfigDir() + "\\" + dsn + ".script") {
    CreateDirectoryA(OdbcConfigDir().c_str(), nullptr);
    setScript(script);
    // The driver's statement and connect records sit beside the script; deleting them makes sent()
    // and connects() count from this DSN's creation.
    DeleteFileA((scriptPath_ + ".sent").c_str());
    DeleteFileA((scriptPath_ + ".connects").c_str());
    // Script is given as a Unix path because the Linux-side driver opens it. An existing DSN of
    // the same name is replaced.
    IniDsns()[dsn_] = {{"Driver", kTestDriver}, {"Script", ToUnixPath(scriptPath_)}};
    WriteIniFiles();
}

OdbcIniDsn::OdbcIniDsn(const std::string& dsn, const std::string& driver,
                       const std::map<std::string, std::string>& attributes)
    : dsn_(dsn) {
    // scriptPath_ stays empty here, so setScript does nothing for such a DSN; the attributes
    // follow Driver in std::map key order.
    auto& entry = IniDsns()[dsn_];
    entry = {{"Driver", driver}};
    for (const auto& attribute : attributes) entry.push_back(attribute);
    WriteIniFiles();
}

OdbcIniDsn::~OdbcIniDsn() {
    // The entry is erased by name, so destroying either of two objects with the same name removes
    // the shared entry.
    IniDsns().erase(dsn_);
    WriteIniFiles();
}

void OdbcIniDsn::setScript(const TestDriverScript& script) {
    if (!scriptPath_.empty()) WriteFile(scriptPath_, script.text());
}

std::vector<std::string> OdbcIniDsn::sent() const { return ReadLines(scriptPath_ + ".sent"); }

std::vector<std::string> OdbcIniDsn::connects() const {
    std::vector<std::string> users;
    // The first five characters of every record line are dropped, leaving the user name.
    for (const std::string& line : ReadLines(scriptPath_ + ".connects")) users.push_back(line.substr(5));
    return users;
}

PostgresDsn::PostgresDsn(const std::string& dsn) {
    const std::string port = ReadFile(BuildDir() + "\\wine-state\\pg.port");
    // Empty port text leaves dsn_ null, so available() is false and no DSN is written.
    if (port.empty()) return;
    // Only the text before the first newline is used as the port.
    dsn_ = std::make_unique<OdbcIniDsn>(dsn, kPostgresDriver,
                                        std::map<std::string, std::string>{{"Servername", "127.0.0.1"},
                                                                           {"Port", port.substr(0, port.find('\n'))},
                                                                           {"Database", kDatabase},
                                                                           {"SSLmode", "disable"}});
}

RegistryDsn::RegistryDsn(const std::string& dsn, bool view64, const std::map<std::string, std::string>& texts,
                         const std::map<std::string, DWORD>& numbers, const std::string& driverDescription)
    : dsn_(dsn), view64_(view64) {
    // view64 selects the registry view that both keys below are created through.
    const REGSAM view = view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    HKEY key = nullptr;
    const std::string path = std::string(kOdbcIni) + "\\" + dsn;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        for (const auto& [name, value] : texts)
            RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
        for (const auto& [name, value] : numbers)
            RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        // If a key cannot be created, its values are skipped and nothing reports it.
        RegCloseKey(key);
    }
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDataSources, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        // The list entry's value name is the DSN and its data is the driver description.
        RegSetValueExA(key, dsn.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(driverDescription.c_str()),
                       static_cast<DWORD>(driverDescription.size() + 1));
        RegCloseKey(key);
    }
}

RegistryDsn::~RegistryDsn() { RemoveRegistryDsn(dsn_, view64_); }

void RemoveRegistryDsn(const std::string& dsn, bool view64) {
    const REGSAM view = view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOdbcIni, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
        // RegDeleteTreeA removes the DSN key's subkeys and values, then RegDeleteKeyExA removes
        // the key itself in the chosen view. A key that cannot be opened is skipped.
        RegDeleteTreeA(key, dsn.c_str());
        RegDeleteKeyExA(key, dsn.c_str(), view, 0);
        RegCloseKey(key);
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDataSources, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, dsn.c_str());
        RegCloseKey(key);
    }
}

TestSetupDriver::TestSetupDriver(const std::string& name, const std::string& driverPath)
    : name_(name), record_(FreshTestDir("setup-driver") + "\\calls.txt") {
    const std::string path = "SOFTWARE\\ODBC\\ODBCINST.INI\\" + name;
    const std::string setup = BuildDir() + "\\fixtures\\db\\kdrtestsetup.dll";
    HKEY key = nullptr;
    // On failure the constructor leaves no registration, and the destructor's delete finds
    // nothing.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    // Windows loads "Setup", Wine 8 loads "Driver": both name the setup library.
    const std::pair<const char*, std::string> values[] = {
        {"Setup", setup}, {"Driver", setup}, {"KdrDsnDriver", driverPath}, {"KdrRecord", record_}};
    for (const auto& [value, text] : values)
        RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

TestSetupDriver::~TestSetupDriver() {
    const std::string path = "SOFTWARE\\ODBC\\ODBCINST.INI\\" + name_;
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

void TestSetupDriver::setFailing(bool failing) {
    const std::string path = "SOFTWARE\\ODBC\\ODBCINST.INI\\" + name_;
    const char* value = failing ? "1" : "0";
    // The size of 2 covers the single digit and its terminator.
    RegSetKeyValueA(HKEY_LOCAL_MACHINE, path.c_str(), "KdrFail", REG_SZ, value, 2);
}

std::vector<std::string> TestSetupDriver::calls() const { return ReadLines(record_); }

}  // namespace kdrtest
