// kdrrun: runs one export of a custom-action DLL in a real installer session
// built on the fly, and prints what it did: its result, the properties it set,
// the messages it posted and the install-log lines it wrote.
//
//   kdrrun [options] <dll> <export>
//     --prop NAME=VALUE     a Property-table row
//     --secret NAME=VALUE   a hidden property: set, but its value is never printed
//     --data VALUE          CustomActionData of the run
//     --watch NAME          also report NAME when the export changes it
//     --error ID=TEXT       an Error-table row
//     --binary NAME=FILE    a Binary-table row read from FILE
//     --ui none|basic|reduced|full   the installer's internal UI level (default none)
//     --answer N            the answer given to error, warning and user messages (default 1, IDOK)
//     --file PATH           more options, one a line: "prop NAME=VALUE", "data VALUE", ...
//                           (empty lines and lines starting with # are skipped)
//
// The exit code is the export's result; 2 for a usage error, 3 when the
// session or the export cannot be set up.
#include "util/handles.h"
#include "util/log.h"
#include "util/product.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exit codes for failures before the export runs. After a run, main returns the export's result as
// it is, so the export can return these two values as well.
constexpr int kUsageError = 2;
constexpr int kSetupError = 3;

using CustomAction = UINT(__stdcall*)(MSIHANDLE);

// Collects everything from the command line and option files. ApplyOption fills it, BuildPackage
// turns properties, errors and binaries into table rows, and Printer reads the secret lists to
// mask output.
struct Options {
    std::string dll;
    std::string exportName;
    std::map<std::string, std::string> properties;
    // secretNames hides a property's whole printed value by name. secretValues holds the non-empty
    // secret values, each replaced by "***" wherever it appears in any printed line. Empty values
    // are left out because an empty text would match at every position.
    std::vector<std::string> secretNames;
    std::vector<std::string> secretValues;
    std::vector<std::string> watched;  // further property names to compare
    // Tells "--data" with an empty value (CustomActionData set to "") apart from no --data at all
    // (the property is left untouched).
    bool hasData = false;
    std::string data;
    std::map<int, std::string> errors;
    std::map<std::string, std::string> binaries;  // name -> file
    INSTALLUILEVEL uiLevel = INSTALLUILEVEL_NONE;
    // Returned by Record for fatal, error, warning and user messages, standing for the button a
    // user would press.
    int answer = IDOK;
};

// Splits at the first '=', so the value may itself hold '=': "A=b=c" gives name "A" and value
// "b=c". It fails when there is no '=' or the name would be empty ("=x"), but accepts an empty
// value ("A=").
bool SplitPair(const std::string& text, std::string& name, std::string& value) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    name = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

// Applies one option (name without leading dashes); returns an error text or "".
std::string ApplyOption(Options& options, const std::string& option, const std::string& argument);

// Each line is "<option> <argument>". The text before the first space names the option, without
// dashes, and everything after that space, spaces included, is the argument; a line with no space
// gets an empty argument. Returns "" or the first error, prefixed with the path and the 1-based
// line number. Options applied before the error stay in `options`.
std::string ReadOptionsFile(Options& options, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is read in binary mode and getline keeps the carriage return of CRLF lines, so
        // it is stripped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        const std::string option = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
        // Checked here rather than in ApplyOption because ApplyOption's "file" branch calls back
        // into this function. Refusing it keeps reading one level deep, so a file that names
        // itself cannot recurse.
        if (option == "file") return path + ":" + std::to_string(number) + ": files do not nest";
        const std::string error = ApplyOption(options, option, argument);
        if (!error.empty()) return path + ":" + std::to_string(number) + ": " + error;
    }
    return std::string();
}

