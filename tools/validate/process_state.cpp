#include "tools/validate/process_state.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/fault_report.h"
#include "host/stack_probe.h"
#include "host/wide_text.h"

namespace {

// The C runtimes a module of either compiler may bring or share with its host.
const char* const Runtimes[] = {"msvcrt.dll", "ucrtbase.dll", "msvcr120.dll", "msvcr110.dll",
                                "msvcr100.dll", "msvcr90.dll", "msvcr80.dll", "msvcr71.dll"};
constexpr int AllCategories = 0;  // LC_ALL in every one of them

using SetLocaleFn = char*(__cdecl*)(int, const char*);

// The module of that base name among those loaded now. Not GetModuleHandle: Wine's looks for
// the file along the search path first, a dozen file-system lookups for each runtime not loaded,
// and the runtimes are looked up at every load and unload.
HMODULE LoadedModuleNamed(const char* baseName) {
  std::wstring wanted;
  for (const char* c = baseName; *c != '\0'; ++c) wanted.push_back(static_cast<wchar_t>(towlower(static_cast<unsigned char>(*c))));
  for (const LoadedModule& module : LoadedModules()) {
    const size_t slash = module.path.find_last_of(L"\\/");
    std::wstring base = module.path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    for (wchar_t& c : base) c = static_cast<wchar_t>(towlower(c));
    if (base == wanted) return module.handle;
  }
  return nullptr;
}

SetLocaleFn SetLocaleOf(const char* runtime) {
  HMODULE module = LoadedModuleNamed(runtime);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<SetLocaleFn>(reinterpret_cast<void*>(GetProcAddress(module, "setlocale")));
}

// The runtimes loaded now, each with its setlocale: looked up once per module load rather than
// at every snapshot, which a host takes around each of thousands of calls.
struct LoadedRuntime {
  const char* name;
  SetLocaleFn setlocale;
};
std::vector<LoadedRuntime>& LoadedRuntimes() {
  static std::vector<LoadedRuntime> runtimes = [] {
    std::vector<LoadedRuntime> found;
    for (const char* runtime : Runtimes)
      if (SetLocaleFn setlocale = SetLocaleOf(runtime)) found.push_back({runtime, setlocale});
    return found;
  }();
  return runtimes;
}

std::wstring CurrentDirectory() {
  wchar_t small[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, small);
  if (length <= MAX_PATH) return std::wstring(small, length);
  std::vector<wchar_t> large(length + 1);
  const DWORD again = GetCurrentDirectoryW(length + 1, large.data());
  return std::wstring(large.data(), again <= length ? again : 0);
}

uint32_t ExceptionChain() {
  uint32_t head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetExceptionChain(uint32_t head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

uintptr_t UnhandledFilter() {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);
  return reinterpret_cast<uintptr_t>(filter);
}

std::string Address(uintptr_t value) { return ModuleAddressText(reinterpret_cast<const void*>(value)); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool leftovers = false;

std::vector<ModuleRange>& Unloaded() {
  static std::vector<ModuleRange> ranges;
  return ranges;
}

// The vectored-handler probe: an exception of the validator's own raised with a handler of
// its own last in line. A handler left pointing into the freed module is called first and
// faults at its own address, which the handler first in line sees and escapes from.
constexpr DWORD ProbeException = 0xE0565250u;  // "\xE0VRP", never raised by anyone else
ModuleRange probedRange;
uintptr_t staleHandler = 0;
bool probing = false;

LONG CALLBACK FirstInLine(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  const auto at = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
  if (probing && exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && probedRange.Holds(at)) {
    staleHandler = at;
    probing = false;
    AbandonProbedCall();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK LastInLine(EXCEPTION_POINTERS* pointers) {
  if (probing && pointers->ExceptionRecord->ExceptionCode == ProbeException) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

// Maps code at the stale handler's address that answers EXCEPTION_CONTINUE_SEARCH, so that the
// handler, which no one can remove without the handle its module threw away, harms no later
// exception of the process.
bool Neutralise(uintptr_t address) {
  const uintptr_t page = address & ~static_cast<uintptr_t>(0xFFF);
  void* mapped = VirtualAlloc(reinterpret_cast<void*>(page), 0x2000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
  if (mapped == nullptr) return false;
  static const unsigned char answer[] = {0x31, 0xC0, 0xC2, 0x04, 0x00};  // xor eax, eax; ret 4
  std::memcpy(reinterpret_cast<void*>(address), answer, sizeof answer);
  FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(address), sizeof answer);
  return true;
}

// A stale vectored handler's address in `range`, or 0 when the exception passes none.
uintptr_t StaleVectoredHandler(const ModuleRange& range) {
  probedRange = range;
  staleHandler = 0;
  void* first = AddVectoredExceptionHandler(1, &FirstInLine);
  void* last = AddVectoredExceptionHandler(0, &LastInLine);
  probing = true;
  const uint32_t items[] = {ProbeException, 0, 0, 0};
  ProbeCall call;
  call.routine = reinterpret_cast<const void*>(&RaiseException);
  call.items = items;
  call.count = 4;
  CallProbed(&call);
  probing = false;
  if (last != nullptr) RemoveVectoredExceptionHandler(last);
  if (first != nullptr) RemoveVectoredExceptionHandler(first);
  return staleHandler;
}

using QueryThreadFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

QueryThreadFn QueryThread() {
  static auto query = reinterpret_cast<QueryThreadFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  return query;
}

struct ThreadBasics {
  LONG exitStatus;
  void* teb;
  void* process;
  void* thread;
  ULONG_PTR affinity;
  LONG priority, basePriority;
};

// What ties a suspended thread to the module's range: its instruction pointer, its start
// address, or a return address on its stack. Empty when nothing does.
std::string TieToModule(HANDLE thread, const ModuleRange& range) {
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (GetThreadContext(thread, &context) && range.Holds(context.Eip))
    return "running at " + Address(context.Eip) + ", in the module's range";
  uintptr_t start = 0;
  if (QueryThread() != nullptr && QueryThread()(thread, 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start,
                                                nullptr) == 0 &&
      range.Holds(start))
    return "started at " + Address(start) + ", in the module's range";
  ThreadBasics basics{};
  if (QueryThread() == nullptr || QueryThread()(thread, 0 /* ThreadBasicInformation */, &basics, sizeof basics, nullptr) != 0 ||
      basics.teb == nullptr || context.Esp == 0)
    return "";
  const auto* tib = static_cast<const NT_TIB*>(basics.teb);
  const auto high = reinterpret_cast<uintptr_t>(tib->StackBase);
  // The words of its live stack, where its frames' return addresses lie, up to 256 KB of them.
  for (uintptr_t at = context.Esp & ~static_cast<uintptr_t>(3); at + 4 <= high && at - context.Esp < 256 * 1024; at += 4) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
      at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize - 4;
      continue;
    }
    const uintptr_t word = *reinterpret_cast<const uint32_t*>(at);
    if (range.Holds(word)) return "waiting to return to " + Address(word) + ", in the module's range";
  }
  return "";
}

}  // namespace

namespace {

// ntdll's own entry points for the loader's lock, which Windows exports for this use.
struct LoaderLockEntries {
  using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
  using UnlockFn = LONG(NTAPI*)(ULONG, ULONG_PTR);
  LockFn lock = nullptr;
  UnlockFn unlock = nullptr;
};

const LoaderLockEntries& LoaderLock() {
  static const LoaderLockEntries entries = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    LoaderLockEntries found;
    found.lock = reinterpret_cast<LoaderLockEntries::LockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    found.unlock = reinterpret_cast<LoaderLockEntries::UnlockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    return found;
  }();
  return entries;
}

// The loader's lock, tried for about ATTEMPTS milliseconds, never waited for: a thread that holds
// it for good (a plug-in's module entry that never returns) must not stop the validator.
bool TryLoaderLock(ULONG_PTR* cookie, int attempts) {
  const LoaderLockEntries& entries = LoaderLock();
  if (entries.lock == nullptr || entries.unlock == nullptr) return false;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    ULONG disposition = 0;
    if (entries.lock(2 /* LDR_LOCK_LOADER_LOCK_FLAG_TRY_ONLY */, &disposition, cookie) >= 0 && disposition == 1) return true;
    Sleep(1);
  }
  return false;
}

void UnlockLoader(ULONG_PTR cookie) { LoaderLock().unlock(0, cookie); }

// The locks that any thread takes inside Windows' own code: the loader's and every heap's. A
// thread suspended while it holds one holds it for good, and every thread that later loads a
// module or allocates stops there (a thread caught while it starts holds both, in its modules'
// thread attach). Held by the validator while it suspends threads, they are free in each one it
// suspends. Taken loader first, heaps after, the order the loader itself takes them in.
class WindowsLocksTaken {
 public:
  WindowsLocksTaken() {
    loaderLocked_ = TryLoaderLock(&cookie_, 2000);
    heaps_.resize(GetProcessHeaps(0, nullptr) + 16);
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps_.size()), heaps_.data());
    heaps_.resize(std::min<size_t>(count, heaps_.size()));
    for (HANDLE& heap : heaps_)
      if (!HeapLock(heap)) heap = nullptr;  // a heap without serialisation has no lock to hold
  }
  ~WindowsLocksTaken() {
    for (auto heap = heaps_.rbegin(); heap != heaps_.rend(); ++heap)
      if (*heap != nullptr) HeapUnlock(*heap);
    if (loaderLocked_) UnlockLoader(cookie_);
  }
  WindowsLocksTaken(const WindowsLocksTaken&) = delete;
  WindowsLocksTaken& operator=(const WindowsLocksTaken&) = delete;

