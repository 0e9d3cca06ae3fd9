// Removing lines by their names, and the state that tells Calculate and OnParamsChange which
// lines are theirs.
#pragma once

#include <cstdint>

#include <emmintrin.h>

#include "indicator/line_names.h"

// The bar period the previous Calculate saw, in minutes; -1 when none was seen yet (at load
// and after OnParamsChange), so the next Calculate clears its prefix's lines.
extern int32_t LastTimeframe;
// The prefix of the most recent Calculate; empty at load and after OnParamsChange.
extern char LastPrefix[LinePrefixSize];

// keepFromDay for deleting every line of a prefix, whatever day it stands on.
constexpr int32_t DeleteEverything = -1;

// Deletes the chart objects whose names begin with `prefix`: all of them when keepFromDay is
// negative, else only those whose day number (the text after the prefix) is before keepFromDay.
// Any object so named counts as a line of the prefix, whoever made it.
void DeleteLinesByPrefix(const char* prefix, int32_t keepFromDay);

// Copies a prefix into LastPrefix up to its terminator.
void RememberLongPrefix(const char (&prefix)[LinePrefixSize]);

// Copies a prefix of `length` characters, as FormatLinePrefix made it, into LastPrefix. It runs
// on every bar: a prefix of fewer than 16 characters, zeros after it, is copied as four words.
inline void RememberPrefix(const char (&prefix)[LinePrefixSize], int length) {
  if (length >= 16) return RememberLongPrefix(prefix);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(LastPrefix), _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix)));
}
