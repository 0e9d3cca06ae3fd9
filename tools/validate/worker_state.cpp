#include "tools/validate/worker_state.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "host/wide_text.h"

namespace {

uint16_t X87Control() {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

uint32_t MxcsrControl() {
  uint32_t value = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value & ~0x3Fu;  // bits 0-5: the flags raised so far, not state anyone set
}

// Threads counted as they start and end, by a TLS callback of this program, which Windows calls
// on every thread's start and end: a snapshot of the system's threads costs a hundred times more
// under Wine. A thread ended by TerminateThread is never counted off: it reads as one more, so
// a check that did that gets a fresh process after it, which is the safe side.
volatile LONG threadsStarted = 0, threadsEnded = 0;

void NTAPI CountThreads(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&threadsStarted);
  if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&threadsEnded);
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The modules loaded from outside the Windows folder, by path, sorted.
std::vector<std::wstring> ModulesOutsideWindows() {
  std::vector<std::wstring> modules;
  wchar_t windowsFolder[MAX_PATH + 1] = {};
  const UINT length = GetWindowsDirectoryW(windowsFolder, MAX_PATH);
  const std::wstring windows = Lower(std::wstring(windowsFolder, length)) + L"\\";
  for (const LoadedModule& module : LoadedModules())
    if (Lower(module.path).rfind(windows, 0) != 0) modules.push_back(module.path);
  std::sort(modules.begin(), modules.end());
  return modules;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

// In the program's TLS callback list, after the runtime's own.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK validateCountThreads = &CountThreads;

WorkerState TakeWorkerState() {
  WorkerState state;
  state.x87Control = X87Control();
  state.mxcsrControl = MxcsrControl();
  state.process = TakeProcessState();
  state.errorMode = GetErrorMode();
  state.threads = static_cast<unsigned>(threadsStarted - threadsEnded);
  state.modules = ModulesOutsideWindows();
  return state;
}

std::string WorkerStateChanges(const WorkerState& before, const WorkerState& after) {
  std::string changes;
  auto add = [&](const std::string& change) { changes += (changes.empty() ? "" : "; ") + change; };
  if (after.x87Control != before.x87Control)
    add("the x87 control word " + Hex(after.x87Control) + ", was " + Hex(before.x87Control));
  if (after.mxcsrControl != before.mxcsrControl)
    add("MXCSR " + Hex(after.mxcsrControl) + ", was " + Hex(before.mxcsrControl));
  for (const std::string& change : ProcessStateChanges(before.process, after.process)) add(change);
  if (after.errorMode != before.errorMode)
    add("the error mode " + Hex(after.errorMode) + ", was " + Hex(before.errorMode));
  if (after.threads != before.threads)
    add(std::to_string(after.threads) + " threads, were " + std::to_string(before.threads));
  for (const std::wstring& module : after.modules)
    if (!std::binary_search(before.modules.begin(), before.modules.end(), module))
      add("the module " + Utf8(module) + " still loaded");
  for (const std::wstring& module : before.modules)
    if (!std::binary_search(after.modules.begin(), after.modules.end(), module))
      add("the module " + Utf8(module) + " unloaded");
  return changes;
}