 private:
  bool loaderLocked_ = false;
  ULONG_PTR cookie_ = 0;
  std::vector<HANDLE> heaps_;
};

}  // namespace

std::vector<LoadedModule> LoadedModules() {
  std::vector<LoadedModule> modules;
  // Tried, not waited for: a thread of the plug-in's that never returns from its module's entry
  // holds the loader's lock for good. Then nothing changes the list, and it is read as it stands;
  // a lock held by a thread that runs is let go within moments.
  ULONG_PTR cookie = 0;
  const bool locked = TryLoaderLock(&cookie, 50);
  const PEB* peb = nullptr;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));  // the thread's TEB holds the process's PEB there
  const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
  for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    modules.push_back({std::wstring(entry->FullDllName.Buffer, entry->FullDllName.Length / sizeof(wchar_t)),
                       static_cast<HMODULE>(entry->DllBase)});
  }
  if (locked) UnlockLoader(cookie);
  return modules;
}

void FindLoadedRuntimes() {
  std::vector<LoadedRuntime>& runtimes = LoadedRuntimes();
  runtimes.clear();
  for (const char* runtime : Runtimes)
    if (SetLocaleFn setlocale = SetLocaleOf(runtime)) runtimes.push_back({runtime, setlocale});
}

ProcessState TakeProcessState() {
  ProcessState state;
  for (const LoadedRuntime& runtime : LoadedRuntimes()) {
    const char* name = runtime.setlocale(AllCategories, nullptr);
    state.locales.push_back({runtime.name, name != nullptr ? name : ""});
  }
  state.directory = CurrentDirectory();
  state.exceptionChain = ExceptionChain();
  state.unhandledFilter = UnhandledFilter();
  state.threadLocale = GetThreadLocale();
  state.thread = GetCurrentThreadId();
  return state;
}

