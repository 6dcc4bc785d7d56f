// Access to the running install session: properties, CustomActionData,
// Error/UIText tables, combo boxes, target paths, Binary streams, messages
// and message boxes. Every function logs what it does to the install log.
#pragma once

#include "util/handles.h"
#include "util/text.h"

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

// The CustomActionData of a deferred action; an empty one is logged as an
// error ("ERROR: Failed to retrieve CustomActionData"). Pass logValue = false
// when the data carry a password.
std::string MsiUtil_GetCustomActionData(MSIHANDLE session, bool logValue);

// Package tables.
std::string MsiUtil_GetErrorMessage(MSIHANDLE session, int id);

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
