// The four routines the module exports, by the names the host looks up; their prototypes are
// the interface header's. Their bodies live in indicator/ (Init, Calculate, OnParamsChange) and
// in plugin/replace_str.cpp (ReplaceStr).
#pragma once

#include "plugin/call_convention.h"
#include "sdk/chart_plugin.h"
