/*
 * Builds a small MSI database from a PackageContent and opens it as an installer session inside
 * the test process. All installer UI is routed to the static Record callback, which keeps every
 * posted message and replies with answer_. Tests then set and read properties, run actions or
 * costing, and inspect messages and ComboBox rows. The constructor must build the package before
 * hooking the UI and opening it. The destructor closes the session and then puts back the previous
 * UI level and handler.
 */
#include "harness/package_session.h"

#include "harness/paths.h"
#include "util/handles.h"

#include <gtest/gtest.h>

#include <random>

namespace kdrtest {

namespace {

// Summary-information property ids and types the installer needs to open a package.
constexpr UINT kPidTemplate = 7;
constexpr UINT kPidRevNumber = 9;
constexpr UINT kPidPageCount = 14;
constexpr UINT kPidWordCount = 15;
constexpr UINT kVtI4 = 3;
constexpr UINT kVtLpstr = 30;


// Fills the braced GUID layout with random hex digits; each build gets a fresh ProductCode and
// revision number from it.
std::string NewGuid() {
    std::random_device random;
    char text[40];
    snprintf(text, sizeof(text), "{%08X-%04X-%04X-%04X-%04X%08X}", random(), random() & 0xFFFF,
             (random() & 0x0FFF) | 0x4000, (random() & 0x3FFF) | 0x8000, random() & 0xFFFF, random());
    return text;
}

// One field of a row to insert.
struct Value {
    // kind must stay the first member, because the factories below brace-initialize the fields in
    // declaration order.
    enum Kind { Text, Number, Null, StreamFile } kind;
    std::string text;
    int number = 0;
    static Value Str(const std::string& s) { return {Text, s, 0}; }
    static Value Int(int n) { return {Number, "", n}; }
    static Value Nothing() { return {Null, "", 0}; }
    static Value File(const std::string& path) { return {StreamFile, path, 0}; }
};

// Runs one SQL statement, binding params to its '?' markers in order, and returns the first
// failing installer result.
UINT Execute(MSIHANDLE db, const std::string& sql, const std::vector<Value>& params = {}) {
    MsiHandle view;
    UINT result = MsiDatabaseOpenViewA(db, sql.c_str(), view.put());
    if (result != ERROR_SUCCESS) return result;
    // With no params the record handle is 0, which MsiViewExecute takes as "no parameters".
    MsiHandle record(params.empty() ? 0 : MsiCreateRecord(static_cast<UINT>(params.size())));
    for (size_t i = 0; i < params.size(); ++i) {
        // Record fields are numbered from 1.
        const UINT field = static_cast<UINT>(i + 1);
        const Value& v = params[i];
        switch (v.kind) {
        case Value::Text: result = MsiRecordSetStringA(record.get(), field, v.text.c_str()); break;
        case Value::Number: result = MsiRecordSetInteger(record.get(), field, v.number); break;
        // Leaving the field unset stores NULL in that column.
        case Value::Null: result = ERROR_SUCCESS; break;
        case Value::StreamFile: result = MsiRecordSetStreamA(record.get(), field, v.text.c_str()); break;
        }
        if (result != ERROR_SUCCESS) return result;
    }
    result = MsiViewExecute(view.get(), record.get());
    MsiViewClose(view.get());
    return result;
}

std::string RecordString(MSIHANDLE record, UINT field) {
    char empty[1] = "";
    DWORD size = 0;
    // The first call, with size 0, reports the length without its terminator through size. Any
    // result other than ERROR_MORE_DATA yields an empty string.
    if (MsiRecordGetStringA(record, field, empty, &size) != ERROR_MORE_DATA) return std::string();
    std::string buffer(size + 1, '\0');
    size = static_cast<DWORD>(buffer.size());
    if (MsiRecordGetStringA(record, field, &buffer[0], &size) != ERROR_SUCCESS) return std::string();
    // c_str() cuts the text at its first NUL, dropping the spare terminator byte.
    return buffer.c_str();
}

}  // namespace

std::vector<DirectoryRow> PackageContent::DefaultDirectories() {
    // TARGETDIR's parent is empty, so BuildPackage inserts it as NULL and it becomes the root of
    // the tree.
    return {{"TARGETDIR", "", "SourceDir"},
            {"ProgramFilesFolder", "TARGETDIR", "PFiles"},
            {"INSTALLDIR", "ProgramFilesFolder", "TestApp"}};
}

UINT BuildPackage(const std::string& path, const PackageContent& content) {
    // The old file is deleted first so MSIDBOPEN_CREATE starts from an empty database.
    DeleteFileA(path.c_str());
    MsiHandle db;
    UINT result = MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_CREATE, db.put());
    if (result != ERROR_SUCCESS) return result;

