// A real install session for tests: a package database built on the fly with
// the rows a test asks for, opened with MsiOpenPackage in this process, with
// every message the session posts to the installer recorded in order.
//
//   kdrtest::PackageContent content;
//   content.errors[25003] = "Database tables for [ProductName] not created.";
//   content.binaries["tool.exe"] = "MZ...";
//   kdrtest::PackageSession session(content);
//   ASSERT_TRUE(session.ok()) << session.openResult();
//   session.setCustomActionData("C:\\a;C:\\b");
//   EXPECT_EQ(session.run(OVCreateDbTables), 1603u);
//   EXPECT_EQ(session.messages().at(0).text, "Database tables for Test Product not created.");
//   EXPECT_EQ(session.property("TEMP_DIR"), ...);
//   session.logMessages();   // the install log written meanwhile
//
// The session owns a LogSandbox (TMP/TEMP point at a fresh folder, so the
// install log is the test's own) and sets the installer's internal UI to
// "none" and its external UI to a recorder for its lifetime; both are
// process-wide, so only one PackageSession may exist at a time.
#pragma once

#include "harness/log_sandbox.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kdrtest {

// Signature of an exported custom action; tests link the library's code
// and pass the export itself, e.g. session.run(OVHideCancelButton).
using CustomAction = UINT(__stdcall*)(MSIHANDLE);

struct ComboBoxRow {
    std::string property;
    int order = 0;
    std::string value;
    std::string text;
    bool operator==(const ComboBoxRow& other) const {
        return property == other.property && order == other.order && value == other.value && text == other.text;
    }
};

struct DirectoryRow {
    std::string directory;
    std::string parent;      // empty for the root
    std::string defaultDir;  // e.g. "SourceDir", "PFiles", "short|Long Name"
};

// The rows of the package. Every table below exists in the package, even
// when empty.
struct PackageContent {
    // Property table. "ProductName" ("Test Product"), "ProductCode",
    // "ProductVersion" and "ProductLanguage" are added unless given here.
    std::map<std::string, std::string> properties;
    std::map<int, std::string> errors;               // Error table: id -> Message
    std::map<std::string, std::string> uiTexts;      // UIText table: Key -> Text
    std::vector<ComboBoxRow> comboBoxes;             // ComboBox table
    std::map<std::string, std::string> binaries;     // Binary table: Name -> stream content (bytes)
    std::map<std::string, std::string> binaryFiles;  // Binary table: Name -> path of a file to store
    // Directory table; the default is TARGETDIR ("SourceDir") ->
    // ProgramFilesFolder ("PFiles") -> INSTALLDIR ("TestApp").
    std::vector<DirectoryRow> directories = DefaultDirectories();
    // Further SQL run on the new database in order (CREATE TABLE, INSERT ...).
    std::vector<std::string> extraSql;

    static std::vector<DirectoryRow> DefaultDirectories();
};

// One message the session posted to the installer (MsiProcessMessage).
struct PostedMessage {
    unsigned type = 0;         // the full message type, e.g. 0x01000030
    std::string text;          // the message as the installer formatted it
    std::vector<std::string> fields;  // fields 0..n of the record as text ("" when null)

    unsigned kind() const { return type & 0xFF000000u; }  // INSTALLMESSAGE_xxx
};

class PackageSession {
public:
    explicit PackageSession(const PackageContent& content = PackageContent());
    ~PackageSession();
    PackageSession(const PackageSession&) = delete;
    PackageSession& operator=(const PackageSession&) = delete;

    // The session; 0 when the package could not be opened.
    MSIHANDLE handle() const { return session_; }
    bool ok() const { return session_ != 0; }
    UINT openResult() const { return openResult_; }  // result of MsiOpenPackage (0 on success)
    const std::string& packagePath() const { return packagePath_; }

    // Properties of the running session.
    void setProperty(const std::string& name, const std::string& value);
    std::string property(const std::string& name) const;
    void setCustomActionData(const std::string& value) { setProperty("CustomActionData", value); }

    // Calls a custom action with this session's handle.
    UINT run(CustomAction action) { return action(session_); }
    // Runs a standard action (MsiDoAction), e.g. "ResolveSource".
    UINT doAction(const std::string& action);
    // CostInitialize, FileCost, CostFinalize: target paths can be set after this.
    UINT runCosting();

    // Messages posted so far, in order; the answer the recorder gives to
    // error, warning, user and fatal messages (default IDOK; 0 = "no action").
    const std::vector<PostedMessage>& messages() const { return messages_; }
    std::vector<PostedMessage> messagesOfKind(unsigned kind) const;
    void clearMessages() { messages_.clear(); }
    void setMessageAnswer(int answer) { answer_ = answer; }

    // ComboBox rows of `property` in the session's active database
    // (package rows and temporary rows), ordered by Order.
    std::vector<ComboBoxRow> comboBox(const std::string& property) const;

    // The install log of this test.
    LogSandbox& log() { return sandbox_; }
    std::vector<std::string> logMessages() const { return sandbox_.messages(); }

private:
    static int WINAPI Record(LPVOID context, UINT type, MSIHANDLE record);

    LogSandbox sandbox_;
    std::string packagePath_;
    MSIHANDLE session_ = 0;
    UINT openResult_ = ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    std::vector<PostedMessage> messages_;
    int answer_ = IDOK;
    INSTALLUI_HANDLER_RECORD previousHandler_ = nullptr;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_NOCHANGE;
};

// Error-table rows for a test's message ids: each row reads
// "Error <id> of [ProductName]" (added to `content`), so a session shows it as
// ErrorText(id).
PackageContent WithErrors(std::initializer_list<int> ids, PackageContent content = PackageContent());
std::string ErrorText(int id);  // "Error <id> of Test Product"

// The texts of the error messages the session posted so far, in order. Each
// is expected to have been posted as the product posts an error:
// INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING.
std::vector<std::string> PostedErrors(const PackageSession& session);

// Builds the package file at `path` (replacing it); returns 0 or the first
// failing installer result. PackageSession uses it; tests may use it for
// packages of their own.
UINT BuildPackage(const std::string& path, const PackageContent& content);

}  // namespace kdrtest
