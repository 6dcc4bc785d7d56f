// Text formatting shared by the custom actions.
#pragma once

#include "frame/log.h"

#include <string>

// printf into a string of exactly the formatted length.
std::string Util_Format(const char* format, ...) KDR_PRINTF(1, 2);