    const char* tables[] = {
        "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
        "PRIMARY KEY `Property`)",
        "CREATE TABLE `Error` (`Error` SHORT NOT NULL, `Message` LONGCHAR LOCALIZABLE PRIMARY KEY `Error`)",
        "CREATE TABLE `UIText` (`Key` CHAR(72) NOT NULL, `Text` CHAR(255) LOCALIZABLE PRIMARY KEY `Key`)",
        "CREATE TABLE `ComboBox` (`Property` CHAR(72) NOT NULL, `Order` SHORT NOT NULL, `Value` CHAR(64) "
        "NOT NULL, `Text` CHAR(64) LOCALIZABLE PRIMARY KEY `Property`, `Order`)",
        "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)",
        "CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), `DefaultDir` "
        "CHAR(255) NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)",
    };
    for (const char* sql : tables)
        if ((result = Execute(db.get(), sql)) != ERROR_SUCCESS) return result;

    // These are defaults that content.properties can override by name.
    std::map<std::string, std::string> properties = {{"ProductName", "Test Product"},
                                                     {"ProductCode", NewGuid()},
                                                     {"ProductVersion", "1.0.0"},
                                                     {"ProductLanguage", "1033"}};
    for (const auto& [name, value] : content.properties) properties[name] = value;
    for (const auto& [name, value] : properties)
        if ((result = Execute(db.get(), "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)",
                              {Value::Str(name), Value::Str(value)})) != ERROR_SUCCESS)
            return result;
    for (const auto& [id, message] : content.errors)
        if ((result = Execute(db.get(), "INSERT INTO `Error` (`Error`, `Message`) VALUES (?, ?)",
                              {Value::Int(id), Value::Str(message)})) != ERROR_SUCCESS)
            return result;
    for (const auto& [key, text] : content.uiTexts)
        if ((result = Execute(db.get(), "INSERT INTO `UIText` (`Key`, `Text`) VALUES (?, ?)",
                              {Value::Str(key), Value::Str(text)})) != ERROR_SUCCESS)
            return result;
    for (const ComboBoxRow& row : content.comboBoxes)
        if ((result = Execute(db.get(), "INSERT INTO `ComboBox` (`Property`, `Order`, `Value`, `Text`) VALUES (?, ?, ?, ?)",
                              {Value::Str(row.property), Value::Int(row.order), Value::Str(row.value),
                               Value::Str(row.text)})) != ERROR_SUCCESS)
            return result;
    // An empty parent is stored as NULL rather than as an empty string.
    for (const DirectoryRow& row : content.directories)
        if ((result = Execute(db.get(),
                              "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES (?, ?, ?)",
                              {Value::Str(row.directory), row.parent.empty() ? Value::Nothing() : Value::Str(row.parent),
                               Value::Str(row.defaultDir)})) != ERROR_SUCCESS)
            return result;

    // Streams are stored from files: content given as bytes goes through one.
    std::map<std::string, std::string> binaryFiles = content.binaryFiles;
    int n = 0;
    for (const auto& [name, bytes] : content.binaries) {
        // For example, for test.msi the first byte blob goes to test.msi.binary0. A name present
        // in both maps takes the bytes.
        const std::string file = path + ".binary" + std::to_string(n++);
        WriteFile(file, bytes);
        binaryFiles[name] = file;
    }
    for (const auto& [name, file] : binaryFiles)
        if ((result = Execute(db.get(), "INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)",
                              {Value::Str(name), Value::File(file)})) != ERROR_SUCCESS)
            return result;

