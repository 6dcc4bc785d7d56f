// Text helpers shared by every layer: printf into a string, the splitting of
// CustomActionData and similar lists, the filling of Error-table texts, and
// the conversions between narrow and wide text. The helpers that need only the
// standard library are declared in util/text_core.h, included here.
#pragma once

#include "util/log.h"
#include "util/text_core.h"

#include <string>

// printf into a string of exactly the formatted length.
std::string Util_Format(const char* format, ...) KDR_PRINTF(1, 2);

// Conversions through the ANSI code page (CP_ACP): installer properties and
// command lines as narrow text, the tool runner's wide strings.
std::wstring Util_AnsiToWide(const std::string& text);
std::string Util_WideToAnsi(const std::wstring& text);
