// Proxy detection from the default browser's settings (registry of the test
// prefix, Firefox preferences files of the test's own) and the proxy check
// through the install-utility tool stand-in.
#include "net/proxy.h"

#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "util/handles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// One registry value, put back as it was (or removed again, with the keys
// the test created) when the object goes away.
class SavedRegistryValue {
public:
    SavedRegistryValue(HKEY root, std::string keyPath, std::string valueName)
        : root_(root), key_(std::move(keyPath)), value_(std::move(valueName)) {
        // The first missing key of the path is removed again with everything below it.
        for (size_t at = 0; at != std::string::npos;) {
            at = key_.find('\\', at + 1);
            // The path is tried one prefix at a time: for "A\B\C", at starts at 0, so the search
            // from 1 finds the first backslash and part is "A", then "A\B", then npos gives the
            // whole path and ends the loop. A path without a backslash is tried once, whole.
            const std::string part = key_.substr(0, at);
            RegKey probe;
            if (RegOpenKeyExA(root_, part.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, probe.put()) != ERROR_SUCCESS) {
                // Only the first missing prefix is kept, so the tree delete in the destructor also
                // takes every key that setString later creates below it; no value is saved in this
                // case because none can exist yet.
                createdKey_ = part;
                return;
            }
        }
        RegKey key;
        RegOpenKeyExA(root_, key_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put());
        DWORD type = 0, size = 0;
        // The first query passes no buffer and only learns the size; the second fills a buffer of
        // exactly that size. For REG_SZ that size includes the terminating null, so the destructor
        // writes back the same bytes it read.
        if (RegQueryValueExA(key.get(), value_.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::string data(size, '\0');
            RegQueryValueExA(key.get(), value_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
            saved_ = data;
            type_ = type;
        }
    }
    // A created key is removed whole, and nothing is restored under it. Otherwise the saved data
    // goes back with its original type, or the value is deleted when there was none before the
    // test.
    ~SavedRegistryValue() {
        if (!createdKey_.empty()) {
            RegDeleteTreeA(root_, createdKey_.c_str());
            return;
        }
        RegKey key;
        RegOpenKeyExA(root_, key_.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put());
        if (saved_)
            RegSetValueExA(key.get(), value_.c_str(), 0, type_, reinterpret_cast<const BYTE*>(saved_->data()),
                           static_cast<DWORD>(saved_->size()));
        else
            RegDeleteValueA(key.get(), value_.c_str());
    }

    // RegCreateKeyExA opens the key or creates it with any missing parents. The size counts the
    // terminating null, as REG_SZ data carries it.
    void setString(const std::string& text) const {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExA(root_, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key.get(), value_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    void setNumber(DWORD number) const {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExA(root_, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
        // A REG_DWORD is always the four bytes of number.
        RegSetValueExA(key.get(), value_.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof(number));
    }
    // A key that does not open already holds no such value, so there is nothing to delete.
    void remove() const {
        RegKey key;
        if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS)
            RegDeleteValueA(key.get(), value_.c_str());
    }

private:
    HKEY root_;
    std::string key_, value_;
    std::string createdKey_;
    std::optional<std::string> saved_;
    // Used only when saved_ holds data; the constructor then overwrites it with the type that was
    // read.
    DWORD type_ = REG_SZ;
};

// The browser settings the detection reads, saved and restored around a test.
class ProxyDetection : public testing::Test {
protected:
    // The empty name is the key's default value. Members are destroyed in reverse order, so
    // ProxyServer is restored first and the browser entry last.
    SavedRegistryValue browser_{HKEY_CLASSES_ROOT, kDefaultBrowserKey, ""};
    SavedRegistryValue enable_{HKEY_CURRENT_USER, kInternetSettingsKey, "ProxyEnable"};
    SavedRegistryValue server_{HKEY_CURRENT_USER, kInternetSettingsKey, "ProxyServer"};
};

// Equality and printing let EXPECT_EQ compare the three detected properties in one step and show
// both sides on failure.
struct Detected {
    std::string use, server, port;
    bool operator==(const Detected& other) const {
        return use == other.use && server == other.server && port == other.port;
    }
};

std::ostream& operator<<(std::ostream& out, const Detected& d) {
    return out << "{" << d.use << ", " << d.server << ", " << d.port << "}";
}

// Runs the detection with stale values in the three properties.
Detected Detect(PackageSession& session) {
    // The stale values show that detection overwrites all three properties, also with empty text,
    // rather than leaving them.
    session.setProperty("USE_PROXY", "stale");
    session.setProperty("PROXY_SERVER", "stale.example");
    session.setProperty("PROXY_PORT", "1");
    EXPECT_EQ(session.run(OVDetectProxySettings), 0u);
    return {session.property("USE_PROXY"), session.property("PROXY_SERVER"), session.property("PROXY_PORT")};
}

TEST_F(ProxyDetection, SystemBrowserSettings) {
    struct Case {
        const char* browser;  // nullptr: no default-browser entry
        std::optional<DWORD> enable;
        const char* server;   // nullptr: no ProxyServer value
        Detected detected;
        std::vector<std::string> lines;
    };
    // The longest value the setting may hold: 260 characters.
    const std::string longHost(255, 'p');
    const std::string longServer = longHost + ":8080";
    // The table fixes the action's reading: a third field such as ":extra" is dropped, a
    // ProxyEnable of 2 counts as off, a missing browser entry still lets the system settings be
    // read, and the browser name is logged after two spaces.
    const Case cases[] = {
        {"IExplore", 1, longServer.c_str(), {"1", longHost, "8080"}, {}},
        {"IExplore", 1, "proxy.example:8080", {"1", "proxy.example", "8080"},
         {"Default Browser is  IExplore", "Proxy is enabled on this system",
          "Proxy server = <proxy.example>, Proxy port = <8080>"}},
        {"iexplore", 1, "proxy.example:8080:extra", {"1", "proxy.example", "8080"}, {}},
        // The per-protocol form: the http entry counts, wherever it stands.
        {"IExplore", 1, "http=proxy.example:8080;https=secure.example:8443", {"1", "proxy.example", "8080"},
         {"Proxy server = <proxy.example>, Proxy port = <8080>"}},
        {"IExplore", 1, "ftp=ftp.example:21; HTTP=proxy.example:3128", {"1", "proxy.example", "3128"}, {}},
        {"IExplore", 1, "https=secure.example:8443", {"", "", ""}, {"Proxy server = <>, Proxy port = <>"}},
        {nullptr, 1, "proxy.example:8080", {"1", "proxy.example", "8080"},
         {"Failed to retrieve 'Default Browser' registry entry from HTTP\\shell\\open\\ddeexec\\Application"}},
        {"IExplore", 0, "proxy.example:8080", {"", "", ""}, {"Proxy is not enabled on this system"}},
        {"IExplore", 2, "proxy.example:8080", {"", "", ""}, {"Proxy is not enabled on this system"}},
        {"IExplore", 1, "proxy.example", {"", "proxy.example", ""},
         {"Proxy server = <proxy.example>, Proxy port = <>"}},
        {"IExplore", std::nullopt, "proxy.example:8080", {"", "", ""},
         {"Failed to retrieve 'ProxyEnable' registry entry from "
          "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
          "Failed to get IE proxy settings!!!"}},
        {"IExplore", 1, nullptr, {"", "", ""},
         {"Failed to retrieve 'ProxyServer' registry entry from "
          "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
          "Failed to get IE proxy settings!!!"}},
        // Another browser: nothing is detected, whatever the system settings say.
        {"Opera", 1, "proxy.example:8080", {"", "", ""}, {"Default Browser is  Opera"}},
    };
    // Each case rewrites or removes all three registry values and opens a new session, so nothing
    // carries over from the case before.
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.browser ? test.browser : "(none)") + " " + (test.server ? test.server : "-"));
        if (test.browser) browser_.setString(test.browser); else browser_.remove();
        if (test.enable) enable_.setNumber(*test.enable); else enable_.remove();
        if (test.server) server_.setString(test.server); else server_.remove();
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        EXPECT_EQ(Detect(session), test.detected);
        // IsSupersetOf ignores order and further lines; an empty list always passes.
        EXPECT_THAT(session.logMessages(), testing::IsSupersetOf(test.lines));
        // The three properties are set in this order, also when empty.
        const auto log = session.logMessages();
        const auto at = std::find(log.begin(), log.end(), "Setting property USE_PROXY = " + test.detected.use);
        ASSERT_NE(at, log.end());
        // at + 2 must lie before end, so that at[1] and at[2] exist before they are read.
        ASSERT_LT(at + 2, log.end());
        EXPECT_EQ(at[1], "Setting property PROXY_SERVER = " + test.detected.server);
        EXPECT_EQ(at[2], "Setting property PROXY_PORT = " + test.detected.port);
    }
}

TEST_F(ProxyDetection, FirefoxPreferences) {
    const std::string dir = FreshTestDir(".work");  // the sessions' log sandboxes take the plain name
    const std::string both = dir + "\\both.js";
    // The port line comes before the server line and an ftp entry sits between them, so the order
    // of entries does not matter and only the http entries count.
    WriteFile(both,
              "// Mozilla User Preferences\r\n"
              "user_pref(\"browser.startup.homepage\", \"about:blank\");\r\n"
              "user_pref(\"network.proxy.http_port\", 3128);\r\n"
              "user_pref(\"network.proxy.ftp\", \"ftp.example\");\r\n"
              "user_pref(\"network.proxy.http\", \"squid.example\");\r\n"
              "user_pref(\"network.proxy.type\", 1);\r\n");
    const std::string serverOnly = dir + "\\server-only.js";
    // LF line ends and no port: the server is found but USE_PROXY stays empty.
    WriteFile(serverOnly, "user_pref(\"network.proxy.http\", \"squid.example\");\n");
    // A port line without its closing parenthesis in a CR LF file: the port
    // ends at the line's end, without the carriage return.
    const std::string unclosed = dir + "\\unclosed.js";
    WriteFile(unclosed,
              "user_pref(\"network.proxy.http\", \"squid.example\");\r\n"
              "user_pref(\"network.proxy.http_port\", 3128\r\n");
    // Never written, so the action meets a path that does not exist.
    const std::string missing = dir + "\\missing.js";

    enable_.setNumber(1);  // the system settings play no part for Firefox
    server_.setString("proxy.example:8080");
    struct Case {
        const char* browser;
        std::string file;
        Detected detected;
        std::vector<std::string> lines;
    };
    // "FIREFOX" shows that the browser name is matched without case; an empty profile path detects
    // nothing and expects no particular line.
    const Case cases[] = {
        {"Firefox", both, {"1", "squid.example", "3128"}, {}},
        {"FIREFOX", both, {"1", "squid.example", "3128"}, {}},
        {"Firefox", serverOnly, {"", "squid.example", ""}, {"Failed to get Firefox proxy settings!!!"}},
        {"Firefox", unclosed, {"1", "squid.example", "3128"}, {}},
        {"Firefox", missing, {"", "", ""},
         {"File \"" + missing + "\" doesn't exist", "Failed to get Firefox proxy settings!!!"}},
        {"Firefox", "", {"", "", ""}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.browser) + " " + test.file);
        browser_.setString(test.browser);
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("FIREFOX_PROFILE_FILE", test.file);
        // The whole log is printed on a mismatch, as the Firefox reading logs little of its own.
        EXPECT_EQ(Detect(session), test.detected) << testing::PrintToString(session.logMessages());
        EXPECT_THAT(session.logMessages(), testing::IsSupersetOf(test.lines));
    }
}

