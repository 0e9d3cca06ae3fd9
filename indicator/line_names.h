// The names of the line objects. The plug-in keeps no list of its lines: a line's name says
// which time of day it marks and on which day it stands, and the host's object list is the
// only record. Names outlive the module in the host's saved charts, so their shape is fixed.
#pragma once

#include <cstdint>

#include <emmintrin.h>

// "VRM_%02d_%02d_" of two 32-bit values is at most 28 characters; a name adds at most 11.
constexpr int LinePrefixSize = 32;
constexpr int LineNameSize = 48;

// The head of every line name for one time of day: "VRM_09_00_" for 09:00. Values outside an
// hour or a minute are written as they are ("VRM_100_00_", "VRM_-1_00_"). Returns its length;
// a prefix shorter than 16 characters is followed by zeros up to its 16th byte.
int FormatAnyLinePrefix(char (&prefix)[LinePrefixSize], int32_t hour, int32_t minute);

// "00" to "99", the two characters of each as one little-endian 16-bit word.
struct TwoDigitTable {
  uint16_t pairs[100];
  constexpr TwoDigitTable() : pairs() {
    for (int i = 0; i < 100; ++i) pairs[i] = static_cast<uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  }
};
inline constexpr TwoDigitTable TwoDigits;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the prefix is built as little-endian words");

// The same, here where Calculate inlines it for an hour and a minute of two digits, as the
// parameters' bounds give them (it runs on every bar): four 32-bit words, "VRM_", "hh_m", "m_"
// and zeros.
inline int FormatLinePrefix(char (&prefix)[LinePrefixSize], int32_t hour, int32_t minute) {
  if (static_cast<uint32_t>(hour) > 99 || static_cast<uint32_t>(minute) > 99)
    return FormatAnyLinePrefix(prefix, hour, minute);
  const uint32_t h = TwoDigits.pairs[hour], m = TwoDigits.pairs[minute];
  // Put together in a register and stored at once: RememberPrefix reads the 16 bytes back
  // right away, which a processor forwards from one store of the same size, not from four.
  const __m128i text = _mm_set_epi32(0, static_cast<int>((m >> 8) | 0x5F00u),
                                     static_cast<int>(h | 0x5F0000u | (m & 0xFFu) << 24), 0x5F4D5256);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix), text);
  return 10;
}

// The name of the line for one day: the prefix followed by the day number, "VRM_09_00_46377".
void FormatLineName(char (&name)[LineNameSize], const char* prefix, int32_t day);