std::string ApplyOption(Options& options, const std::string& option, const std::string& argument) {
    std::string name, value;
    if (option == "prop" || option == "secret") {
        if (!SplitPair(argument, name, value)) return option + " needs NAME=VALUE";
        // A repeated name keeps the last value. A secret is also stored as an ordinary Property
        // row; only its printing is masked.
        options.properties[name] = value;
        if (option == "secret") {
            options.secretNames.push_back(name);
            if (!value.empty()) options.secretValues.push_back(value);
        }
    } else if (option == "watch") {
        if (argument.empty()) return "watch needs a property name";
        options.watched.push_back(argument);
    } else if (option == "data") {
        options.hasData = true;
        options.data = argument;
    } else if (option == "error") {
        if (!SplitPair(argument, name, value)) return "error needs ID=TEXT";
        char* end = nullptr;
        const long id = std::strtol(name.c_str(), &end, 10);
        // strtol leaves `end` at the first character it could not parse, so "12x" fails the '\0'
        // test. The range 1 to 32767 fits the SHORT key column of the Error table.
        if (*end != '\0' || id <= 0 || id > 32767) return "error id must be a number from 1 to 32767";
        options.errors[static_cast<int>(id)] = value;
    } else if (option == "binary") {
        if (!SplitPair(argument, name, value)) return "binary needs NAME=FILE";
        options.binaries[name] = value;
    } else if (option == "ui") {
        static const std::map<std::string, INSTALLUILEVEL> levels = {{"none", INSTALLUILEVEL_NONE},
                                                                     {"basic", INSTALLUILEVEL_BASIC},
                                                                     {"reduced", INSTALLUILEVEL_REDUCED},
                                                                     {"full", INSTALLUILEVEL_FULL}};
        const auto found = levels.find(argument);
        if (found == levels.end()) return "ui must be none, basic, reduced or full";
        options.uiLevel = found->second;
    } else if (option == "answer") {
        char* end = nullptr;
        const long answer = std::strtol(argument.c_str(), &end, 10);
        // Empty text is tested first because strtol on "" leaves `end` at the terminating '\0'.
        // Negative numbers such as "-1" are refused.
        if (argument.empty() || *end != '\0' || answer < 0) return "answer must be a number";
        options.answer = static_cast<int>(answer);
    } else if (option == "file") {
        // Only a --file from the command line gets here, since ReadOptionsFile refuses "file"
        // lines before calling ApplyOption.
        return ReadOptionsFile(options, argument);
    } else {
        return "unknown option " + option;
    }
    return std::string();
}

// Any argument longer than two characters that starts with "--" takes the next argument as its
// value, whatever that looks like; a bare "--" or "-x" counts as positional. Exactly two
// positionals must remain, the DLL first and the export second. Example: "--ui full a.dll Go" sets
// uiLevel to full, dll to "a.dll" and the export to "Go".
std::string ParseArguments(Options& options, int argc, char** argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (i + 1 >= argc) return arg + " needs an argument";
            const std::string error = ApplyOption(options, arg.substr(2), argv[++i]);
            if (!error.empty()) return error;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return "expected <dll> <export>";
    options.dll = positional[0];
    options.exportName = positional[1];
    return std::string();
}

// ---- printing with secrets masked ----

class Printer {
public:
    explicit Printer(const Options& options) : options_(options) {}

    // Replaces every occurrence of each secret value with "***" and searches on from just past the
    // inserted text (at + 3). Example: secret "pw" turns "a pw b pw" into "a *** b ***". Secrets
    // are applied in the order given, so a later secret is searched for in text already masked by
    // earlier ones.
    std::string Mask(std::string text) const {
        for (const std::string& secret : options_.secretValues) {
            for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
                text.replace(at, secret.size(), "***");
        }
        return text;
    }
    // Exact, case-sensitive comparison against every --secret name, including those given an empty
    // value.
    bool IsSecret(const std::string& name) const {
        for (const std::string& secret : options_.secretNames)
            if (secret == name) return true;
        return false;
    }
    // Every line main prints to stdout passes through Mask, so secret values are also hidden in
    // message texts and log lines.
    void Line(const std::string& text) const { std::printf("%s\n", Mask(text).c_str()); }

private:
    const Options& options_;
};

