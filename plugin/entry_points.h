// The four routines the module exports, by the names the host looks up. Their bodies live in
// indicator/ (Init, Calculate, OnParamsChange) and in plugin/replace_str.cpp (ReplaceStr).
#pragma once

#include <cstdint>

#include "plugin/call_convention.h"

extern "C" {
// Declares the display name and the parameter list, and writes every parameter's default.
void VRM_STDCALL Init();
// Does the indicator's work for the bar at `index` (0 = newest bar).
void VRM_STDCALL Calculate(int32_t index);
// Called by the host after it has written new values into the parameter variables.
void VRM_STDCALL OnParamsChange();
// Stores a copy of `text` in the pointer at `target`, releasing what it held before.
void VRM_STDCALL ReplaceStr(char** target, const char* text);
}
