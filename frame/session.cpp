/*
 * Wraps the Windows Installer calls that the custom actions share: posting messages, reading and
 * writing properties, reading the package tables, filling ComboBox rows, extracting Binary-table
 * streams, and message boxes over the installer window. Strings come back in two calls, where an
 * empty buffer first gives the length and a buffer one longer then takes the value. Table reads go
 * through FetchFirstRecord and keep only the first row, and caller-supplied keys travel as "?"
 * parameters. Message boxes appear only at full UI level; otherwise the caller's default answer is
 * returned.
 */
#include "frame/session.h"

#include "util/file.h"
#include "util/log.h"
#include "util/product.h"
#include "util/registry.h"
#include "util/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// Title of the installer's main window when no caption was saved.
constexpr const char kInstallerWindowClass[] = "MsiDialogCloseClass";
// The window title searched for when no caption was saved: the product name.
constexpr const char* kInstallerWindowTitle = kProductName;

// Field `field` of `record` as text: an empty first read tells the size.
// Returns the installer's result; `text` holds the value on 0.
UINT ReadRecordString(MSIHANDLE record, unsigned field, std::string& text) {
    char empty[1] = "";
    DWORD size = 0;
    // A first result of ERROR_SUCCESS is taken as an empty value.
    UINT result = ::MsiRecordGetStringA(record, field, empty, &size);
    if (result == ERROR_MORE_DATA) {
        // The extra element holds the terminating zero that `size` does not count: the value "abc"
        // reports 3 and is read into 4 characters.
        std::string buffer(static_cast<size_t>(size) + 1, '\0');
        size = static_cast<DWORD>(buffer.size());
        result = ::MsiRecordGetStringA(record, field, &buffer[0], &size);
        if (result == ERROR_SUCCESS) text.assign(buffer.c_str());
    } else if (result == ERROR_SUCCESS) {
        text.clear();
    }
    return result;
}

// Described turns an invalid handle and a bad query into sentences in the log; Plain logs only the
// number.
enum class OpenViewMessages { Plain, Described };

// Runs `query` (with the parameters of `params`, may be 0) on the active
// database and returns its first record; the database and the view are
// closed on every path.
MsiHandle FetchFirstRecord(MSIHANDLE session, const char* query, MSIHANDLE params, OpenViewMessages messages) {
    MsiHandle database(::MsiGetActiveDatabase(session));
    if (!database) {
        Log("Failed to get active database.");
        return MsiHandle();
    }
    MsiHandle view;
    UINT result = ::MsiDatabaseOpenViewA(database.get(), query, view.put());
    if (result != ERROR_SUCCESS) {
        if (messages == OpenViewMessages::Described && result == ERROR_INVALID_HANDLE)
            Log("Failed to open database view: An invalid or inactive handle was supplied.");
        else if (messages == OpenViewMessages::Described && result == ERROR_BAD_QUERY_SYNTAX)
            Log("Failed to open database view: An invalid SQL query string was passed to the function.");
        else
            Log("Failed to open database view: %i", static_cast<int>(result));
        return MsiHandle();
    }
    result = ::MsiViewExecute(view.get(), params);
    if (result != ERROR_SUCCESS) {
        Log("Failed to execute view: %i", static_cast<int>(result));
        return MsiHandle();
    }
    MsiHandle record;
    // Only the first row is fetched, and further rows are ignored. A query that matches nothing
    // fails here and returns an empty handle, like any other failure.
    result = ::MsiViewFetch(view.get(), record.put());
    if (result != ERROR_SUCCESS) {
        Log("Failed to fetch view: %i", static_cast<int>(result));
        return MsiHandle();
    }
    ::MsiViewClose(view.get());
    return record;
}