// ---- the package ----

std::string NewGuid() {
    // Builds a GUID text in braces from random_device words. The third group's top nibble is
    // forced to 4 and the fourth group's top two bits to binary 10, as in a random (version 4)
    // UUID. It serves for ProductCode and the package revision, so each run gets a new product
    // identity.
    std::random_device random;
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%04X-%04X%08X}", random(), random() & 0xFFFF,
                  (random() & 0x0FFF) | 0x4000, (random() & 0x3FFF) | 0x8000, random() & 0xFFFF, random());
    return text;
}

// One value bound by Execute. `number` is used only for Number. `text` is the string for Text and
// a file path for StreamFile. Null leaves the field untouched.
struct Field {
    enum Kind { Text, Number, Null, StreamFile } kind;
    std::string text;
    int number;
};
Field Str(const std::string& s) { return {Field::Text, s, 0}; }
Field Int(int n) { return {Field::Number, std::string(), n}; }
Field Null() { return {Field::Null, std::string(), 0}; }
Field Stream(const std::string& file) { return {Field::StreamFile, file, 0}; }

// Runs one SQL statement and binds `fields` to its "?" markers in order, field 1 going to the
// first marker. With no fields, no record is made and the view runs with handle 0. Returns the
// first failing result from opening, filling or executing. The view is closed explicitly only on
// the path that executes it.
UINT Execute(MSIHANDLE db, const char* sql, const std::vector<Field>& fields = {}) {
    MsiHandle view;
    UINT result = MsiDatabaseOpenViewA(db, sql, view.put());
    if (result != ERROR_SUCCESS) return result;
    MsiHandle record(fields.empty() ? 0 : MsiCreateRecord(static_cast<UINT>(fields.size())));
    for (size_t i = 0; i < fields.size(); ++i) {
        const UINT index = static_cast<UINT>(i + 1);
        switch (fields[i].kind) {
        case Field::Text: result = MsiRecordSetStringA(record.get(), index, fields[i].text.c_str()); break;
        case Field::Number: result = MsiRecordSetInteger(record.get(), index, fields[i].number); break;
        // A newly created record's fields start out null, so a Null field needs no call.
        case Field::Null: result = ERROR_SUCCESS; break;
        // MsiRecordSetStream reads the named file into the field. A missing file fails here and is
        // reported as the binary row that could not be added.
        case Field::StreamFile: result = MsiRecordSetStreamA(record.get(), index, fields[i].text.c_str()); break;
        }
        if (result != ERROR_SUCCESS) return result;
    }
    result = MsiViewExecute(view.get(), record.get());
    MsiViewClose(view.get());
    return result;
}