// --- the proxy check ---------------------------------------------------------

PackageContent WithErrors() { return kdrtest::WithErrors({25076, 25077}); }

class ProxyCheck : public ToolCheckTest {
protected:
    // A session with full UI and the given properties, ProxySettingsOK left
    // over from an earlier check.
    static void Run(PackageSession& session, const Properties& properties) {
        // ProxySettingsOK is the one result property handed to RunCheck, so each test reads the
        // verdict from it.
        RunCheck(session, OVValidateProxySettings, {"ProxySettingsOK"}, properties);
    }
};

TEST_F(ProxyCheck, WithoutAuthenticationEmptyQuotedCredentialsReachTheTool) {
    MessageBoxAnswerer boxes;
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // With USE_PROXY_AUTH at 0, the "ignored" user name and password must not reach the tool.
    Run(session, {{"PROXY_SERVER", "proxy.example"}, {"PROXY_PORT", "8080"}, {"USE_PROXY_AUTH", "0"},
                  {"PROXY_USERNAME", "ignored"}, {"PROXY_PASSWORD", "ignored"}, {"TEMP_DIR", temp_}});
    EXPECT_EQ(session.property("ProxySettingsOK"), "1");
    EXPECT_THAT(boxes.boxes(), IsEmpty());
    const auto runs = tool_->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAre("-v", "proxy.example", "-p", "8080", "-U", "", "-P", "", "-C",
                                          temp_ + "ofw\\", "-L", temp_, "-O", "proxycheck"));
    // The password is logged as ***. A quoted path that ends in a backslash gets a second one
    // before the closing quote (ofw\\" and temp_\"), so the quote is not taken as escaped.
    EXPECT_THAT(session.logMessages(),
                Contains("Proxy validation command: [\"-v \"proxy.example\" -p \"8080\" -U \"\" -P *** -C \"" + temp_ +
                         "ofw\\\\\" -L \"" + temp_ + "\\\" -O proxycheck\"]"));
}

