// The install log: one plain-text file shared by every custom action of an
// installation, in the directory pinned by the per-user "InstRTPaths" key.
// The bottom of the library: every folder may log; this file uses no session.
#pragma once

#include "util/product.h"

#include <windows.h>

#include <cstdarg>

#if defined(__GNUC__)
#define KDR_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define KDR_PRINTF(fmt, first)
#endif

// Longest composed line (banner, time and message) that is written.
inline constexpr size_t kMaxLogLine = 2047;

void Log_Begin(const char* banner);
void Log_End();
void Log(const char* format, ...) KDR_PRINTF(1, 2);
void Log_WriteLine(const char* format, va_list args);

// Directory of the install log, with a trailing backslash; returns its length.
DWORD Util_GetTempPath(DWORD size, char* buffer);
