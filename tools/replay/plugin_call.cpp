#include "tools/replay/plugin_call.h"

#include <cstdio>
#include <string>

#include <windows.h>

#include "host/fault_report.h"
#include "chart_reader/host_time.h"

volatile PluginCall CurrentPluginCall;

namespace {

int faultExitCode = 3;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  std::string where;
  const char* entry = CurrentPluginCall.entry;
  if (entry == nullptr) {
    where = "outside the plug-in's entry points";
  } else if (CurrentPluginCall.index >= 0) {
    where = std::string("in ") + entry + "(" + std::to_string(CurrentPluginCall.index) + "), bar " +
            std::to_string(CurrentPluginCall.index) + " of " + std::to_string(CurrentPluginCall.bars) +
            " (" + FormatHostTime(CurrentPluginCall.time) + ")";
  } else {
    where = std::string("in ") + entry;
  }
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
  // The process is in an unknown state: write with the system directly and end at once,
  // without running the plug-in's detach code or our own destructors.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(faultExitCode));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void ReportPluginFaults(int exitCode) {
  faultExitCode = exitCode;
  SetUnhandledExceptionFilter(OnUnhandledException);
  // No dialog box and no debugger for a fault: the report above is all.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}
