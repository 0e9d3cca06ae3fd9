// The plug-in entry point in progress, for the report of a fault inside it: set by the replay
// before every call into the plug-in, read only by the fault handler.
#pragma once

#include <cstdint>

struct PluginCall {
  const char* entry = nullptr;  // "Init", "Calculate", "OnParamsChange"; null: none
  int32_t index = -1;           // Calculate's bar index
  int32_t bars = 0;             // the bar count at the time
  double time = 0;              // the time of that bar
};
extern volatile PluginCall CurrentPluginCall;

// From here on a fault inside the plug-in ends the program with exit code `exitCode` and a
// report on standard error: the exception, the faulting address as module+0xRVA, the entry
// point and bar in progress, instead of the system's crash handling.
void ReportPluginFaults(int exitCode);