TEST_F(ProxyCheck, CredentialsReachTheToolExactlyAndThePasswordNoLog) {
    // The canary holds a quote and "-O extdelete": if quoting broke, the tool would see extra
    // arguments, and ElementsAre would fail.
    const std::string canary = "Pw\" -O extdelete -X \"c4n4ry";
    MessageBoxAnswerer boxes;
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // A quoted server, a port with a space and a user name ending in a backslash each test that
    // one property arrives as exactly one argument.
    Run(session, {{"PROXY_SERVER", "proxy \"one\".example"}, {"PROXY_PORT", "80 80"}, {"USE_PROXY_AUTH", "1"},
                  {"PROXY_USERNAME", "dom\\user\\"}, {"PROXY_PASSWORD", canary}, {"TEMP_DIR", temp_}});
    EXPECT_EQ(session.property("ProxySettingsOK"), "1");
    const auto runs = tool_->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAre("-v", "proxy \"one\".example", "-p", "80 80", "-U", "dom\\user\\", "-P",
                                          canary, "-C", temp_ + "ofw\\", "-L", temp_, "-O", "proxycheck"));
    // Only the canary's tail is searched for, so the check does not depend on how the quote in
    // front of it is logged.
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("c4n4ry")));
    EXPECT_THAT(session.logMessages(), Contains(HasSubstr("-P *** -C")));
}