// Builds the package at `path`; returns 0 or the first failing result and
// what failed.
UINT BuildPackage(const std::string& path, const Options& options, std::string& failed) {
    ::DeleteFileA(path.c_str());
    MsiHandle db;
    // GetTempFileName already created an empty file at this path, which the DeleteFileA above
    // removed. MSIDBOPEN_CREATE then makes a new database there.
    UINT result = MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_CREATE, db.put());
    // Comma operator: sets `failed` and then returns `result`.
    if (result != ERROR_SUCCESS) return failed = "creating the package", result;

    // Property, Error and Binary receive the option rows. Directory gets only the TARGETDIR root
    // row added below.
    const char* tables[] = {
        "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
        "PRIMARY KEY `Property`)",
        "CREATE TABLE `Error` (`Error` SHORT NOT NULL, `Message` LONGCHAR LOCALIZABLE PRIMARY KEY `Error`)",
        "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)",
        "CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), `DefaultDir` "
        "CHAR(255) NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)",
    };
    for (const char* sql : tables)
        if ((result = Execute(db.get(), sql)) != ERROR_SUCCESS) return failed = "creating the tables", result;

    // Default properties. Option properties are copied over them next, so a --prop of the same
    // name wins: --prop ProductVersion=2.0 puts 2.0 in the table.
    std::map<std::string, std::string> properties = {{"ProductName", "Single Action"},
                                                     {"ProductCode", NewGuid()},
                                                     {"ProductVersion", "1.0.0"},
                                                     {"ProductLanguage", "1033"},
                                                     {"Manufacturer", "kdrrun"}};
    for (const auto& [name, value] : options.properties) properties[name] = value;
    for (const auto& [name, value] : properties)
        if ((result = Execute(db.get(), "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)",
                              {Str(name), Str(value)})) != ERROR_SUCCESS)
            return failed = "adding property " + name, result;
    for (const auto& [id, text] : options.errors)
        if ((result = Execute(db.get(), "INSERT INTO `Error` (`Error`, `Message`) VALUES (?, ?)",
                              {Int(id), Str(text)})) != ERROR_SUCCESS)
            return failed = "adding error " + std::to_string(id), result;
    for (const auto& [name, file] : options.binaries)
        if ((result = Execute(db.get(), "INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)",
                              {Str(name), Stream(file)})) != ERROR_SUCCESS)
            return failed = "adding binary " + name + " from " + file, result;
    // A null Directory_Parent makes TARGETDIR the root of the directory tree.
    const char* directory = "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES (?, ?, ?)";
    if ((result = Execute(db.get(), directory, {Str("TARGETDIR"), Null(), Str("SourceDir")})) != ERROR_SUCCESS)
        return failed = "adding the Directory rows", result;

    // The summary information the installer needs to open a package.
    constexpr UINT kPidTemplate = 7, kPidRevNumber = 9, kPidPageCount = 14, kPidWordCount = 15;
    constexpr UINT kVtI4 = 3, kVtLpstr = 30;
    MsiHandle summary;
    const std::string revision = NewGuid();
    // Each call's result is assigned and tested in turn. The || chain stops at the first non-zero
    // result, which is then returned with one shared description.
    if ((result = MsiGetSummaryInformationA(db.get(), nullptr, 20, summary.put())) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidTemplate, kVtLpstr, 0, nullptr, "x64;1033")) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidRevNumber, kVtLpstr, 0, nullptr, revision.c_str())) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidPageCount, kVtI4, 200, nullptr, nullptr)) ||
        (result = MsiSummaryInfoSetPropertyA(summary.get(), kPidWordCount, kVtI4, 2, nullptr, nullptr)) ||
        (result = MsiSummaryInfoPersist(summary.get())))
        return failed = "writing the summary information", result;
    // The session opened later reads this committed file.
    if ((result = MsiDatabaseCommit(db.get())) != ERROR_SUCCESS) return failed = "committing the package", result;
    return ERROR_SUCCESS;
}

// Two-call pattern. A query with size 0 returns ERROR_MORE_DATA and the length without the
// terminating null, so the buffer gets one extra character and size is reset to the buffer size
// for the real read. Any other answer gives "". c_str() cuts the result at the first null,
// dropping the extra character.
std::string RecordString(MSIHANDLE record, UINT field) {
    char empty[1] = "";
    DWORD size = 0;
    if (MsiRecordGetStringA(record, field, empty, &size) != ERROR_MORE_DATA) return std::string();
    std::string buffer(size + 1, '\0');
    size = static_cast<DWORD>(buffer.size());
    if (MsiRecordGetStringA(record, field, &buffer[0], &size) != ERROR_SUCCESS) return std::string();
    return buffer.c_str();
}

// Same two-call read for a session property. A property that is not set reads as "", so main
// treats unset and empty alike.
std::string Property(MSIHANDLE session, const std::string& name) {
    char empty[1] = "";
    DWORD size = 0;
    if (MsiGetPropertyA(session, name.c_str(), empty, &size) != ERROR_MORE_DATA) return std::string();
    std::string buffer(size + 1, '\0');
    size = static_cast<DWORD>(buffer.size());
    if (MsiGetPropertyA(session, name.c_str(), &buffer[0], &size) != ERROR_SUCCESS) return std::string();
    return buffer.c_str();
}