    // These run after every table is filled, so they can add or change rows of the tables above.
    for (const std::string& sql : content.extraSql)
        if ((result = Execute(db.get(), sql)) != ERROR_SUCCESS) return result;

    MsiHandle summary;
    // 20 is the number of summary properties that may be updated through this handle.
    if ((result = MsiGetSummaryInformationA(db.get(), nullptr, 20, summary.put())) != ERROR_SUCCESS) return result;
    const std::string revision = NewGuid();
    // The || chain stops at the first call that returns non-zero and returns that code.
    if ((result = MsiSummaryInfoSetPropertyA(summary.get(), kPidTemplate, kVtLpstr, 0, nullptr, "x64;1033")) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidRevNumber, kVtLpstr, 0, nullptr, revision.c_str())) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidPageCount, kVtI4, 200, nullptr, nullptr)) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidWordCount, kVtI4, 2, nullptr, nullptr)) ||
        (result = MsiSummaryInfoPersist(summary.get())))
        return result;
    // Without this commit, nothing written above reaches the file.
    return MsiDatabaseCommit(db.get());
}

PackageSession::PackageSession(const PackageContent& content) {
    packagePath_ = FreshTestDir("-package") + "\\test.msi";
    openResult_ = BuildPackage(packagePath_, content);
    // After a failed build the UI settings are left untouched, and openResult_ keeps the build's
    // error.
    if (openResult_ != ERROR_SUCCESS) return;

    // Internal UI is turned off, and every message kind in filter goes to Record with this object
    // as context. The previous level and handler are kept for the destructor.
    previousLevel_ = MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const DWORD filter = INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                         INSTALLLOGMODE_USER | INSTALLLOGMODE_INFO | INSTALLLOGMODE_OUTOFDISKSPACE |
                         INSTALLLOGMODE_COMMONDATA;
    MsiSetExternalUIRecord(&PackageSession::Record, filter, this, &previousHandler_);
    openResult_ = MsiOpenPackageA(packagePath_.c_str(), &session_);
    // A failed open leaves session_ at 0, so property calls have no session and the destructor
    // closes nothing.
    if (openResult_ != ERROR_SUCCESS) session_ = 0;
}

PackageSession::~PackageSession() {
    // The session is closed before the previous UI handler is put back.
    if (session_) MsiCloseHandle(session_);
    // The UI is restored only when the constructor changed it.
    if (previousLevel_ != INSTALLUILEVEL_NOCHANGE) {
        MsiSetExternalUIRecord(previousHandler_, 0, nullptr, nullptr);
        MsiSetInternalUI(previousLevel_, nullptr);
    }
}

int WINAPI PackageSession::Record(LPVOID context, UINT type, MSIHANDLE record) {
    auto* self = static_cast<PackageSession*>(context);
    PostedMessage message;
    message.type = type;
    if (record) {
        const UINT count = MsiRecordGetFieldCount(record);
        // Field 0 holds the record's template, so fields run from 0 through the count inclusive.
        for (UINT field = 0; field <= count; ++field) message.fields.push_back(RecordString(record, field));
        char empty[1] = "";
        DWORD size = 0;
        // The record is formatted through the session, so [ProductName] in an error text becomes
        // the product's name. This uses the same size-query pattern as RecordString.
        if (MsiFormatRecordA(self->session_, record, empty, &size) == ERROR_MORE_DATA) {
            std::string buffer(size + 1, '\0');
            size = static_cast<DWORD>(buffer.size());
            if (MsiFormatRecordA(self->session_, record, &buffer[0], &size) == ERROR_SUCCESS)
                message.text = buffer.c_str();
        }
    }
    // Every message is kept, including one that arrives without a record.
    self->messages_.push_back(message);
    // The top byte holds the message type; the lower bits carry MB_ flags, like those PostedErrors
    // checks.
    switch (type & 0xFF000000u) {
    case INSTALLMESSAGE_FATALEXIT:
    case INSTALLMESSAGE_ERROR:
    case INSTALLMESSAGE_WARNING:
    case INSTALLMESSAGE_USER:
        // Messages that expect a reply get the test's chosen answer_; every other kind gets 0.
        return self->answer_;
    default:
        return 0;
    }
}

