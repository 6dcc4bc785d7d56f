// The frame every exported custom action runs in: the install log is open
// (nested opens only count) from the "--- CA exec" line to the return.
#pragma once

#include "util/log.h"

#include <windows.h>
#include <msi.h>

// Signature of an exported custom action; names are listed in the .def file.
#define KDR_CUSTOM_ACTION extern "C" UINT __stdcall

class CaFrame {
public:
    // Opens the log and writes "--- CA exec: <name>"; a null name writes no such line.
    explicit CaFrame(const char* name);
    ~CaFrame();

    CaFrame(const CaFrame&) = delete;
    CaFrame& operator=(const CaFrame&) = delete;
};