// The names whose values are compared before and after the run: the
// package's Property rows, CustomActionData, the names given with --watch and
// every name the library logged as set ("Setting property NAME = ...").
// The installer offers no documented way to list a session's properties.
std::vector<std::string> WatchedNames(MSIHANDLE session, const Options& options,
                                      const std::vector<std::string>& logLines) {
    // CustomActionData is listed explicitly because --data sets it through the session, never as a
    // package row.
    std::vector<std::string> names = {"CustomActionData"};
    // If the session gives no database or the query fails, the package rows are skipped and only
    // the other sources count.
    MsiHandle db(MsiGetActiveDatabase(session));
    MsiHandle view;
    if (db && MsiDatabaseOpenViewA(db.get(), "SELECT `Property` FROM `Property`", view.put()) == ERROR_SUCCESS &&
        MsiViewExecute(view.get(), 0) == ERROR_SUCCESS) {
        for (;;) {
            MsiHandle record;
            if (MsiViewFetch(view.get(), record.put()) != ERROR_SUCCESS) break;
            names.push_back(RecordString(record.get(), 1));
        }
        MsiViewClose(view.get());
    }
    names.insert(names.end(), options.watched.begin(), options.watched.end());
    // Example: a log line "... Setting property INSTALLDIR = C:\x" adds "INSTALLDIR". A line where
    // " = " follows directly after the marker has an empty name and is skipped.
    static const std::string kSetting = "Setting property ";
    for (const std::string& line : logLines) {
        const size_t at = line.find(kSetting);
        if (at == std::string::npos) continue;
        const size_t start = at + kSetting.size();
        const size_t end = line.find(" = ", start);
        if (end != std::string::npos && end > start) names.push_back(line.substr(start, end - start));
    }
    // Sorted and deduplicated, so each name is read and printed once, in name order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// ---- messages ----

struct Message {
    UINT type;
    std::string text;
};

// State shared between main and Record through the context pointer. `session` is needed to format
// records, and `recording` limits capture to the export call.
struct Recorder {
    MSIHANDLE session = 0;
    bool recording = false;
    int answer = IDOK;
    std::vector<Message> messages;
};

// Called for every message kind in the UiSettings filter. While recording is off it returns 0,
// leaving the message to the installer. During the run it formats the record against the session
// and stores the type with its text. The top byte of `type` is the message kind; the lower bits
// carry button and icon flags, which the switch masks off.
int WINAPI Record(LPVOID context, UINT type, MSIHANDLE record) {
    auto* recorder = static_cast<Recorder*>(context);
    if (!recorder->recording) return 0;
    std::string text;
    if (record) {
        char empty[1] = "";
        DWORD size = 0;
        // Same length-first query as RecordString. If either call fails, the message is stored
        // with empty text.
        if (MsiFormatRecordA(recorder->session, record, empty, &size) == ERROR_MORE_DATA) {
            std::string buffer(size + 1, '\0');
            size = static_cast<DWORD>(buffer.size());
            if (MsiFormatRecordA(recorder->session, record, &buffer[0], &size) == ERROR_SUCCESS) text = buffer.c_str();
        }
    }
    recorder->messages.push_back({type, text});
    switch (type & 0xFF000000u) {
    case INSTALLMESSAGE_FATALEXIT:
    case INSTALLMESSAGE_ERROR:
    case INSTALLMESSAGE_WARNING:
    case INSTALLMESSAGE_USER:
        // Only these kinds ask for a button choice, so only they get `answer`.
        return recorder->answer;
    default:
        return 0;
    }
}

const char* KindName(UINT type) {
    switch (type & 0xFF000000u) {
    case INSTALLMESSAGE_FATALEXIT: return "fatal";
    case INSTALLMESSAGE_ERROR: return "error";
    case INSTALLMESSAGE_WARNING: return "warning";
    case INSTALLMESSAGE_USER: return "user";
    case INSTALLMESSAGE_INFO: return "info";
    case INSTALLMESSAGE_OUTOFDISKSPACE: return "outofdiskspace";
    case INSTALLMESSAGE_COMMONDATA: return "commondata";
    default: return "other";
    }
}

// Restores the installer's process-wide UI settings on every way out.
class UiSettings {
public:
    // MsiSetInternalUI returns the previous level, kept for the destructor. MsiSetExternalUIRecord
    // hands back the handler that was installed before. The object must exist before
    // MsiOpenPackage so that session messages reach Record.
    UiSettings(INSTALLUILEVEL level, Recorder* recorder) {
        previousLevel_ = MsiSetInternalUI(level, nullptr);
        const DWORD filter = INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                             INSTALLLOGMODE_USER | INSTALLLOGMODE_INFO | INSTALLLOGMODE_OUTOFDISKSPACE |
                             INSTALLLOGMODE_COMMONDATA;
        MsiSetExternalUIRecord(&Record, filter, recorder, &previousHandler_);
    }
    ~UiSettings() {
        // The previous filter is not kept, so the old handler is put back with filter 0.
        MsiSetExternalUIRecord(previousHandler_, 0, nullptr, nullptr);
        MsiSetInternalUI(previousLevel_, nullptr);
    }
    UiSettings(const UiSettings&) = delete;
    UiSettings& operator=(const UiSettings&) = delete;

private:
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_NOCHANGE;
    INSTALLUI_HANDLER_RECORD previousHandler_ = nullptr;
};

// ---- the install log ----

std::string InstallLogPath() {
    // kLogFileName under the directory Util_GetTempPath fills in. main reads only what is added to
    // this file during the export call.
    char directory[2048] = {};
    Util_GetTempPath(sizeof(directory), directory);
    return std::string(directory) + kLogFileName;
}

// Size of the file, 0 when it is not there.
std::streamoff FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened at the end (ate), so tellg returns the size.
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// Returns the lines after byte `offset`, each without a trailing carriage return.
std::vector<std::string> LinesFrom(const std::string& path, std::streamoff offset) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in) return lines;
    if (FileSize(path) < offset) offset = 0;  // replaced meanwhile: all of it is new
    in.seekg(offset);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string TempPackagePath() {
    char directory[MAX_PATH] = {};
    char file[MAX_PATH] = {};
    // With uUnique 0, GetTempFileName creates an empty, uniquely named file with the "kdr" prefix.
    // On failure it returns "", and GetLastError is left for main to print.
    if (!::GetTempPathA(MAX_PATH, directory) || !::GetTempFileNameA(directory, "kdr", 0, file)) return std::string();
    return file;
}