// An empty result stands both for a failed read and for an empty field, and every failure is
// logged.
std::string TextOfRecord(MsiHandle record, unsigned field) {
    if (!record) return std::string();
    std::string text;
    const UINT result = ReadRecordString(record.get(), field, text);
    switch (result) {
    case ERROR_SUCCESS:
        Log("MsiUtil_GetTextString successful.");
        return text;
    case ERROR_INVALID_HANDLE:
        Log("Failed to get string: an invalid or inactive handle was supplied.");
        break;
    case ERROR_INVALID_PARAMETER:
        Log("Failed to get string: an invalid parameter was supplied.");
        break;
    default:
        Log("Failed to get string: %i", static_cast<int>(result));
        break;
    }
    return std::string();
}

// A record whose string fields are the parameters of a query's "?" markers.
MsiHandle QueryParameters(const std::string& first) {
    // The key goes into field 1, the field that the first "?" of the query reads.
    MsiHandle params(::MsiCreateRecord(1));
    if (params) ::MsiRecordSetStringA(params.get(), 1, first.c_str());
    return params;
}

// Deletes every ComboBox row of `property`, the temporary rows of an earlier
// fill included. The keys are read first and each row is then deleted by its
// own key (one statement, executed once per row), so no statement deletes
// rows from under a view that walks them: the installer here deletes the
// wrong rows when one DELETE matches several.
// The property is a query parameter, never part of the query.
void RemoveComboBoxRows(MSIHANDLE database, const std::string& property) {
    std::vector<int> orders;
    {
        MsiHandle params = QueryParameters(property);
        MsiHandle view;
        UINT result =
            ::MsiDatabaseOpenViewA(database, "SELECT `Order` FROM `ComboBox` WHERE `Property`=?", view.put());
        if (result == ERROR_SUCCESS) result = ::MsiViewExecute(view.get(), params.get());
        if (result != ERROR_SUCCESS) {
            Log("Failed to read the earlier rows of the combo box for property %s: %u", property.c_str(),
                static_cast<unsigned>(result));
            return;
        }
        MsiHandle record;
        // Only the Order column is kept, since the property is already known.
        while (::MsiViewFetch(view.get(), record.put()) == ERROR_SUCCESS)
            orders.push_back(::MsiRecordGetInteger(record.get(), 1));
        ::MsiViewClose(view.get());
    }
    // With no earlier rows, no DELETE view is opened.
    if (orders.empty()) return;
    MsiHandle view;
    // The DELETE view is opened once. If that fails, `result` starts as the open error for every
    // row, so each row is logged and none is executed.
    const UINT opened =
        ::MsiDatabaseOpenViewA(database, "DELETE FROM `ComboBox` WHERE `Property`=? AND `Order`=?", view.put());
    for (const int order : orders) {
        MsiHandle params(::MsiCreateRecord(2));
        UINT result = opened;
        // A record that cannot be filled counts as ERROR_FUNCTION_FAILED, and its row is kept.
        if (result == ERROR_SUCCESS &&
            !(params && ::MsiRecordSetStringA(params.get(), 1, property.c_str()) == ERROR_SUCCESS &&
              ::MsiRecordSetInteger(params.get(), 2, order) == ERROR_SUCCESS))
            result = ERROR_FUNCTION_FAILED;
        if (result == ERROR_SUCCESS) result = ::MsiViewExecute(view.get(), params.get());
        if (result != ERROR_SUCCESS)
            Log("Failed to remove row %d of the combo box for property %s: %u", order, property.c_str(),
                static_cast<unsigned>(result));
        // A view must be closed before it can be executed again with the next row's parameters.
        if (view) ::MsiViewClose(view.get());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages posted to the installer

int MsiUtil_ProcessMessage(MSIHANDLE session, INSTALLMESSAGE messageType, int id) {
    // Field 0 stays empty, so the installer uses the Error-table text whose id is in field 1.
    MsiHandle record(::MsiCreateRecord(1));
    ::MsiRecordSetInteger(record.get(), 1, id);
    // The result is the button that was pressed, 0 when nothing was done, and -1 on failure.
    const int result = ::MsiProcessMessage(session, messageType, record.get());
    Log("MsiProcessMessage returned: %i", result);
    return result;
}

int MsiUtil_PostError(MSIHANDLE session, int id) {
    Log("Posting error message %i", id);
    // The error type is combined with the OK button and the warning icon in a single message type.
    return MsiUtil_ProcessMessage(session, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING),
                                  id);
}

int MsiUtil_PostWarning(MSIHANDLE session, UINT buttonsAndIcon, int id) {
    Log("Posting warning message %i", id);
    return MsiUtil_ProcessMessage(session, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_WARNING | buttonsAndIcon), id);
}