std::vector<std::string> ProcessStateChanges(const ProcessState& before, const ProcessState& after) {
  std::vector<std::string> changes;
  for (const ProcessState::Locale& now : after.locales) {
    std::string was = "C";  // a runtime loaded meanwhile starts in the "C" locale
    for (const ProcessState::Locale& then : before.locales)
      if (then.runtime == now.runtime) was = then.name;
    if (now.name != was)
      changes.push_back("the C runtime locale of " + now.runtime + " " + Quoted(now.name) + ", found " + Quoted(was) +
                        " (the host then prints and reads numbers by the plug-in's locale)");
  }
  if (after.directory != before.directory)
    changes.push_back("the current directory " + Quoted(Utf8(after.directory)) + ", found " + Quoted(Utf8(before.directory)) +
                      " (the host then opens its files by relative paths elsewhere)");
  if (after.thread == before.thread && after.exceptionChain != before.exceptionChain)
    changes.push_back("the thread's exception-handler chain FS:[0] " + Address(after.exceptionChain) + ", found " +
                      Address(before.exceptionChain) + " (a handler frame left on the chain, or the host's removed)");
  if (after.unhandledFilter != before.unhandledFilter)
    changes.push_back("the unhandled-exception filter " + Address(after.unhandledFilter) + ", found " +
                      Address(before.unhandledFilter) + " (the host's crash handling replaced)");
  if (after.thread == before.thread && after.threadLocale != before.threadLocale) {
    char text[96];
    std::snprintf(text, sizeof text, "the thread's Windows locale 0x%04lX, found 0x%04lX",
                  static_cast<unsigned long>(after.threadLocale), static_cast<unsigned long>(before.threadLocale));
    changes.push_back(text);
  }
  return changes;
}

void RestoreProcessState(const ProcessState& state) {
  for (const LoadedRuntime& runtime : LoadedRuntimes()) {
    std::string name = "C";
    for (const ProcessState::Locale& locale : state.locales)
      if (locale.runtime == runtime.name) name = locale.name;
    const char* now = runtime.setlocale(AllCategories, nullptr);
    if (now == nullptr || name != now) runtime.setlocale(AllCategories, name.c_str());
  }
  if (!state.directory.empty() && CurrentDirectory() != state.directory) SetCurrentDirectoryW(state.directory.c_str());
  if (state.thread == GetCurrentThreadId()) {
    SetExceptionChain(state.exceptionChain);
    SetThreadLocale(state.threadLocale);
  }
  SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(state.unhandledFilter));
}

