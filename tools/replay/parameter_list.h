// The parameter list as a host's dialog shows it: groups, kinds, bounds, choices and values.
#pragma once

#include <string>

#include "host/chart_host.h"

std::string KindName(int32_t kind);
// One line per heading or parameter, indented under its heading.
std::string FormatParameterList(const ChartHost& host);
// A value as a user types it: a number, a choice text, or a colour as #RRGGBB.
std::string FormatValue(const Parameter& parameter, int64_t value);