// ---------------------------------------------------------------------------
// Properties

std::string MsiUtil_GetPropertyString(MSIHANDLE session, const std::string& name, bool logValue) {
    char empty[1] = "";
    DWORD size = 0;
    // ERROR_SUCCESS on this first call means an empty value, so `value` stays "".
    const UINT first = ::MsiGetPropertyA(session, name.c_str(), empty, &size);
    std::string value;
    if (first == ERROR_MORE_DATA) {
        std::string buffer(static_cast<size_t>(size) + 1, '\0');
        size = static_cast<DWORD>(buffer.size());
        if (::MsiGetPropertyA(session, name.c_str(), &buffer[0], &size) != ERROR_SUCCESS) {
            Log("Failed to get property %s", name.c_str());
            return std::string();
        }
        value.assign(buffer.c_str());
    } else if (first != ERROR_SUCCESS) {
        Log("MsiGetProperty failed for property %s", name.c_str());
        return std::string();
    }
    // With `logValue` false, the value never reaches the log.
    if (logValue) Log("Getting Property %s = %s", name.c_str(), value.c_str());
    return value;
}

std::wstring MsiUtil_GetPropertyStringW(MSIHANDLE session, const std::wstring& name, bool logValue) {
    static const char kFunction[] = "MsiUtil_GetPropertyStringW";
    Log("%s::Property: %s", kFunction, Util_WideToAnsi(name).c_str());
    if (name.empty()) return std::wstring();

    wchar_t empty[1] = L"";
    DWORD size = 0;
    std::wstring value;
    // Any first result other than ERROR_MORE_DATA, failures included, gives an empty value with no
    // log line.
    if (::MsiGetPropertyW(session, name.c_str(), empty, &size) == ERROR_MORE_DATA) {
        std::wstring buffer(static_cast<size_t>(size) + 1, L'\0');
        size = static_cast<DWORD>(buffer.size());
        const UINT result = ::MsiGetPropertyW(session, name.c_str(), &buffer[0], &size);
        if (result == ERROR_SUCCESS)
            value.assign(buffer.c_str());
        else
            Log("%s::Get property failed Res: %ld", kFunction, static_cast<long>(result));
    }
    if (logValue)
        Log("%s::done [%s]=%s Len: %ld", kFunction, Util_WideToAnsi(name).c_str(), Util_WideToAnsi(value).c_str(),
            static_cast<long>(value.size()));
    return value;
}

