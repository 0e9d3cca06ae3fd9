// The indicator's parameters: module-global variables that the host writes straight into,
// through the addresses that Init hands it. They are never cached: every reader takes the
// value at the moment of use, so a value the host writes takes effect at the next entry point.
#pragma once

#include <cstdint>

// Written by the host between entry points; written by the plug-in only in Init.
extern int32_t Hour;        // hour of the marked time of day, chart time
extern int32_t Minute;      // minute of the marked time of day
extern uint32_t LineColor;  // COLORREF, passed on without being looked into
extern int32_t LineWidth;   // line width, passed on unchanged
extern int32_t LineStyle;   // position in the "Line style" choice list, from 0
extern int32_t DaysToShow;  // most recent days, the newest included, that carry a line
