/*
 * Each CaFrame opens the install log on construction and closes it on destruction.
 */
#include "frame/frame.h"

CaFrame::CaFrame(const char* name) {
    Log_Begin(kBuildBanner);
    if (name != nullptr) Log("--- CA exec: %s", name);
}

CaFrame::~CaFrame() { Log_End(); }
