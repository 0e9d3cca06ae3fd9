// Removing lines by their names, and the state that tells Calculate and OnParamsChange which
// lines are theirs.
#pragma once

#include <cstdint>

#include "indicator/line_names.h"

// The bar period the previous Calculate saw, in minutes; -1 when none was seen yet (at load
// and after OnParamsChange), so the next Calculate clears its prefix's lines.
extern int32_t LastTimeframe;
// The prefix of the most recent Calculate; empty at load and after OnParamsChange.
extern char LastPrefix[LinePrefixSize];
// The hour and minute whose prefix RememberPrefix copied into LastPrefix last; an hour of -1
// when LastPrefix holds none (at load and after OnParamsChange). Calculate runs on every bar,
// nearly always for the hour and minute of the bar before: a few compares then tell it that
// LastPrefix holds its prefix already. Only an hour of 0 to 99 is trusted, which keeps the -1
// of no prefix apart from an hour of -1.
extern int32_t LastPrefixHour, LastPrefixMinute;

inline bool PrefixRemembered(int32_t hour, int32_t minute) {
  return hour == LastPrefixHour && minute == LastPrefixMinute && static_cast<uint32_t>(hour) <= 99;
}

// keepFromDay for deleting every line of a prefix, whatever day it stands on.
constexpr int32_t DeleteEverything = -1;

// Deletes the chart objects whose names begin with `prefix`: all of them when keepFromDay is
// negative, else only those whose day number (the text after the prefix) is before keepFromDay.
// Any object so named counts as a line of the prefix, whoever made it.
void DeleteLinesByPrefix(const char* prefix, int32_t keepFromDay);

// Copies the prefix of this hour and minute into LastPrefix, up to its terminator.
void RememberPrefix(int32_t hour, int32_t minute);
