// Driving the install-utility tool stand-in (tests/standins/kdrInstallUtils.cpp)
// from tests: placing it in a tool directory, scripting its exit codes,
// reading back the arguments it received and the secret it stored.
//
//   kdrtest::ToolStandin tool(toolDir);          // copies kdrInstallUtils.exe there
//   tool.setExit("dbcreate", 204);
//   ... run the custom action ...
//   ASSERT_EQ(tool.runs().size(), 1u);
//   EXPECT_EQ(tool.runs()[0].args, (std::vector<std::string>{"-C", "C:\\ofw\\", ...}));
//
// The environment variables are removed again when the object goes away.
//
// Checks that ask the tool and show their verdict (proxy, management server)
// derive their fixture from ToolCheckTest.
#pragma once

#include "harness/package_session.h"
#include "harness/paths.h"
#include "util/handles.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kdrtest {

// One run of the stand-in.
struct ToolRun {
    std::string cwd;
    std::vector<std::string> args;

    // The value after `option`, or "" when the option is absent.
    std::string option(const std::string& name) const {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == name) return args[i + 1];
        return std::string();
    }
    std::string operation() const { return option("-O"); }
};

// Parses the record file written by the stand-in (see its header comment).
inline std::vector<ToolRun> ReadToolRuns(const std::string& recordPath) {
    const std::string raw = ReadFile(recordPath);
    std::vector<ToolRun> runs;
    size_t pos = 0;
    auto field = [&](const std::string& tag, std::string& out) {
        if (raw.compare(pos, tag.size() + 1, tag + " ") != 0) return false;
        pos += tag.size() + 1;
        const size_t colon = raw.find(':', pos);
        if (colon == std::string::npos) return false;
        const size_t length = std::strtoul(raw.substr(pos, colon - pos).c_str(), nullptr, 10);
        if (colon + 1 + length + 1 > raw.size()) return false;
        out = raw.substr(colon + 1, length);
        pos = colon + 1 + length + 1;  // the line feed
        return true;
    };
    while (pos < raw.size()) {
        if (raw.compare(pos, 4, "run ") != 0) break;
        const size_t eol = raw.find('\n', pos);
        if (eol == std::string::npos) break;
        const size_t count = std::strtoul(raw.substr(pos + 4, eol - pos - 4).c_str(), nullptr, 10);
        pos = eol + 1;
        ToolRun run;
        if (!field("cwd", run.cwd)) break;
        bool ok = true;
        for (size_t i = 0; i < count && ok; ++i) {
            std::string arg;
            ok = field("arg", arg);
            if (ok) run.args.push_back(arg);
        }
        if (!ok) break;
        runs.push_back(run);
    }
    return runs;
}

// The clear text of a secret the stand-in's "encrypt" stored in `configDir`
// under `name`; "<unreadable>" when there is none or it does not decrypt.
inline std::string ReadToolSecret(const std::string& configDir, const std::string& name) {
    std::string path = configDir;
    if (!path.empty() && path.back() != '\\') path += '\\';
    std::string hex = ReadFile(path + name + ".enc");
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    if (hex.empty() || hex.size() % 2 != 0) return "<unreadable>";
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));

    // crypt32 is loaded here so that test programs need not link it.
    using Unprotect = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                    DATA_BLOB*);
    const Module crypt32(LoadLibraryA("crypt32.dll"));
    if (!crypt32) return "<unreadable>";
    auto unprotect = reinterpret_cast<Unprotect>(
        reinterpret_cast<void*>(GetProcAddress(crypt32.get(), "CryptUnprotectData")));
    std::string clear = "<unreadable>";
    DATA_BLOB in = {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
    DATA_BLOB out = {};
    if (unprotect != nullptr && unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const LocalMem owned(out.pbData);
        clear.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    }
    return clear;
}

// The stand-in placed as "<dir>\kdrInstallUtils.exe", recording into a file
// of its own; exit codes scripted per operation.
class ToolStandin {
public:
    explicit ToolStandin(const std::string& dir) : dir_(dir) {
        std::string target = dir;
        if (!target.empty() && target.back() != '\\') target += '\\';
        for (size_t at = target.find('\\', 3); at != std::string::npos; at = target.find('\\', at + 1))
            CreateDirectoryA(target.substr(0, at).c_str(), nullptr);
        CopyFileA(StandinPath("kdrInstallUtils").c_str(), (target + "kdrInstallUtils.exe").c_str(), FALSE);
        record_ = target + "kdrInstallUtils.record";
        DeleteFileA(record_.c_str());
        set("KDR_TOOL_RECORD", record_);
    }
    ~ToolStandin() {
        for (const std::string& name : variables_) SetEnvironmentVariableA(name.c_str(), nullptr);
    }
    ToolStandin(const ToolStandin&) = delete;
    ToolStandin& operator=(const ToolStandin&) = delete;

    void setExit(const std::string& operation, unsigned long code) {
        set("KDR_TOOL_EXIT_" + operation, std::to_string(code));
    }
    void setDefaultExit(unsigned long code) { set("KDR_TOOL_EXIT", std::to_string(code)); }
    void setDefaults(const std::string& defaultsFile) { set("KDR_TOOL_DEFAULTS", defaultsFile); }

    std::vector<ToolRun> runs() const { return ReadToolRuns(record_); }
    const std::string& recordPath() const { return record_; }
    const std::string& dir() const { return dir_; }

private:
    void set(const std::string& name, const std::string& value) {
        SetEnvironmentVariableA(name.c_str(), value.c_str());
        variables_.insert(name);
    }

    std::string dir_;
    std::string record_;
    std::set<std::string> variables_;
};

using Properties = std::vector<std::pair<std::string, std::string>>;

// A check that runs the tool from TEMP_DIR's "ofw" folder: every test gets a
// fresh temp folder (temp_, with a trailing backslash) with the stand-in in
// its tool folder.
class ToolCheckTest : public testing::Test {
protected:
    void SetUp() override {
        temp_ = FreshTestDir(".work") + "\\";
        tool_.emplace(temp_ + "ofw");
    }

    // Runs `check` at `uiLevel` with `properties` set; each of `verdicts`
    // (the check's result properties) holds "1" from an earlier run before.
    // The check itself must return success whatever its verdict.
    static void RunCheck(PackageSession& session, CustomAction check, std::initializer_list<const char*> verdicts,
                         const Properties& properties, const char* uiLevel = "5") {
        session.setProperty("UILevel", uiLevel);
        for (const char* verdict : verdicts) session.setProperty(verdict, "1");
        for (const auto& property : properties) session.setProperty(property.first, property.second);
        EXPECT_EQ(session.run(check), 0u);
    }

    std::string temp_;
    std::optional<ToolStandin> tool_;
};

}  // namespace kdrtest
