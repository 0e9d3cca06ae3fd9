// The chart's objects as a CSV table: name, kind, time, colour, style, width.
#pragma once

#include <string>

#include "host/chart_host.h"

std::string FormatObjectList(const ChartHost& host);
// "Solid" ... "Dash dot dot" for the host's style codes 0 to 4.
std::string StyleName(double code);
// #RRGGBB of a COLORREF, which keeps red in its lowest byte.
std::string ColorText(uint32_t colorref);
