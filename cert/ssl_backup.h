// Backup and restore of the server's SSL files "rui.crt", "rui.key" and
// "rui.pfx" (in the SSL data directory).
//
// Two kinds of backup:
//   - temporary, across an upgrade: OVBackupSSLKeys copies the files into the
//     tool directory (<TEMP_DIR>\ofw\) as rui.<ext>.<stamp> and records the
//     stamp in SSL_BACKUP_TIME; OVRestoreSSLKeys copies them back wherever a
//     file is missing. Neither ever fails the installation (result 0).
//   - permanent, before new keys replace old ones: BackupSSLFiles moves the
//     files into <install dir>\SSL.old<yyyymmddhhmm>\ (see
//     SslDatedFolderName); certificate generation (ssl_keys.h) calls it.
//
// Every routine works through the files in the order crt, key, pfx and logs
// each failure as one install-log line, going on with the next file.
#pragma once

#include "frame/frame.h"

#include <windows.h>
#include <msi.h>

#include <cstdint>
#include <string>

inline constexpr const char kSslFileBaseName[] = "rui";
inline constexpr const char* const kSslFileExtensions[] = {"crt", "key", "pfx"};
// The prefix of the permanent backup folders in the install directory.
inline constexpr const char kSslBackupFolderPrefix[] = "SSL.old";

// The SSL_BACKUP_TIME stamp of a calendar time: its low 32 bits in lower-case
// hexadecimal without leading zeros ("65a1b2c3").
std::string SslBackupStamp(std::int64_t secondsSince1970);

// The permanent backup folder of a local time, with a trailing backslash:
// <installPath>\SSL.old<yyyymmddhhmm>\. `attempt` 1 gives that name; a
// later attempt n gives <installPath>\SSL.old<yyyymmddhhmm>-<n>\, used when
// the minute's folder already holds SSL files of an earlier backup.
std::string SslDatedFolderName(const std::string& installPath, const SYSTEMTIME& localTime, int attempt);

// Moves the three files from `sslKeyDir` (ending with a backslash) into a new
// dated folder under `installPath`. True when no file is left behind: each
// file that was there has been moved (missing files are logged and skipped).
bool BackupSSLFiles(const std::string& sslKeyDir, const std::string& installPath);

KDR_CUSTOM_ACTION OVBackupSSLKeys(MSIHANDLE session);
KDR_CUSTOM_ACTION OVRestoreSSLKeys(MSIHANDLE session);