int MsiUtil_GetPropertyInt(MSIHANDLE session, const std::string& name) {
    const std::string value = MsiUtil_GetPropertyString(session, name, true);
    if (value.empty()) return 0;
    // Parsed in base 10: "5" gives 5, "12x" gives 12, and "abc" gives 0, the same as a missing
    // property.
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

bool MsiUtil_SetProperty(MSIHANDLE session, const std::string& name, const std::string& value) {
    Log("Setting property %s = %s", name.c_str(), value.c_str());
    const UINT result = ::MsiSetPropertyA(session, name.c_str(), value.c_str());
    if (result != ERROR_SUCCESS) {
        Log("Failed to set property: %d", static_cast<int>(result));
        return false;
    }
    return true;
}

bool MsiUtil_IsPropertyStringNonASCII(MSIHANDLE session, const std::wstring& name, bool logValue) {
    static const char kFunction[] = "MsiUtil_IsPropertyStringNonASCII";
    Log("%s::Property: %s", kFunction, Util_WideToAnsi(name).c_str());
    const std::wstring value = MsiUtil_GetPropertyStringW(session, name, logValue);
    // An empty value returns false without scanning.
    const bool nonAscii = !value.empty() && IsStringNonASCII(value);
    Log("%s::done Res: %ld", kFunction, static_cast<long>(nonAscii));
    return nonAscii;
}

bool IsStringNonASCII(const std::wstring& text) {
    static const char kFunction[] = "IsStringNonASCII";
    Log("%s", kFunction);
    bool nonAscii = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Stops at the first UTF-16 unit of 0x80 or above, surrogates included: for L"Café" it
        // logs index 3 and 0xE9.
        const unsigned unit = static_cast<unsigned>(text[i]);
        if (unit >= 0x80) {
            Log("%s::non-ASCII character Value[%ld]=0x%X", kFunction, static_cast<long>(i), unit);
            nonAscii = true;
            break;
        }
    }
    Log("%s::done Res: %ld", kFunction, static_cast<long>(nonAscii));
    return nonAscii;
}

std::string MsiUtil_GetCustomActionData(MSIHANDLE session, bool logValue) {
    // A missing property and an empty one are logged alike as an error.
    std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", logValue);
    if (data.empty()) Log("ERROR: Failed to retrieve CustomActionData");
    return data;
}

// ---------------------------------------------------------------------------
// Package tables

std::string MsiUtil_GetErrorMessage(MSIHANDLE session, int id) {
    char query[128];
    // The id enters the query only as a formatted integer, which 128 bytes always hold.
    std::snprintf(query, sizeof(query), "SELECT `Error`, `Message` FROM `Error` WHERE `Error`=%d", id);
    MsiHandle record = FetchFirstRecord(session, query, 0, OpenViewMessages::Plain);
    if (!record) return std::string();
    std::string text;
    // Field 2 is the Message column; a missing row has already given "".
    const UINT result = ReadRecordString(record.get(), 2, text);
    if (result != ERROR_SUCCESS) {
        Log("Failed to get error message string: %i", static_cast<int>(result));
        return std::string();
    }
    return text;
}

std::string MsiUtil_FormatErrorMessage(MSIHANDLE session, int id, const std::vector<ErrorTextArgument>& arguments) {
    // A missing Error-table row gives an empty template to fill.
    return MsiUtil_FillErrorText(MsiUtil_GetErrorMessage(session, id), arguments);
}

MsiHandle MsiUtil_RunQuery(MSIHANDLE session, const std::string& query) {
    // The query text is run as given; only MsiUtil_GetUIText passes its key as a parameter.
    return FetchFirstRecord(session, query.c_str(), 0, OpenViewMessages::Described);
}

std::string MsiUtil_GetTextString(MSIHANDLE session, const std::string& query, unsigned field) {
    return TextOfRecord(MsiUtil_RunQuery(session, query), field);
}

std::string MsiUtil_GetUIText(MSIHANDLE session, const std::string& key) {
    // The key is passed as a query parameter, so no key can change the query.
    MsiHandle params = QueryParameters(key);
    // Field 2 of a UIText row is its Text column.
    return TextOfRecord(FetchFirstRecord(session, "SELECT * FROM `UIText` WHERE `Key`=?", params.get(),
                                         OpenViewMessages::Described),
                        2);
}

