// The names of the line objects. The plug-in keeps no list of its lines: a line's name says
// which time of day it marks and on which day it stands, and the host's object list is the
// only record. Names outlive the module in the host's saved charts, so their shape is fixed.
#pragma once

#include <cstdint>

// "VRM_%02d_%02d_" of two 32-bit values is at most 28 characters; a name adds at most 11.
constexpr int LinePrefixSize = 32;
constexpr int LineNameSize = 48;

// The head of every line name for one time of day: "VRM_09_00_" for 09:00. Values outside an
// hour or a minute are written as they are ("VRM_100_00_", "VRM_-1_00_"). Returns its length.
int FormatLinePrefix(char (&prefix)[LinePrefixSize], int32_t hour, int32_t minute);

// The name of the line for one day: the prefix followed by the day number, "VRM_09_00_46377".
void FormatLineName(char (&name)[LineNameSize], const char* prefix, int32_t day);
