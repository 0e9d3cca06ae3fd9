// The plug-in entry point in progress, for the report of a fault inside it: set by the replay
// before every call into the plug-in, read only by the fault handler.
#pragma once

#include <cstdint>
#include <string>

#include "host/chart_host.h"

struct PluginCall {
  const char* entry = nullptr;  // "Init", "Calculate", "OnParamsChange"; null: none
  int32_t index = -1;           // Calculate's bar index
  int32_t bars = 0;             // the bar count at the time
  double time = 0;              // the time of that bar
  uint64_t serial = 0;          // entry point calls so far, this one included
};
extern volatile PluginCall CurrentPluginCall;

// Calls an entry point of the plug-in (`routine`, with its stack arguments) through the stack
// probe, and checks what it did to the stack and to the registers a stdcall routine must keep
// (EBX, ESI, EDI, EBP). The probe puts them back either way, so the host carries on sound; but
// a routine that broke the calling convention ends the run like a fault: exit code
// `exitCode` of ReportPluginFaults and one line naming what it changed, the entry point and
// the bar in progress. `callerMxcsr`, where given, is the caller's MXCSR as it knows it,
// handed to the probe so that it need not read it (see ProbeCall).
void CallPluginEntry(const void* routine, const uint32_t* items, uint32_t count,
                     const uint32_t* callerMxcsr = nullptr);
// The three entry points a replay calls, each through CallPluginEntry.
void CallInit(ChartHost& host);
void CallCalculate(ChartHost& host, int32_t index, const uint32_t* callerMxcsr = nullptr);
void CallOnParamsChange(ChartHost& host);
// MXCSR as it is now, for a loop of calls whose own code leaves it alone.
uint32_t CurrentMxcsr();

// From here on a fault inside the plug-in ends the program with exit code `exitCode` and a
// report on standard error: the exception, the faulting address as module+0xRVA, the entry
// point and bar in progress, instead of the system's crash handling.
void ReportPluginFaults(int exitCode);
// Called with the report just before a fault or a broken calling convention ends the process
// (the record of the calls completes itself); only system calls are safe there.
extern void (*BeforeFaultExit)(const std::string& report);