// Removes the package file when the run ends.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::DeleteFileA(path.c_str());
    }
};

void PrintUsage() {
    std::fprintf(stderr,
                 "usage: kdrrun [--prop NAME=VALUE] [--secret NAME=VALUE] [--data VALUE] [--error ID=TEXT]\n"
                 "              [--watch NAME] [--binary NAME=FILE] [--ui none|basic|reduced|full] [--answer N] [--file PATH]\n"
                 "              <dll> <export>\n");
}

}  // namespace

// Order matters. The DLL and export are resolved before any package exists, the UI handler is
// installed before the package opens, and the log size is taken right before the call, so only
// lines written during the export are collected.
int main(int argc, char** argv) {
    Options options;
    const std::string usageError = ParseArguments(options, argc, argv);
    if (!usageError.empty()) {
        std::fprintf(stderr, "kdrrun: %s\n", usageError.c_str());
        PrintUsage();
        return kUsageError;
    }
    const Printer print(options);

    Module module(::LoadLibraryA(options.dll.c_str()));
    if (!module) {
        std::fprintf(stderr, "kdrrun: cannot load %s (error %lu)\n", options.dll.c_str(), ::GetLastError());
        return kSetupError;
    }
    // The cast goes through void* to convert the FARPROC. The export must be __stdcall and take
    // one MSIHANDLE.
    const auto action = reinterpret_cast<CustomAction>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), options.exportName.c_str())));
    if (!action) {
        std::fprintf(stderr, "kdrrun: %s has no export %s\n", options.dll.c_str(), options.exportName.c_str());
        return kSetupError;
    }

    // Declared before `ui` and `session`, so it is destroyed after them and the file is deleted
    // last.
    TempFile package{TempPackagePath()};
    if (package.path.empty()) {
        std::fprintf(stderr, "kdrrun: no temporary file for the package (error %lu)\n", ::GetLastError());
        return kSetupError;
    }
    std::string failed;
    if (const UINT result = BuildPackage(package.path, options, failed)) {
        // `failed` can name a property or a binary file, so it is masked like any printed line.
        std::fprintf(stderr, "kdrrun: %s failed (error %u)\n", print.Mask(failed).c_str(), result);
        return kSetupError;
    }

    Recorder recorder;
    recorder.answer = options.answer;
    // Constructing it installs Record, and its destructor restores the old settings on each return
    // below.
    const UiSettings ui(options.uiLevel, &recorder);
    MsiHandle session;
    if (const UINT result = MsiOpenPackageA(package.path.c_str(), session.put())) {
        std::fprintf(stderr, "kdrrun: cannot open the package (error %u)\n", result);
        return kSetupError;
    }
    // Set only after the open, when the session exists to format records; until then `recording`
    // is false.
    recorder.session = session.get();
    // Set on the session rather than in the Property table, which is why WatchedNames adds it by
    // name.
    if (options.hasData) MsiSetPropertyA(session.get(), "CustomActionData", options.data.c_str());

    // The values before the run of every name that can be watched now; names
    // found in the log afterwards were unset before (the package has no row
    // for them and they were not given).
    std::map<std::string, std::string> before;
    // Called with no log lines: only package rows, CustomActionData and --watch names get a value
    // from before the run.
    for (const std::string& name : WatchedNames(session.get(), options, {}))
        before[name] = Property(session.get(), name);
    const std::string logPath = InstallLogPath();
    const std::streamoff logStart = FileSize(logPath);

    // Recording is on only around the call, so messages from opening the package are not captured.
    recorder.recording = true;
    const UINT result = action(session.get());
    recorder.recording = false;

    const std::vector<std::string> logLines = LinesFrom(logPath, logStart);

    print.Line("result: " + std::to_string(result));
    print.Line("properties set:");
    // This list also has the names found in the log. A name without a stored value counts as
    // changed only if it is now non-empty. Examples: "a" before and "a" after is skipped; a new
    // name with "" is skipped; "a" before and "" after prints "NAME=".
    for (const std::string& name : WatchedNames(session.get(), options, logLines)) {
        const std::string value = Property(session.get(), name);
        const auto old = before.find(name);
        if (old == before.end() ? value.empty() : old->second == value) continue;
        // A secret's value is hidden by name because its new value may differ from the one given,
        // which Mask would not catch.
        print.Line("  " + name + "=" + (print.IsSecret(name) ? std::string("***") : value));
    }
    print.Line("messages:");
    for (const Message& message : recorder.messages) {
        char type[16];
        // The full type, flag bits included, as eight hex digits.
        std::snprintf(type, sizeof(type), "0x%08X", message.type);
        print.Line(std::string("  ") + KindName(message.type) + " " + type + ": " + message.text);
    }
    print.Line("log: " + logPath);
    for (const std::string& line : logLines) print.Line("  " + line);
    std::fflush(stdout);
    // The export's UINT result becomes the process exit code.
    return static_cast<int>(result);
}