std::vector<DWORD> ProcessThreads() {
  std::vector<DWORD> threads;
  // This process's threads one by one, each a single request: a snapshot of the system's
  // threads reads the state of every thread of every process under Wine (files under /proc),
  // which costs milliseconds and grows with what else runs, and it is taken at every load and
  // unload. The snapshot stays for a system without NtGetNextThread.
  using NextThreadFn = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);
  static const auto nextThread = reinterpret_cast<NextThreadFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread")));
  if (nextThread != nullptr) {
    HANDLE thread = nullptr, next = nullptr;
    bool listed = true;
    for (;;) {
      const LONG status = nextThread(GetCurrentProcess(), thread, THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &next);
      if (thread != nullptr) CloseHandle(thread);
      if (status == static_cast<LONG>(0x8000001Au)) break;  // STATUS_NO_MORE_ENTRIES
      if (status < 0) {
        listed = false;
        break;
      }
      thread = next;
      if (const DWORD id = GetThreadId(thread)) threads.push_back(id);
    }
    if (listed) {
      std::sort(threads.begin(), threads.end());
      return threads;
    }
    threads.clear();
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  std::sort(threads.begin(), threads.end());
  return threads;
}

ModuleRange RangeOfModule(void* handle) {
  ModuleRange range;
  if (handle == nullptr) return range;
  const auto* base = static_cast<const uint8_t*>(handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  range.low = reinterpret_cast<uintptr_t>(handle);
  range.high = range.low + nt->OptionalHeader.SizeOfImage;
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(handle), path.data(), 32768);
  const std::string full = Utf8(std::wstring(path.data(), length));
  range.name = full.substr(full.find_last_of("\\/") + 1);
  return range;
}

std::vector<HeldThread> HoldThreadsSince(const std::vector<DWORD>& before, const ModuleRange& range) {
  std::vector<HeldThread> held;
  if (range.low == 0) return held;
  const std::vector<DWORD> threads = ProcessThreads();
  const WindowsLocksTaken locks;
  for (DWORD id : threads) {
    if (id == GetCurrentThreadId() || std::binary_search(before.begin(), before.end(), id)) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) continue;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
      CloseHandle(thread);
      continue;
    }
    // Only a thread tied to the module stays held; Windows' own run on at once, so that the
    // unload never waits for a lock one of them holds.
    std::string tie = TieToModule(thread, range);
    if (tie.empty()) {
      ResumeThread(thread);
      CloseHandle(thread);
      continue;
    }
    held.push_back({id, thread, tie});
  }
  return held;
}

std::vector<std::string> LeftAfterUnload(const ModuleRange& range, std::vector<HeldThread>& held) {
  std::vector<std::string> left;
  char span[64];
  std::snprintf(span, sizeof span, "0x%08lX-0x%08lX", static_cast<unsigned long>(range.low),
                static_cast<unsigned long>(range.high));
  const std::string freed = " (" + range.name + " was loaded at " + span + " until FreeLibrary)";
  for (const HeldThread& thread : held) {
    leftovers = true;
    left.push_back("thread " + std::to_string(thread.id) + " of the plug-in's still ran at the unload, " + thread.tie + freed +
                   ": it faults as soon as it runs on, anywhere in the host (held here)");
    CloseHandle(thread.handle);
  }
  held.clear();
  if (range.low == 0) return left;
  for (int found = 0; found < 8; ++found) {
    const uintptr_t handler = StaleVectoredHandler(range);
    if (handler == 0) break;
    left.push_back("a vectored exception handler at " + Address(handler) +
                   " stays installed after the unload" + freed + ": the host's next exception calls into freed memory");
    leftovers = true;
    if (!Neutralise(handler)) break;
  }
  const uintptr_t filter = UnhandledFilter();
  if (range.Holds(filter))
    left.push_back("the unhandled-exception filter points into the module after the unload, at " + Address(filter) + freed +
                   ": the host's next crash calls into freed memory");
  NoteUnloadedModule(range);
  return left;
}

bool ProcessHoldsLeftovers() { return leftovers; }

void NoteUnloadedModule(const ModuleRange& range) {
  for (const ModuleRange& known : Unloaded())
    if (known.low == range.low && known.high == range.high) return;
  Unloaded().push_back(range);
}

const ModuleRange* UnloadedModuleAt(uintptr_t address) {
  for (const ModuleRange& range : Unloaded()) {
    if (!range.Holds(address)) continue;
    // Loaded there again since (the next check's load): then the address is a live module's.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module))
      return nullptr;
    return &range;
  }
  return nullptr;
}