void PackageSession::setProperty(const std::string& name, const std::string& value) {
    MsiSetPropertyA(session_, name.c_str(), value.c_str());
}

std::string PackageSession::property(const std::string& name) const {
    char empty[1] = "";
    DWORD size = 0;
    // An unset property yields an empty string, the same as an empty one.
    if (MsiGetPropertyA(session_, name.c_str(), empty, &size) != ERROR_MORE_DATA) return std::string();
    std::string buffer(size + 1, '\0');
    size = static_cast<DWORD>(buffer.size());
    if (MsiGetPropertyA(session_, name.c_str(), &buffer[0], &size) != ERROR_SUCCESS) return std::string();
    return buffer.c_str();
}

UINT PackageSession::doAction(const std::string& action) { return MsiDoActionA(session_, action.c_str()); }

UINT PackageSession::runCosting() {
    // Runs the three costing actions in order; the first non-zero result stops the sequence and is
    // returned.
    for (const char* action : {"CostInitialize", "FileCost", "CostFinalize"})
        if (const UINT result = doAction(action)) return result;
    return ERROR_SUCCESS;
}

std::vector<PostedMessage> PackageSession::messagesOfKind(unsigned kind) const {
    std::vector<PostedMessage> found;
    for (const PostedMessage& message : messages_)
        if (message.kind() == kind) found.push_back(message);
    return found;
}

std::vector<ComboBoxRow> PackageSession::comboBox(const std::string& property) const {
    std::vector<ComboBoxRow> rows;
    // Reads through the session's active database rather than reopening the package file.
    MsiHandle db(MsiGetActiveDatabase(session_));
    MsiHandle view;
    if (!db.get() || MsiDatabaseOpenViewA(db.get(),
                                      "SELECT `Property`, `Order`, `Value`, `Text` FROM `ComboBox` "
                                      "WHERE `Property`=? ORDER BY `Order`",
                                      view.put()) != ERROR_SUCCESS)
        return rows;
    MsiHandle params(MsiCreateRecord(1));
    MsiRecordSetStringA(params.get(), 1, property.c_str());
    if (MsiViewExecute(view.get(), params.get()) != ERROR_SUCCESS) return rows;
    for (;;) {
        MsiHandle record;
        // The fetch stops succeeding once the rows run out, which ends the loop.
        if (MsiViewFetch(view.get(), record.put()) != ERROR_SUCCESS) break;
        rows.push_back({RecordString(record.get(), 1), MsiRecordGetInteger(record.get(), 2), RecordString(record.get(), 3),
                        RecordString(record.get(), 4)});
    }
    MsiViewClose(view.get());
    return rows;
}

PackageContent WithErrors(std::initializer_list<int> ids, PackageContent content) {
    // The template holds [ProductName], so the installer formats it. With the default ProductName,
    // id 5 is posted as "Error 5 of Test Product", the text ErrorText(5) returns.
    for (int id : ids) content.errors[id] = "Error " + std::to_string(id) + " of [ProductName]";
    return content;
}

std::string ErrorText(int id) { return "Error " + std::to_string(id) + " of Test Product"; }

std::vector<std::string> PostedErrors(const PackageSession& session) {
    std::vector<std::string> texts;
    for (const PostedMessage& message : session.messagesOfKind(INSTALLMESSAGE_ERROR)) {
        // Each error must carry MB_OK | MB_ICONWARNING beside its type; a mismatch fails the test,
        // but its text is still collected.
        EXPECT_EQ(message.type, static_cast<unsigned>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING)) << message.text;
        texts.push_back(message.text);
    }
    return texts;
}

}  // namespace kdrtest