bool MsiUtil_PopulateComboBox(MSIHANDLE session, const std::string& property,
                              const std::vector<std::string>& values, const std::vector<std::string>& texts) {
    Log("--- func: %s()", "MsiUtil_PopulateComboBox");
    MsiHandle database(::MsiGetActiveDatabase(session));
    if (!database) {
        Log("MsiGetActiveDatabase error.");
        return false;
    }

    // A refreshed list replaces the rows of an earlier run instead of adding
    // to them, so the numbering starts at 1 again.
    RemoveComboBoxRows(database.get(), property);

    // One view takes every row: it is opened and executed with the first item.
    MsiHandle view;
    bool executed = false;
    MsiHandle record;
    int order = 1;
    // Values and texts are paired up to the length of the shorter list, so the extra items of the
    // longer list are dropped.
    for (size_t i = 0; i < values.size() && i < texts.size(); ++i) {
        if (!view) {
            // The view is opened only for a first item, so empty lists just remove the earlier
            // rows and commit.
            if (::MsiDatabaseOpenViewA(database.get(), "SELECT * FROM ComboBox", view.put()) != ERROR_SUCCESS) {
                Log("MsiDatabaseOpenView error");
                return false;
            }
            // A view takes modifications only once it has been executed.
            executed = ::MsiViewExecute(view.get(), 0) == ERROR_SUCCESS;
        }
        record.reset(::MsiCreateRecord(4));
        if (!record) {
            Log("MsiCreateRecord error.");
            return false;
        }
        // The fields follow the ComboBox columns Property, Order, Value and Text. `order` advances
        // once field 2 is set, so a record that fails after that leaves a gap in the numbering.
        const bool filled = ::MsiRecordSetStringA(record.get(), 1, property.c_str()) == ERROR_SUCCESS &&
                            ::MsiRecordSetInteger(record.get(), 2, order++) == ERROR_SUCCESS &&
                            ::MsiRecordSetStringA(record.get(), 3, values[i].c_str()) == ERROR_SUCCESS &&
                            ::MsiRecordSetStringA(record.get(), 4, texts[i].c_str()) == ERROR_SUCCESS;
        if (!filled) {
            Log("MsiRecordSetString/MsiRecordSetInteger error");
            continue;
        }
        // Temporary rows exist only for this session and are never saved in the package, which is
        // why an earlier fill's rows are removed first.
        if (!executed || ::MsiViewModify(view.get(), MSIMODIFY_INSERT_TEMPORARY, record.get()) != ERROR_SUCCESS) {
            Log("MsiViewExecute error");
        }
    }
    if (view) ::MsiViewClose(view.get());
    if (::MsiDatabaseCommit(database.get()) != ERROR_SUCCESS) Log("MsiDatabaseCommit error");
    // Failed inserts and a failed commit are only logged: false comes only from a missing
    // database, a failed view open or a failed record creation.
    return true;
}

bool MsiUtil_SetTargetPath(MSIHANDLE session, const std::string& directory, const std::string& path) {
    Log("--- func: %s()", "MsiUtil_SetTargetPath");
    std::string target = path;
    // "C:\App" becomes "C:\App\", and an empty path becomes "\".
    if (target.empty() || target.back() != '\\') target += '\\';
    const UINT result = ::MsiSetTargetPathA(session, directory.c_str(), target.c_str());
    switch (result) {
    case ERROR_SUCCESS:
        return true;
    case ERROR_INVALID_HANDLE:
        Log("An invalid or inactive handle was supplied.");
        break;
    case ERROR_INVALID_PARAMETER:
        Log("An invalid parameter was passed to the function.");
        break;
    case ERROR_DIRECTORY:
        Log("The directory specified was not found in the Directory table.");
        break;
    default:
        Log("Unknow error.");
        break;
    }
    return false;
}

