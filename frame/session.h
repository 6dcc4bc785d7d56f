// Access to the running install session: properties, CustomActionData,
// Error/UIText tables, combo boxes, target paths, Binary streams, messages
// and message boxes. Every function logs what it does to the install log.
#pragma once

#include "util/handles.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstddef>
#include <string>
#include <vector>

// Messages posted to the installer (formatted by it from the Error table).
int MsiUtil_ProcessMessage(MSIHANDLE session, INSTALLMESSAGE messageType, int id);
int MsiUtil_PostError(MSIHANDLE session, int id);
int MsiUtil_PostWarning(MSIHANDLE session, UINT buttonsAndIcon, int id);

// Properties. Pass logValue = false for every value that carries a password.
std::string MsiUtil_GetPropertyString(MSIHANDLE session, const std::string& name, bool logValue);
std::wstring MsiUtil_GetPropertyStringW(MSIHANDLE session, const std::wstring& name, bool logValue);
int MsiUtil_GetPropertyInt(MSIHANDLE session, const std::string& name);
bool MsiUtil_SetProperty(MSIHANDLE session, const std::string& name, const std::string& value);
bool MsiUtil_IsPropertyStringNonASCII(MSIHANDLE session, const std::wstring& name, bool logValue);
bool IsStringNonASCII(const std::wstring& text);

// Next field of `data` up to `delimiter`, starting at `position` (in/out, starts at 0).
std::string Util_Tokenize(const std::string& data, char delimiter, size_t& position);

// Splits `data` whose field number `leading` is a secret the user typed, which
// may itself hold the delimiter: the fields before it are taken from the left,
// the `trailing` fields after it from the right, and the secret is all that
// lies between. Data without enough delimiters is split from the left,
// missing fields being empty. Always gives leading + 1 + trailing fields.
std::vector<std::string> Util_SplitAroundSecret(const std::string& data, char delimiter, size_t leading,
                                                size_t trailing);

// Package tables.
std::string MsiUtil_GetErrorMessage(MSIHANDLE session, int id);

// A value for one conversion of an Error-table text: a text fills "%s", a
// number "%d", "%i", "%u", "%o", "%x" or "%X".
struct ErrorTextArgument {
    ErrorTextArgument(const std::string& value) : isText(true), text(value) {}
    ErrorTextArgument(const char* value) : isText(true), text(value != nullptr ? value : "") {}
    ErrorTextArgument(unsigned long value) : number(value) {}
    ErrorTextArgument(int value) : number(static_cast<unsigned long>(value)) {}
    ErrorTextArgument(unsigned value) : number(value) {}
    bool isText = false;
    std::string text;
    unsigned long number = 0;
};

// An Error-table text comes from the package and is never used as a format of
// its own: each conversion (flags, width and precision kept) takes the next
// unused argument when that argument is of its kind, "%%" is a percent sign,
// and any other conversion stays as written. The text can thus never read
// arguments that were not passed.
std::string MsiUtil_FillErrorText(const std::string& format, const std::vector<ErrorTextArgument>& arguments);
// The Error-table text of `id` filled with `arguments`.
std::string MsiUtil_FormatErrorMessage(MSIHANDLE session, int id, const std::vector<ErrorTextArgument>& arguments);
MsiHandle MsiUtil_RunQuery(MSIHANDLE session, const std::string& query);
std::string MsiUtil_GetTextString(MSIHANDLE session, const std::string& query, unsigned field);
std::string MsiUtil_GetUIText(MSIHANDLE session, const std::string& key);
bool MsiUtil_PopulateComboBox(MSIHANDLE session, const std::string& property,
                              const std::vector<std::string>& values,
                              const std::vector<std::string>& texts);
bool MsiUtil_SetTargetPath(MSIHANDLE session, const std::string& directory, const std::string& path);
UINT MsiUtil_StreamBinaryToFile(MSIHANDLE session, const std::string& name, const std::string& filePath);
UINT MsiUtil_ExtractBinaryToDir(MSIHANDLE session, const std::string& name, const std::string& directory);

// User interface.
void MsiUtil_HideCancelButton(MSIHANDLE session);
int MsiUtil_MessageBox(MSIHANDLE session, UINT style, int id, int defaultAnswer);
int MsiUtil_MessageBoxText(MSIHANDLE session, UINT style, const std::string& text, int defaultAnswer);
HWND Util_GetInstallerWindow();

// Product registry key holding the saved installer window caption ("Wnd").
inline constexpr const char kProductRootKey[] = "SOFTWARE\\Olvane, Inc.";
inline constexpr const char kProductKey[] = "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward";
