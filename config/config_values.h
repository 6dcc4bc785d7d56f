// The configuration values file as the setup's actions use it: in the tool
// directory "<TEMP_DIR>\ofw", loaded whole into a manager, changed, saved.
#pragma once

#include "config/config_info_file.h"

#include <memory>
#include <string>

// <tempDir>\ofw\configvalues.txt
std::string Config_ToolValuesPath(const std::string& tempDir);

// Creates and loads a manager on `path`; null (logged) when that fails.
std::unique_ptr<ConfigInfoFileManager> Config_LoadValues(const std::wstring& path);

// Stores `cipherText` as "db_password" in <tempDir>\ofw\configvalues.txt;
// false (without a message) when that file does not exist.
bool WriteEncryptedPasswordToConfig(const std::wstring& cipherText, const std::wstring& tempDir);
