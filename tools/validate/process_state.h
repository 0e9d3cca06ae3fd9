// The state a host's process shares with every plug-in it loads, which is the host's: the C
// runtimes' locales (the host prints and parses numbers with them), the current directory (the
// host opens its files by relative paths), the thread's exception-handler chain (FS:[0]), the
// unhandled-exception filter, the thread's Windows locale. A snapshot taken before a plug-in
// runs and compared after names what it left changed; putting the snapshot back lets the host
// (and every later check in the same process) run on as if the plug-in had kept it.
//
// And what a module may leave behind in the process after its unload: threads still running,
// a vectored exception handler or an unhandled-exception filter pointing into the freed range.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProcessState {
  struct Locale {
    std::string runtime;  // "msvcrt.dll"
    std::string name;     // what setlocale(LC_ALL, NULL) answers there
  };
  std::vector<Locale> locales;
  std::wstring directory;
  uint32_t exceptionChain = 0;  // FS:[0] of the thread that took the snapshot
  uintptr_t unhandledFilter = 0;
  LCID threadLocale = 0;
  DWORD thread = 0;  // the thread the snapshot was taken on
};

// The modules loaded in this process now, from the loader's own list read under its lock: no
// file is looked up and no snapshot of the process is made.
struct LoadedModule {
  std::wstring path;  // its full path
  HMODULE handle;
};
std::vector<LoadedModule> LoadedModules();

// Looks up the C runtimes loaded now, whose locales the snapshots hold; again after a module's
// load, which may bring one.
void FindLoadedRuntimes();
// The state as it is now, seen from the calling thread.
ProcessState TakeProcessState();
// What differs, each as words a plug-in's author acts on: "the current directory C:\x, found
// C:\y"; empty when nothing does. The exception chain is compared only when both snapshots
// were taken on one thread.
std::vector<std::string> ProcessStateChanges(const ProcessState& before, const ProcessState& after);
// Puts the snapshot back, on the calling thread (which must be the snapshot's for FS:[0]).
void RestoreProcessState(const ProcessState& state);
// Whether the process state now differs from `state` in any way: for a host that reuses a
// process, a reason to start afresh.
inline bool ProcessStateChanged(const ProcessState& state) {
  return !ProcessStateChanges(state, TakeProcessState()).empty();
}

// The threads of this process that run now, by id.
std::vector<DWORD> ProcessThreads();

// A module's address range, kept after its unload to recognise what still points into it.
struct ModuleRange {
  uintptr_t low = 0, high = 0;
  std::string name;  // its file name
  bool Holds(uintptr_t address) const { return address >= low && address < high; }
};
ModuleRange RangeOfModule(void* handle);

// The threads started since `before` was taken (other than the caller), suspended just before
// an unload: a thread of the module's that still runs then would run on into freed code at a
// moment no one can foresee; held, it faults never, and the finding is the unload's.
// Only those tied to the module's range (their instruction pointer, start address or a return
// address on their stack) are held; the others run on at once.
struct HeldThread {
  DWORD id;
  HANDLE handle;
  std::string tie;  // "started at plugin.dll+0x14b0, in the module's range"
};
std::vector<HeldThread> HoldThreadsSince(const std::vector<DWORD>& before, const ModuleRange& range);

// What a module left running or hooked in the process after its unload, each a finding. The
// held threads stay suspended for good; a vectored handler found is made harmless (its address answers
// "not mine" from then on). The range is remembered for UnloadedModuleAt.
std::vector<std::string> LeftAfterUnload(const ModuleRange& range, std::vector<HeldThread>& held);

// Whether this process holds what a plug-in left after an unload (a suspended thread, a
// vectored handler made harmless): for a host that reuses a process, a reason to end it once
// the present check is done.
bool ProcessHoldsLeftovers();

// The ranges of modules unloaded in this process so far: a fault at an address in one of
// them is code of that module running after its unload.
void NoteUnloadedModule(const ModuleRange& range);
const ModuleRange* UnloadedModuleAt(uintptr_t address);
