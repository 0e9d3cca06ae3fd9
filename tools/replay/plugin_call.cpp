#include "tools/replay/plugin_call.h"

#include <cstdio>
#include <string>

#include <windows.h>

#include "host/fault_report.h"
#include "host/stack_probe.h"
#include "chart_reader/host_time.h"

volatile PluginCall CurrentPluginCall;
void (*BeforeFaultExit)(const std::string& report) = nullptr;

namespace {

int faultExitCode = 3;

// "in Calculate(3), bar 3 of 27 (2026-12-21 09:15:00)", "in Init".
std::string Where() {
  const char* entry = CurrentPluginCall.entry;
  if (entry == nullptr) return "outside the plug-in's entry points";
  if (CurrentPluginCall.index < 0) return std::string("in ") + entry;
  return std::string("in ") + entry + "(" + std::to_string(CurrentPluginCall.index) + "), bar " +
         std::to_string(CurrentPluginCall.index) + " of " + std::to_string(CurrentPluginCall.bars) + " (" +
         FormatHostTime(CurrentPluginCall.time) + ")";
}

// Ends the process at once with a report on standard error (the tool's own output flushed
// first): nothing more of the plug-in runs, not even its detach code.
[[noreturn]] void EndWith(const std::string& text) {
  std::fflush(nullptr);
  if (BeforeFaultExit != nullptr) BeforeFaultExit(text);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(faultExitCode));
  ExitProcess(static_cast<UINT>(faultExitCode));
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const std::string where = Where();
  std::string text = "replay: the plug-in faulted: " + ExceptionText(record->ExceptionCode) + " at " +
                     ModuleAddressText(record->ExceptionAddress) + " " + where;
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    char detail[64];
    std::snprintf(detail, sizeof detail, ", %s address 0x%08lx",
                  record->ExceptionInformation[0] == 1 ? "writing" : record->ExceptionInformation[0] == 8 ? "executing" : "reading",
                  static_cast<unsigned long>(record->ExceptionInformation[1]));
    text += detail;
  }
  text += "\n";
  if (BeforeFaultExit != nullptr) BeforeFaultExit(text);
  // The process is in an unknown state: write with the system directly and end at once,
  // without running the plug-in's detach code or our own destructors.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(faultExitCode));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void CallPluginEntry(const void* routine, const uint32_t* items, uint32_t count, const uint32_t* callerMxcsr) {
  CurrentPluginCall.serial = CurrentPluginCall.serial + 1;
  ProbeCall call;
  call.routine = routine;
  call.items = items;
  call.count = count;
  call.callerMxcsr = callerMxcsr;
  CallProbed(&call);
  // Plain comparisons first: this runs around every entry point of a replay.
  const bool kept = call.ebx == ProbeMark::Ebx && call.esi == ProbeMark::Esi && call.edi == ProbeMark::Edi &&
                    call.ebp == ProbeMark::Ebp;
  if (kept && call.bytesRemoved == 4 * count) return;
  const std::string clobbered = ClobberedRegisters(call);
  if (!clobbered.empty())
    EndWith("replay: the plug-in broke the calling convention " + Where() + ": it did not preserve " + clobbered +
            ", which a stdcall routine hands back as it found them\n");
  if (call.bytesRemoved != 4 * count) {
    std::string text = "replay: the plug-in broke the calling convention " + Where() + ": it removed " +
                       std::to_string(static_cast<int32_t>(call.bytesRemoved)) + " bytes of arguments from the stack, " +
                       "expected " + std::to_string(4 * count);
    if (call.bytesRemoved == 0) text += " (a cdecl routine?)";
    EndWith(text + "\n");
  }
}

void CallInit(ChartHost& host) { CallPluginEntry(reinterpret_cast<const void*>(host.Module().Init), nullptr, 0); }

void CallCalculate(ChartHost& host, int32_t index, const uint32_t* callerMxcsr) {
  const uint32_t item = static_cast<uint32_t>(index);
  CallPluginEntry(reinterpret_cast<const void*>(host.Module().Calculate), &item, 1, callerMxcsr);
}

uint32_t CurrentMxcsr() {
  uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

void CallOnParamsChange(ChartHost& host) {
  CallPluginEntry(reinterpret_cast<const void*>(host.Module().OnParamsChange), nullptr, 0);
}

void ReportPluginFaults(int exitCode) {
  faultExitCode = exitCode;
  SetUnhandledExceptionFilter(OnUnhandledException);
  // No dialog box and no debugger for a fault: the report above is all.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}