UINT MsiUtil_StreamBinaryToFile(MSIHANDLE session, const std::string& name, const std::string& filePath) {
    Log("Attempting to stream %s from binary table to '%s'", name.c_str(), filePath.c_str());
    MsiHandle database(::MsiGetActiveDatabase(session));
    if (!database) {
        Log("MsiGetActiveDatabase failed");
        return ERROR_FUNCTION_FAILED;
    }
    // The name is passed as a query parameter, so no name can change the query.
    MsiHandle params = QueryParameters(name);
    MsiHandle view;
    UINT result = ::MsiDatabaseOpenViewA(database.get(), "SELECT * FROM Binary WHERE Name=?", view.put());
    if (result != ERROR_SUCCESS) {
        Log("MsiDatabaseOpenView failed: %d", static_cast<int>(result));
        return ERROR_FUNCTION_FAILED;
    }
    result = ::MsiViewExecute(view.get(), params.get());
    if (result != ERROR_SUCCESS) {
        Log("MsiViewExecute failed: %d", static_cast<int>(result));
        return ERROR_FUNCTION_FAILED;
    }
    MsiHandle record;
    if (::MsiViewFetch(view.get(), record.put()) != ERROR_SUCCESS) {
        Log("Failed to find %s in binary table", name.c_str());
        return ERROR_FUNCTION_FAILED;
    }

    Util_CreateDirectory(filePath);
    bool written = false;
    // CREATE_ALWAYS truncates any existing file, and share mode 0 keeps other opens out while it
    // is written.
    UniqueHandle file(::CreateFileA(filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Log("Failed to create file %s.  Code: %d", filePath.c_str(), static_cast<int>(::GetLastError()));
    } else {
        // Reads of 64 KB: inside the installer each read of a custom action's
        // record may be a call into the installer's own process, so reads of
        // a kilobyte would cost one such call per kilobyte. What was read
        // goes to the file in pieces of up to kWriteBuffer bytes.
        constexpr DWORD kChunk = 64 * 1024;
        constexpr DWORD kWriteBuffer = 4 * kChunk;
        std::vector<char> pending(kWriteBuffer);
        DWORD filled = 0;
        // The pending bytes are dropped even when the write fails, so `filled` is always 0
        // afterwards.
        const auto flush = [&]() {
            DWORD done = 0;
            const bool ok = ::WriteFile(file.get(), pending.data(), filled, &done, nullptr) && done == filled;
            if (!ok) Log("Write operation failed: %d", static_cast<int>(::GetLastError()));
            filled = 0;
            return ok;
        };
        // The request starts at 64 KB and then shrinks to each read's size. A stream of 100000
        // bytes reads 65536 and then 34464, the next read gives 0, and the 100000 pending bytes
        // are written in one flush.
        DWORD request = kChunk;
        unsigned long long total = 0;
        written = true;
        for (;;) {
            // The buffer is flushed once the free space is smaller than the next request: four 64
            // KB reads fill it, and the fifth flushes first.
            if (kWriteBuffer - filled < request && !flush()) {
                written = false;
                break;
            }
            DWORD got = request;
            if (::MsiRecordReadStream(record.get(), 2, pending.data() + filled, &got) != ERROR_SUCCESS) {
                // What was read before still reaches the file.
                if (filled == 0 || flush()) Log("Failed to read %s from binary table", name.c_str());
                written = false;
                break;
            }
            if (got == 0) {
                // The end of the stream flushes what is left; an empty stream leaves an empty file
                // and succeeds.
                written = filled == 0 || flush();
                break;
            }
            filled += got;
            total += got;
            request = got;
        }
        if (written) Log("Successfully wrote %d bytes to file %s", static_cast<int>(total), filePath.c_str());
    }

    // The handles are taken out of their wrappers and closed here, so each failure to close is
    // logged.
    file.reset();
    if (::MsiCloseHandle(record.release()) != ERROR_SUCCESS) Log("Failed to close binary record handle");
    if (::MsiCloseHandle(database.release()) != ERROR_SUCCESS) Log("Failed to close database handle");
    if (::MsiViewClose(view.get()) != ERROR_SUCCESS) Log("Failed to close binary view handle");
    // A file that could not be written whole is a failed extraction.
    return written ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

UINT MsiUtil_ExtractBinaryToDir(MSIHANDLE session, const std::string& name, const std::string& directory) {
    // An empty name or directory fails without reading the table. The file is named after the
    // Binary row inside `directory`.
    if (directory.empty() || name.empty()) return ERROR_FUNCTION_FAILED;
    return MsiUtil_StreamBinaryToFile(session, name, AppendPath(directory, name));
}

// ---------------------------------------------------------------------------
// User interface

void MsiUtil_HideCancelButton(MSIHANDLE session) {
    // Field 0 stays empty; the existing comments give the meanings of fields 1 and 2. The result
    // of MsiProcessMessage is not checked.
    MsiHandle record(::MsiCreateRecord(3));
    ::MsiRecordSetStringA(record.get(), 0, "");
    ::MsiRecordSetInteger(record.get(), 1, 2);  // the Cancel button
    ::MsiRecordSetInteger(record.get(), 2, 0);  // hidden
    ::MsiProcessMessage(session, INSTALLMESSAGE_COMMONDATA, record.get());
}

namespace {

// UILevel 5 is full UI. A missing property reads as 0, so no box is shown.
bool IsFullUI(MSIHANDLE session) { return MsiUtil_GetPropertyInt(session, "UILevel") == INSTALLUILEVEL_FULL; }

int ShowBox(MSIHANDLE session, UINT style, const std::string& text) {
    const std::string caption = MsiUtil_GetPropertyString(session, "ProductName", true);
    // The box is owned by the installer window, or by no window when none is found.
    return ::MessageBoxA(Util_GetInstallerWindow(), text.c_str(), caption.c_str(), style);
}

}  // namespace

int MsiUtil_MessageBox(MSIHANDLE session, UINT style, int id, int defaultAnswer) {
    MsiHandle record(::MsiCreateRecord(1));
    // Below full UI the default answer returns before the Error table is read.
    if (!IsFullUI(session)) return defaultAnswer;

    const std::string templ = MsiUtil_GetErrorMessage(session, id);
    ::MsiRecordSetStringA(record.get(), 0, templ.c_str());
    std::string text = templ;
    char empty[1] = "";
    DWORD size = 0;
    UINT result = ::MsiFormatRecordA(session, record.get(), empty, &size);
    if (result == ERROR_MORE_DATA) {
        std::string buffer(static_cast<size_t>(size) + 1, '\0');
        size = static_cast<DWORD>(buffer.size());
        result = ::MsiFormatRecordA(session, record.get(), &buffer[0], &size);
        if (result == ERROR_SUCCESS) text.assign(buffer.c_str());
    } else if (result == ERROR_SUCCESS) {
        text.clear();
    }
    // When formatting fails, `text` keeps the raw template, and the box still shows it.
    if (result != ERROR_SUCCESS) Log("MsiFormatRecord() returned error <%i>", static_cast<int>(result));
    return ShowBox(session, style, text);
}

int MsiUtil_MessageBoxText(MSIHANDLE session, UINT style, const std::string& text, int defaultAnswer) {
    if (!IsFullUI(session)) return defaultAnswer;
    return ShowBox(session, style, text);
}

// Tries four searches in turn: the caption saved in the "Wnd" value, then the installer class with
// the product title, then any window with that title, then any window of the class.
HWND Util_GetInstallerWindow() {
    char saved[260] = {};
    if (Util_GetRegString(HKEY_LOCAL_MACHINE, kProductRootKey, "Wnd", saved, sizeof(saved), false)) {
        if (HWND window = ::FindWindowA(kInstallerWindowClass, saved)) return window;
    }
    if (HWND window = ::FindWindowA(kInstallerWindowClass, kInstallerWindowTitle)) return window;
    if (HWND window = ::FindWindowA(nullptr, kInstallerWindowTitle)) return window;

    HWND window = ::FindWindowA(kInstallerWindowClass, nullptr);
    if (window == nullptr) {
        Log("Failed to find installer window");
        return nullptr;
    }
    char title[128] = {};
    ::SetLastError(ERROR_SUCCESS);
    if (::GetWindowTextA(window, title, sizeof(title)) == 0 && ::GetLastError() != ERROR_SUCCESS)
        Log("Failed to get window text: %u", static_cast<unsigned>(::GetLastError()));
    else
        Log("Attaching to window with title \"%s\"", title);
    return window;
}
