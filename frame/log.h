// The install log: one plain-text file shared by every custom action of an
// installation, in the directory pinned by the per-user "InstRTPaths" key.
#pragma once

#include <windows.h>

#include <cstdarg>

#if defined(__GNUC__)
#define KDR_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define KDR_PRINTF(fmt, first)
#endif

// Every export passes this banner; it starts every line of the log.
inline constexpr const char kBuildBanner[] = "Olvane Fleetward-build-20504374";

// Per-user volatile key (directly under HKEY_CURRENT_USER) that pins the log directory.
inline constexpr const char kInstRTPathsKey[] = "Olvane, Inc.\\OFW\\InstRTPaths";
inline constexpr const char kLogFileName[] = "ovinst.log";
inline constexpr const char kFallbackLogFileName[] = "ovinstutil.log";

// Longest composed line (banner, time and message) that is written.
inline constexpr size_t kMaxLogLine = 2047;

void Log_Begin(const char* banner);
void Log_End();
void Log(const char* format, ...) KDR_PRINTF(1, 2);
void Log_WriteLine(const char* format, va_list args);

// Directory of the install log, with a trailing backslash; returns its length.
DWORD Util_GetTempPath(DWORD size, char* buffer);