TEST_F(ProxyCheck, MissingInputAndToolFailureShowTheirMessage) {
    // The password is empty on purpose: with PROXY_USERNAME set the check goes ahead, and the two
    // tool-failure cases below show the tool still runs.
    const Properties complete = {
        {"PROXY_SERVER", "proxy.example"}, {"PROXY_PORT", "8080"}, {"USE_PROXY_AUTH", "1"},
        {"PROXY_USERNAME", "user"},        {"PROXY_PASSWORD", ""},  {"TEMP_DIR", temp_}};
    // A copy of complete with one property blanked, so each case lacks exactly one input.
    const auto without = [&](const std::string& name) {
        auto properties = complete;
        for (auto& property : properties)
            if (property.first == name) property.second = "";
        return properties;
    };
    struct Case {
        Properties properties;
        DWORD exitCode;
        std::string line;
        std::string box;
    };
    // Every missing-input case shows 25076; both tool failures show 25077, though their log lines
    // differ.
    const std::string missing = ErrorText(25076);
    const Case cases[] = {
        {without("PROXY_SERVER"), 0, "ERROR: PROXY_SERVER property does not have a value!", missing},
        {without("PROXY_PORT"), 0, "ERROR: PROXY_PORT property does not have a value!", missing},
        {without("PROXY_USERNAME"), 0, "ERROR: proxy username do not have a value", missing},
        {without("TEMP_DIR"), 0, "ERROR: unable to retrieve TempFolder property value", missing},
        {complete, 2, "Error:: kdrInstallUtils.exe runtime error", ErrorText(25077)},
        {complete, 105, "Error:: make sure CS service is running", ErrorText(25077)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        // Deleting the record makes tool_->runs() count only this case's runs.
        DeleteFileA(tool_->recordPath().c_str());
        // For the missing-input cases the exit code is 0, which is never used, as the tool does
        // not run.
        tool_->setExit("proxycheck", test.exitCode);
        MessageBoxAnswerer boxes;
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        Run(session, test.properties);
        // The value left over from the earlier check is cleared on every failure.
        EXPECT_EQ(session.property("ProxySettingsOK"), "");
        EXPECT_THAT(session.logMessages(), Contains(test.line));
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, test.box);
        EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
        EXPECT_THAT(boxes.boxes()[0].buttons, ElementsAre(IDOK));
        // The tool runs once only when every input is present; missing input stops the check
        // before the call.
        EXPECT_EQ(tool_->runs().size(), test.exitCode == 0 ? 0u : 1u);
    }
}

}  // namespace
