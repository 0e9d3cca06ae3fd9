#include "tools/validate/validation_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "host/fault_report.h"
#include "host/pe_image.h"
#include "host/stack_probe.h"
#include "host/trap_slots.h"
#include "tools/validate/crash_context.h"
#include "tools/validate/progress.h"
#include "tools/validate/slot_forwarders.h"

namespace {

constexpr int RecordWords = 145;  // Size and 72 slots of two halves

// Names lent as stable copies that outlive the call: a plug-in that holds on to one is the
// concern of replay.lent_names alone, so every other check sees it keep working.
class InternedNames : public NameLender {
 public:
  const char* Lend(const std::string& name, int32_t) override { return names_.insert(name).first->c_str(); }
  void Retire() override {}

 private:
  std::set<std::string> names_;
};

struct Trapped {
  int slot = -1;
  uint32_t context = 0;
} trapped;

void OnTrap(int slot, uint32_t context) {
  trapped = {slot, context};
  if (ProbedCallActive()) AbandonProbedCall();
  // An entry point called directly (a timed run): the check ends here, with its process.
  CheckResult result;
  result.status = Status::Unsupported;
  result.slot = slot;
  result.entryPoint = Progress().entryName;
  result.reason = "called slot " + std::to_string(slot) + ", which is none of the fifteen this interface describes";
  WriteResult(result);
  TerminateProcess(GetCurrentProcess(), 1);
}

ValidationHost* forwarding = nullptr;  // the host whose slots go through the stubs
ValidationHost* current = nullptr;     // the host whose routines are in the slots

// Who may call a host routine now: the thread running an entry point, while it runs. The
// host's own thread between entry points (or at the unload) is noted and served. Another
// thread is noted too: while an entry point runs (the plug-in's worker, which the entry point
// may be waiting for) it is served, one host routine at a time under hostLock; while none
// runs, when the validator's own code may be busy with the chart, it is parked for good.
std::atomic<bool> entryRunning{false};
std::atomic<DWORD> entryThread{0};
DWORD hostThread = 0;
bool unloadingModule = false;
std::string lastEntry;  // "Calculate(0)": the entry point that ran last
CRITICAL_SECTION outsideLock;
CRITICAL_SECTION hostLock;  // held by every host routine from its count to its end
// Per kind (at the unload, between entry points, from another thread) and slot: noted already.
std::atomic<bool> outsideNoted[3][72];

void NoteOutsideCall(HostRoutine routine, DWORD thread, bool inEntry) {
  const int slot = static_cast<int>(routine);
  const bool hostsOwn = thread == hostThread && !inEntry;
  const int kind = !hostsOwn ? 2 : unloadingModule ? 0 : 1;
  if (outsideNoted[kind][slot].exchange(true)) {
    if (hostsOwn || inEntry) return;
    for (;;) Sleep(INFINITE);
  }
  const std::string name = std::string(RoutineName(routine)) + " (slot " + std::to_string(slot) + ")";
  std::string text;
  if (kind == 0) {
    text = name + " called by the module entry at process detach, during the unload (FreeLibrary), after " +
           (lastEntry.empty() ? std::string("the load") : lastEntry);
  } else if (kind == 1) {
    text = name + " called while no entry point ran, after " + (lastEntry.empty() ? std::string("the load") : lastEntry);
  } else {
    char ids[96];
    std::snprintf(ids, sizeof ids, "thread %lu, not thread %lu that ", static_cast<unsigned long>(thread),
                  static_cast<unsigned long>(inEntry ? entryThread.load() : hostThread));
    text = name + " called from " + ids + (inEntry ? "runs the entry point in progress" : "calls the entry points, while none ran");
  }
  EnterCriticalSection(&outsideLock);
  if (current != nullptr) current->outsideCalls.push_back(text);
  LeaveCriticalSection(&outsideLock);
  if (!hostsOwn && !inEntry)
    for (;;) Sleep(INFINITE);
}

void OnHostCallEnd(HostRoutine) { LeaveCriticalSection(&hostLock); }

bool staleNoted[72] = {}, cleanupNoted[72] = {};

// What the plug-in's code does right after the routine returns: "add esp, N" means it removes
// the arguments itself (it treats the routine as cdecl); "sub esp, N" (a compiler that keeps
// its outgoing-argument area) re-reserves the bytes it believes the routine removed.
void InspectReturnSite(ValidationHost& host, HostRoutine routine, uint32_t returnAddress) {
  const auto slot = static_cast<size_t>(routine);
  if (cleanupNoted[slot]) return;
  const auto* code = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(returnAddress));
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(code, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return;
  int32_t amount = 0;
  bool adds = false, subtracts = false;
  if ((code[0] == 0x83 || code[0] == 0x81) && (code[1] == 0xC4 || code[1] == 0xEC)) {
    adds = code[1] == 0xC4;
    subtracts = !adds;
    if (code[0] == 0x83) amount = static_cast<int8_t>(code[2]);
    else std::memcpy(&amount, code + 2, 4);
  }
  const auto expected = static_cast<int32_t>(ArgumentBytes(routine));
  std::string breach;
  const std::string name = std::string(RoutineName(routine)) + " (slot " + std::to_string(slot) + ")";
  // Arguments are 4-byte items: an amount of another size undoes something else of the
  // plug-in's own (a value kept on the stack across the call).
  if (adds && amount > 0 && amount % 4 == 0)
    breach = "after " + name + " returns, the plug-in removes " + std::to_string(amount) +
             " bytes of arguments itself (a cdecl function pointer?); the routine removes its own " +
             std::to_string(expected);
  else if (subtracts && amount != expected)
    breach = "the plug-in expects " + name + " to remove " + std::to_string(amount) +
             " bytes of arguments; its argument list takes " + std::to_string(expected);
  if (breach.empty()) return;
  cleanupNoted[slot] = true;
  host.cleanupBreaches.push_back({breach + ", return address " + ModuleAddressText(code), slot});
}

// The x87 control word and MXCSR the entry point in progress was entered with.
uint16_t entryControl = 0;
uint32_t entryMxcsr = 0;
bool callStateNoted[72][4] = {};

// The machine state the plug-in called the routine with (slot_forwarders.S noted it), against
// what a caller owes a routine of this convention: the stack pointer a multiple of 4, the x87
// control word and MXCSR's control bits as the entry point was given them, the x87 register
// stack empty.
void CompareCallState(HostRoutine routine) {
  // Another thread's state is its own (and its call call.inside_entry's finding).
  if (current == nullptr || GetCurrentThreadId() != entryThread.load()) return;
  const auto slot = static_cast<size_t>(routine);
  const uint32_t esp = callState[0], control = callState[1] & 0xFFFF, mxcsr = callState[2], tags = callState[3] & 0xFFFF;
  ProbeCall states;  // the two words, in the probe's words
  states.x87ControlFound = entryControl;
  states.x87Control = static_cast<uint16_t>(control);
  states.mxcsrFound = entryMxcsr;
  states.mxcsr = mxcsr;
  states.x87Tags = static_cast<uint16_t>(tags);
  // Compared on every host call of every replay: the words first, and a text only for a breach
  // not noted yet.
  const bool wrong[4] = {(esp & 3) != 0,
                         (entryControl & ProbeState::X87ControlBits) != (control & ProbeState::X87ControlBits),
                         (entryMxcsr & ProbeState::MxcsrControlBits) != (mxcsr & ProbeState::MxcsrControlBits),
                         tags != 0xFFFF};
  for (int kind = 0; kind < 4; ++kind) {
    if (!wrong[kind] || callStateNoted[slot][kind]) continue;
    callStateNoted[slot][kind] = true;
    const std::string call = std::string(Progress().entry) + " called " + RoutineName(routine) + " (slot " +
                             std::to_string(slot) + ") with ";
    std::string what;
    if (kind == 0) what = "the stack pointer " + Hex(esp + 4) + ", not a multiple of 4";
    if (kind == 1) what = X87ControlChange(states) + " (the entry point was entered with it)";
    if (kind == 2) what = MxcsrChange(states) + " (the entry point was entered with it)";
    if (kind == 3)
      what = std::to_string(X87ValuesLeft(states)) + " x87 register(s) full (tag word " + Hex(tags) +
             "): the register stack is empty at every call";
    current->callStateBreaches.push_back({call + what, static_cast<int32_t>(slot)});
  }
}

// Why a host routine refused an argument and ended the entry point (AbandonProbedCall), for
// Call to report; empty when nothing was refused.
CheckResult refused;

bool ReadableText(const char* text, size_t most) {
  for (size_t done = 0; done < most;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(text + done, &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || info.Protect == 0)
      return false;
    const size_t end = static_cast<size_t>(static_cast<const char*>(info.BaseAddress) + info.RegionSize - text);
    for (; done < end && done < most; ++done)
      if (text[done] == '\0') return true;
  }
  return true;  // long, but readable: the routine's own bounds judge it
}

// A text the plug-in passes must be its own to pass: not a lent name or a host's text after
// it expired, and readable up to its zero byte. Otherwise the host would read it inside its own
// routine, and the fault would look like the host's: the call ends here, naming the argument.
void CheckPassedText(HostRoutine routine, const char* text, const char* role) {
  if (current == nullptr || !ProbedCallActive()) return;
  const std::string call = std::string(RoutineName(routine)) + " (slot " + std::to_string(static_cast<int>(routine)) + ")";
  std::string why, rule = "call.arguments";
  for (const GuardedNameLender* lender : {current->Guarded(), current->ReplaceTexts()}) {
    if (lender == nullptr) continue;
    const std::string expired = lender->Expired(text);
    if (expired.empty()) continue;
    why = "the " + std::string(lender->noun) + " " + expired + ", which expired " + lender->expiry;
    rule = lender == current->Guarded() ? "text.lent_name" : "text.replace_str";
    break;
  }
  if (why.empty() && !ReadableText(text, 1u << 20)) why = "an unreadable text at " + ModuleAddressText(text);
  if (why.empty()) return;
  const ProgressRecord& progress = Progress();
  refused = CheckResult{};
  refused.status = Status::Failed;
  refused.reason = "passed " + call + " as its " + role + " " + why + ", in " + progress.entry;
  refused.rules = rule;
  refused.slot = static_cast<int32_t>(routine);
  AbandonProbedCall();
}

bool InitOnly(HostRoutine routine) {
  switch (routine) {
    case HostRoutine::DeclareParameter:
    case HostRoutine::AddParameterChoice:
    case HostRoutine::SetParameterBounds:
    case HostRoutine::SetDisplayName:
    case HostRoutine::SetupCall7:
    case HostRoutine::SetupCall11: return true;
    default: return false;
  }
}

void OnHostCall(HostRoutine routine) {
  const DWORD thread = GetCurrentThreadId();
  const bool inEntry = entryRunning.load();
  if (!inEntry || thread != entryThread.load()) NoteOutsideCall(routine, thread, inEntry);
  EnterCriticalSection(&hostLock);
  NoteHostCall(RoutineName(routine));
  CompareCallState(routine);
  if (InitOnly(routine) && inEntry && current != nullptr && std::strcmp(Progress().entryName, "Init") != 0)
    current->contractBreaches.push_back(std::string(RoutineName(routine)) + " (slot " +
                                        std::to_string(static_cast<int>(routine)) +
                                        ") called outside Init: the host takes the indicator's name and parameters from Init alone");
  if (forwarding == nullptr) return;
  const int slot = static_cast<int>(routine);
  if (forwardSlot == slot + forwarding->ForwardBank() * 0x100) {
    InspectReturnSite(*forwarding, routine, forwardReturn);
  } else if (!staleNoted[slot]) {
    staleNoted[slot] = true;
    forwarding->staleCalls.push_back({std::string(RoutineName(routine)) + " (slot " + std::to_string(slot) +
                                          ") was called at an address its slot no longer holds, the routine it held before, in " +
                                          Progress().entry,
                                      slot});
  }
  forwardSlot = -1;
}

// The module's entry as the loader holds it, wrapped: the loader calls the wrapper for thread
// attach, thread detach and process detach (process attach has run by then), and the wrapper
// calls the entry and notes what it returned, the bytes it removed and the registers it kept.
// The real entry of each module wrapped, by its instance: a module that stays loaded through
// an unload (pinned) keeps its wrapper, and is found here when it is loaded again.
std::map<const void*, const void*>& RealEntries() {
  static std::map<const void*, const void*> entries;
  return entries;
}

const char* ReasonName(DWORD reason) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: return "process attach";
    case DLL_THREAD_ATTACH: return "thread attach";
    case DLL_THREAD_DETACH: return "thread detach";
    default: return "process detach";
  }
}

BOOL WINAPI WrappedEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  const auto found = RealEntries().find(instance);
  if (found == RealEntries().end()) return TRUE;
  const void* entry = found->second;
  const uint32_t result = CallModuleEntry(entry, instance, reason, reserved);
  if (current != nullptr) {
    const std::string at = std::string("the module entry at ") + ReasonName(reason);
    if (result != 1) current->NoteEntryBreach("attach.success", at + " returned " + std::to_string(result) + ", not 1 (success)");
    if (entryCall[0] != 12)
      current->NoteEntryBreach("abi.stack_bytes", at + " removed " + std::to_string(static_cast<int32_t>(entryCall[0])) +
                                                      " bytes of arguments, expected 12" +
                                                      (entryCall[0] == 0 ? " (a cdecl entry?)" : ""));
    if (entryCall[1] != 1) current->NoteEntryBreach("abi.callee_saved", at + " did not preserve EBX, ESI, EDI and EBP");
  }
  return static_cast<BOOL>(result);
}

// The loader's entry for the module: PEB, its loader data, the modules in load order.
uint32_t* LoaderEntryPoint(void* module) {
  uint8_t* peb;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
  auto* ldr = *reinterpret_cast<uint8_t**>(peb + 0x0C);
  auto* head = reinterpret_cast<LIST_ENTRY*>(ldr + 0x0C);
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    auto* entry = reinterpret_cast<uint8_t*>(link);  // InLoadOrderLinks comes first
    if (*reinterpret_cast<void**>(entry + 0x18) == module) return reinterpret_cast<uint32_t*>(entry + 0x1C);
  }
  return nullptr;
}

void WrapModuleEntry(void* module) {
  uint32_t* entryPoint = LoaderEntryPoint(module);
  const auto wrapper = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&WrappedEntry));
  if (entryPoint == nullptr || *entryPoint == 0 || *entryPoint == wrapper) return;  // none, or wrapped already
  RealEntries()[module] = reinterpret_cast<const void*>(static_cast<uintptr_t>(*entryPoint));
  *entryPoint = wrapper;
}

bool Writable(DWORD protection) {
  return (protection & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                        PAGE_EXECUTE_WRITECOPY)) != 0;
}

struct ThreadCall {
  ProbeCall* probe;
  uint32_t result;
  StackRange stack;  // the thread's, which dies with it
  ValidationHost* host;
};

DWORD WINAPI RunProbe(void* parameter) {
  auto* call = static_cast<ThreadCall*>(parameter);
  // This thread's attach has run: the record as the host wrote it, or a finding.
  call->host->ExpectRecordAfterNotification();
  entryThread = GetCurrentThreadId();
  call->stack = ThisStack();
  entryRunning = true;
  call->result = CallProbed(call->probe);
  entryRunning = false;
  return 0;
}

DWORD WINAPI DoNothing(void*) { return 0; }

// The first fault raised while Windows notifies the module of a thread's start or end: the
// loader swallows it, so a vectored handler, which sees every exception first, notes it.
struct LoaderWatch {
  std::atomic<bool> active{false};
  std::atomic<uint32_t> code{0};
  const void* at = nullptr;
} loaderWatch;

LONG CALLBACK NoteLoaderFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  if (loaderWatch.active && !entryRunning && (exception.ExceptionCode & 0xC0000000u) == 0xC0000000u) {
    uint32_t none = 0;
    if (loaderWatch.code.compare_exchange_strong(none, exception.ExceptionCode)) loaderWatch.at = exception.ExceptionAddress;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs the routine on a thread of its own and waits for its end; a fault raised meanwhile
// outside the routine (in the module's thread attach or detach) goes into `faults`.
void RunAndJoin(LPTHREAD_START_ROUTINE routine, void* parameter, std::vector<std::string>* faults = nullptr) {
  loaderWatch.code = 0;
  loaderWatch.active = true;
  void* watch = AddVectoredExceptionHandler(1, &NoteLoaderFault);
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
  loaderWatch.active = false;
  if (watch != nullptr) RemoveVectoredExceptionHandler(watch);
  if (thread == nullptr) throw CheckEnded{{Status::Error, "the validator cannot start a thread", "", {}, {}, 0}};
  CloseHandle(thread);
  if (faults != nullptr && loaderWatch.code != 0 && faults->empty())
    faults->push_back(ExceptionText(loaderWatch.code) + " at " + ModuleAddressText(loaderWatch.at) +
                      " while Windows notified the module of a thread the host started or ended (thread attach or "
                      "detach, in its entry or a TLS callback), which the loader swallowed");
}

}  // namespace

const char* EntryName(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Init: return "Init";
    case EntryPoint::Calculate: return "Calculate";
    case EntryPoint::OnParamsChange: return "OnParamsChange";
    case EntryPoint::ReplaceStr: return "ReplaceStr";
  }
  return "?";
}

uint32_t ExpectedBytes(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Calculate: return 4;
    case EntryPoint::ReplaceStr: return 8;
    default: return 0;
  }
}

std::string EntryText(EntryPoint entry, std::optional<int32_t> bar) {
  return std::string(EntryName(entry)) + (bar ? "(" + std::to_string(*bar) + ")" : "");
}

ValidationHost::ValidationHost(const CheckContext& c) : context(c), interned_(new InternedNames) {
  static bool lockReady = false;
  if (!lockReady) {
    InitializeCriticalSection(&outsideLock);
    InitializeCriticalSection(&hostLock);
  }
  lockReady = true;
  current = this;
  hostThread = GetCurrentThreadId();
  lastEntry.clear();
  for (auto& kind : outsideNoted)
    for (auto& noted : kind) noted = false;
  for (auto& kinds : callStateNoted)
    for (bool& noted : kinds) noted = false;
  lender = interned_.get();
  onEnter = &OnHostCall;
  onLeave = &OnHostCallEnd;
  checkText = &CheckPassedText;
  contextsApart = true;
}

ValidationHost::~ValidationHost() {
  if (forwarding == this) forwarding = nullptr;
  Unload();
  EnterCriticalSection(&outsideLock);
  if (current == this) current = nullptr;
  LeaveCriticalSection(&outsideLock);
  ReleaseLentName();
  lender = nullptr;  // the lenders go with this object, before the chart host's destructor runs
  if (guarded_) SetGuardedNames(nullptr);
  if (replaceTexts_) SetGuardedTexts(nullptr);
}

void ValidationHost::Load(bool awayFromPreferredBase) { Load(context.plugin, awayFromPreferredBase); }

void ValidationHost::Load(const std::string& path, bool awayFromPreferredBase) {
  Unload();
  PeImage image;
  std::string error;
  if (ParsePeFile(ReadWholeFile(path), image, error)) preferredBase_ = image.imageBase;
  if (awayFromPreferredBase && preferredBase_ != 0)
    reservation_ = VirtualAlloc(reinterpret_cast<void*>(preferredBase_), image.sizeOfImage,
                                MEM_RESERVE, PAGE_NOACCESS);
  threadsBeforeLoad_ = ProcessThreads();
  const ProcessState before = TakeProcessState();
  if (!ChartHost::Load(path, error)) throw CheckEnded{{Status::Failed, error, "", {}, {}, 0}};
  range_ = RangeOfModule(Module().handle);
  WrapModuleEntry(Module().handle);
  FindLoadedRuntimes();
  NoteProcessState(before, "the module entry at process attach (LoadLibrary)", "module entry", std::nullopt);
  NoteMachineState(4, "the module entry at process attach (LoadLibrary)", "module entry", std::nullopt, Module().attach);
  lastEntry = "the load";
  // A lenient host: a record the plug-in placed in read-only data is made writable, so that
  // only the module checks report it and every other check can run.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(Module().Record, &info, sizeof info) != 0 && !Writable(info.Protect)) {
    DWORD old;
    VirtualProtect(Module().Record, RecordWords * 4, PAGE_READWRITE, &old);
  }
  FillSlots();
}

void ValidationHost::Unload() {
  const bool loaded = Module().handle != nullptr;
  UnloadReport report;
  const ProcessState before = TakeProcessState();
  // What still runs or points into the freed range is held and made harmless, so that it
  // faults never, rather than in whatever the host does next.
  std::vector<HeldThread> held;
  if (loaded) {
    NoteUnloadedModule(range_);
    held = HoldThreadsSince(threadsBeforeLoad_, range_);
  }
  unloadingModule = true;
  ChartHost::Unload(&report);
  unloadingModule = false;
  if (loaded) {
    FindLoadedRuntimes();
    NoteProcessState(before, "the module entry at process detach (FreeLibrary)", "module entry", std::nullopt);
    for (const std::string& left : LeftAfterUnload(range_, held)) leftAfterUnload.push_back(left);
    range_ = ModuleRange{};
  }
  if (loaded && report.measured) {
    NoteMachineState(5, "the module entry at process detach (FreeLibrary)", "module entry", std::nullopt, report.detach);
    if (report.faultCode != 0)
      unloadFaults.push_back(ExceptionText(report.faultCode) + " at " + report.faultAt +
                             " in the module entry at process detach (FreeLibrary), which the loader swallowed");
  }
  hostValues_.clear();
  if (reservation_ != nullptr) VirtualFree(reservation_, 0, MEM_RELEASE);
  reservation_ = nullptr;
}

// Puts the clearing stub before the routine this host just put into the slot.
void ValidationHost::GuardSlot(int slot) {
  clearTargets[slot] = RoutineHalf(slot);
  RoutineHalf(slot) = clearStubs[slot];
}

void ValidationHost::FillSlots() {
  FillAll();
  // Each fill's contexts its own: a plug-in that kept a Context from an earlier session (a
  // load before, or the last Init) passes a value this fill never gave.
  static uint32_t fills = 0;
  ++fills;
  for (HostRoutine routine : AllRoutines) {
    const int slot = static_cast<int>(routine);
    ContextHalf(slot) = ContextFor(slot) ^ ((fills & 0x7F) << 24);
  }
  for (HostRoutine routine : AllRoutines) GuardSlot(static_cast<int>(routine));
  FillTrapSlots(Module().Record, &OnTrap);
  filled_.assign(Module().Record, Module().Record + RecordWords);
}

void ValidationHost::SetSlot(HostRoutine routine, bool withRoutine, bool withContext) {
  const int slot = static_cast<int>(routine);
  Fill(routine);
  GuardSlot(slot);
  SetSlot(slot, withRoutine ? RoutineHalf(slot) : 0, withContext ? ContextHalf(slot) : 0);
}

void ValidationHost::SetSlot(int slot, uint32_t routine, uint32_t context) {
  RoutineHalf(slot) = routine;
  ContextHalf(slot) = context;
  filled_[static_cast<size_t>(1 + 2 * slot)] = routine;
  filled_[static_cast<size_t>(2 + 2 * slot)] = context;
}

void ValidationHost::RouteThroughForwarders(bool newContexts) {
  for (HostRoutine routine : AllRoutines) {
    const int slot = static_cast<int>(routine);
    // The routine the stub reaches: this host's, behind its clearing stub, however the slot
    // was routed before.
    forwardTargets[slot] = clearStubs[slot];
    const uint32_t context = newContexts ? ContextHalf(slot) ^ 0x00A50000u : ContextHalf(slot);
    if (RoutineHalf(slot) != 0) SetSlot(slot, forwardStubs[slot], context);
  }
  forwardBank_ = 0;
  forwardSlot = -1;
  forwarding = this;
  std::fill(std::begin(staleNoted), std::end(staleNoted), false);
  std::fill(std::begin(cleanupNoted), std::end(cleanupNoted), false);
}

void ValidationHost::MoveSlots() {
  ++moves_;
  const bool wasForwarding = forwarding == this;
  for (HostRoutine routine : AllRoutines) {
    const int slot = static_cast<int>(routine);
    uint32_t routineHalf = RoutineHalf(slot), contextHalf = ContextHalf(slot);
    if (moveRoutines && routineHalf != 0) {
      forwardTargets[slot] = clearStubs[slot];
      routineHalf = (wasForwarding ? 1 - forwardBank_ : 0) == 0 ? forwardStubs[slot] : forwardStubsB[slot];
    }
    // Another non-zero value of the host's: the moved contexts never meet 0 nor repeat soon.
    if (moveContexts && contextHalf != 0) contextHalf = ContextFor(slot) ^ ((moves_ & 0xFF) << 16) ^ 0x00010000u;
    SetSlot(slot, routineHalf, contextHalf);
  }
  if (moveRoutines) {
    forwardBank_ = wasForwarding ? 1 - forwardBank_ : 0;
    if (!wasForwarding) {
      forwardSlot = -1;
      std::fill(std::begin(staleNoted), std::end(staleNoted), false);
      std::fill(std::begin(cleanupNoted), std::end(cleanupNoted), false);
    }
    forwarding = this;
  }
}

void ValidationHost::GuardLentNames() {
  guarded_.reset(new GuardedNameLender);
  lender = guarded_.get();
  SetGuardedNames(guarded_.get());
}

void ValidationHost::GuardReplaceTexts() {
  replaceTexts_.reset(new GuardedNameLender("text", "when ReplaceStr returned"));
  SetGuardedTexts(replaceTexts_.get());
}

void ValidationHost::Call(EntryPoint entry, std::optional<int32_t> bar,
                          const std::vector<uint32_t>& items) {
  const void* routine = nullptr;
  switch (entry) {
    case EntryPoint::Init: routine = reinterpret_cast<const void*>(Module().Init); break;
    case EntryPoint::Calculate: routine = reinterpret_cast<const void*>(Module().Calculate); break;
    case EntryPoint::OnParamsChange: routine = reinterpret_cast<const void*>(Module().OnParamsChange); break;
    case EntryPoint::ReplaceStr: routine = reinterpret_cast<const void*>(Module().ReplaceStr); break;
  }
  if (routine == nullptr) return;
  ProbeCall probe;
  probe.routine = routine;
  probe.items = items.data();
  probe.count = static_cast<uint32_t>(items.size());
  probe.alignment = alignment;
  if (moveRoutines || moveContexts) MoveSlots();
  __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(entryControl), "=m"(entryMxcsr));
  const ProcessState before = TakeProcessState();
  NoteEntry(EntryName(entry), bar);
  trapped = Trapped{};
  refused = CheckResult{};
  uint32_t abandoned;
  if (onOtherThread) {
    // Now and then a thread starts and ends between two calls, as a host's workers come
    // and go: the module sees thread attach and detach around its entry points.
    static unsigned calls = 0;
    if (calls++ % 8 == 0) RunAndJoin(&DoNothing, nullptr, &threadNotificationFaults);
    ThreadCall call{&probe, 0, {}, this};
    RunAndJoin(&RunProbe, &call, &threadNotificationFaults);
    abandoned = call.result;
    entryStack_ = call.stack;
  } else {
    entryThread = GetCurrentThreadId();
    entryStack_ = ThisStack();
    entryRunning = true;
    abandoned = CallProbed(&probe);
    entryRunning = false;
  }
  EndEntry();
  lastEntry = EntryText(entry, bar);
  NoteProcessState(before, EntryText(entry, bar), EntryName(entry), bar);
  if (abandoned != 0 && !refused.reason.empty()) {
    CheckResult result = refused;
    result.entryPoint = EntryName(entry);
    result.bar = bar;
    throw CheckEnded{result};
  }
  if (abandoned != 0) {
    CheckResult result;
    result.status = Status::Unsupported;
    result.slot = trapped.slot;
    result.entryPoint = EntryName(entry);
    result.bar = bar;
    result.reason = "called slot " + std::to_string(trapped.slot) +
                    ", which is none of the fifteen this interface describes (context " +
                    Hex(trapped.context) + "), in " + EntryText(entry, bar);
    throw CheckEnded{result};
  }
  const auto index = static_cast<size_t>(entry);
  if (probe.bytesRemoved != ExpectedBytes(entry) && !noted_[index][0]) {
    noted_[index][0] = true;
    std::string text = EntryText(entry, bar) + " removed " + std::to_string(static_cast<int32_t>(probe.bytesRemoved)) +
                       " bytes of arguments, expected " + std::to_string(ExpectedBytes(entry));
    if (probe.bytesRemoved == 0 && ExpectedBytes(entry) != 0) text += " (a cdecl routine?)";
    stackBreaches.push_back({text, std::nullopt});
  }
  const std::string clobbered = ClobberedRegisters(probe);
  if (!clobbered.empty() && !noted_[index][1]) {
    noted_[index][1] = true;
    registerBreaches.push_back({EntryText(entry, bar) + " did not preserve " + clobbered, std::nullopt});
  }
  NoteMachineState(static_cast<int>(index), EntryText(entry, bar), EntryName(entry), bar, probe);
  for (HostRoutine routine : AllRoutines) {
    const int slot = static_cast<int>(routine);
    if (directionAtCall[slot] == 0) continue;
    directionAtCall[slot] = 0;
    if (!noted_[index][6])
      directionBreaches.push_back({EntryText(entry, bar) + " called " + RoutineName(routine) + " (slot " +
                                       std::to_string(slot) + ") with the direction flag set, which must be clear at a call",
                                   EntryName(entry), bar});
    noted_[index][6] = true;
  }
  if (afterEntry) afterEntry(EntryText(entry, bar));
  if (entry == EntryPoint::Init) TakeVariables();
  else CompareVariables(EntryText(entry, bar), EntryName(entry), bar);
  WatchRecord(entry, bar);
  CollectBreaches(entry, bar);
}

void ValidationHost::NoteMachineState(int entryIndex, const std::string& entryText, const std::string& entryName,
                                      std::optional<int32_t> bar, const ProbeCall& call) {
  auto note = [&](int kind, std::vector<StateFinding>& list, const std::string& what) {
    if (what.empty() || noted_[entryIndex][kind]) return;
    noted_[entryIndex][kind] = true;
    list.push_back({entryText + " handed back " + what, entryName, bar});
  };
  if (call.routine == nullptr) return;  // nothing measured
  note(3, x87Breaches, X87ControlChange(call));
  note(4, x87Breaches, X87StackLeft(call).empty() ? "" : X87StackLeft(call) + ", which must be empty on return");
  note(5, mxcsrBreaches, MxcsrChange(call));
  note(6, directionBreaches, DirectionFlagLeftSet(call) ? "the direction flag set, which must be clear on return" : "");
}

void ValidationHost::NoteProcessState(const ProcessState& before, const std::string& entryText,
                                      const std::string& entryName, std::optional<int32_t> bar) {
  const std::vector<std::string> changes = ProcessStateChanges(before, TakeProcessState());
  if (changes.empty()) return;
  for (const std::string& change : changes) {
    // One finding per entry point and kind of change: the kind is the words before its value.
    const std::string kind = entryName + "|" + change.substr(0, change.find(" \"") == std::string::npos ? 24 : change.find(" \""));
    if (!processNoted_.insert(kind).second) continue;
    processBreaches.push_back({entryText + " left " + change + ": the host's process state is the host's", entryName, bar});
  }
  RestoreProcessState(before);
}

void ValidationHost::StartAndEndThread() {
  const ProcessState before = TakeProcessState();
  RunAndJoin(&DoNothing, nullptr, &threadNotificationFaults);
  NoteProcessState(before, "the module entry at thread attach or detach", "module entry", std::nullopt);
  ExpectRecordAfterNotification();
}

void ValidationHost::ExpectRecordAfterNotification() {
  // Thread notifications leave the record as it is.
  if (Module().Record == nullptr || filled_.empty()) return;
  for (int word = 0; word < RecordWords; ++word) {
    if (Module().Record[word] == filled_[static_cast<size_t>(word)]) continue;
    NoteEntryBreach("attach.success", "the module entry at thread attach or detach changed the record: word " + std::to_string(word) +
                                          " (" + (word == 0 ? std::string("Size") : "slot " + std::to_string((word - 1) / 2)) +
                                          ") reads " + Hex(Module().Record[word]) + ", the host wrote " +
                                          Hex(filled_[static_cast<size_t>(word)]));
    break;
  }
  std::copy(filled_.begin(), filled_.end(), Module().Record);
}

void ValidationHost::NoteEntryBreach(const char* rule, const std::string& text) {
  for (const EntryBreach& known : entryBreaches)
    if (known.rule == rule) return;
  entryBreaches.push_back({rule, text});
}

std::vector<std::string> ValidationHost::OutsideCalls() const {
  EnterCriticalSection(&outsideLock);
  std::vector<std::string> calls = outsideCalls;
  LeaveCriticalSection(&outsideLock);
  return calls;
}

void ValidationHost::TakeVariables() {
  hostValues_.clear();
  for (const Parameter& p : parameters) {
    // A variable on the stack of the thread that ran Init (init.parameters' finding) is
    // never looked at again: that stack may be gone with its thread.
    if (p.variable == nullptr || p.kind == HostCode::ParamKindGroup || entryStack_.Holds(p.variable) ||
        OnThisStack(p.variable))
      continue;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(p.variable, &info, sizeof info) == 0 || info.State != MEM_COMMIT || !Writable(info.Protect) ||
        static_cast<const char*>(p.variable) + 4 > static_cast<const char*>(info.BaseAddress) + info.RegionSize)
      continue;  // init.parameters' finding
    uint32_t value;
    std::memcpy(&value, p.variable, sizeof value);
    hostValues_.push_back({p.variable, p.name, value});
  }
}

StackRange ThisStack() {
  const NT_TIB* tib;  // the thread's information block, which fs points at on 32-bit Windows
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(tib->StackLimit, &info, sizeof info) == 0) return {};
  return {static_cast<const char*>(info.AllocationBase), static_cast<const char*>(tib->StackBase)};
}

bool OnThisStack(const void* address) { return ThisStack().Holds(address); }

void ValidationHost::SetValue(const std::string& name, int64_t value) {
  const Parameter* p = FindParameter(name);
  if (p != nullptr && p->variable != nullptr && OnThisStack(p->variable)) return;
  ChartHost::SetValue(name, value);
  if (p == nullptr || p->variable == nullptr) return;
  for (HostValue& held : hostValues_)
    if (held.variable == p->variable) held.value = static_cast<uint32_t>(value);
}

void ValidationHost::CompareVariables(const std::string& entryText, const std::string& entryName,
                                      std::optional<int32_t> bar) {
  for (const HostValue& held : hostValues_) {
    uint32_t now;
    std::memcpy(&now, held.variable, sizeof now);
    if (now == held.value || variableNoted_.count(held.variable) != 0) continue;
    variableNoted_.insert(held.variable);
    std::string bytes;
    int changed = 0;
    for (int byte = 0; byte < 4; ++byte)
      if (((now ^ held.value) >> (8 * byte)) & 0xFF) {
        bytes += (bytes.empty() ? "" : ", ") + std::to_string(byte);
        ++changed;
      }
    variableWrites.push_back({entryText + " wrote " + (changed == 1 ? "byte " : "bytes ") + bytes +
                                  " of the variable of \"" + held.name + "\": it held " + Hex(held.value) +
                                  " as the host left it, and now " + Hex(now) +
                                  " (after Init the host alone writes all four bytes)",
                              entryName, bar});
  }
}

void ValidationHost::CollectBreaches(EntryPoint entry, std::optional<int32_t> bar) {
  const std::string in = " in " + EntryText(entry, bar);
  for (const std::string& breach : contractBreaches) breaches.push_back({breach + in, entry, bar});
  contractBreaches.clear();
  const int has = static_cast<int>(HostRoutine::HasObject);
  const bool couldAsk = RoutineHalf(has) != 0 && ContextHalf(has) != 0;
  if (couldAsk)
    for (const std::string& name : refusedCreates)
      breaches.push_back({"CreateObject(\"" + name + "\") over an object of that name already in the chart" + in,
                          entry, bar});
  refusedCreates.clear();
}

void ValidationHost::WatchRecord(EntryPoint entry, std::optional<int32_t> bar) {
  uint32_t* record = Module().Record;
  // Every word of the record, Size included: the plug-in writes none of them after the reset.
  for (int word = 0; word < RecordWords; ++word) {
    if (record[word] == filled_[static_cast<size_t>(word)]) continue;
    const int slot = word == 0 ? -1 : (word - 1) / 2;
    const auto index = static_cast<size_t>(entry);
    if (!noted_[index][2]) {
      noted_[index][2] = true;
      if (word == 0) {
        slotWrites.push_back({EntryText(entry, bar) + " wrote " + Hex(record[0]) + " into the record's Size, which held " +
                                  Hex(filled_[0]),
                              std::nullopt});
      } else {
        std::string name = IsTrapSlot(slot) ? "" : std::string(" ") + RoutineName(static_cast<HostRoutine>(slot));
        slotWrites.push_back({EntryText(entry, bar) + " wrote " + Hex(record[word]) + " into the " +
                                  ((word - 1) % 2 == 0 ? "Routine" : "Context") + " of slot " +
                                  std::to_string(slot) + name + ", which held " +
                                  Hex(filled_[static_cast<size_t>(word)]),
                              slot});
      }
    }
    // Put back, so that the other checks meet the record they expect.
    record[word] = filled_[static_cast<size_t>(word)];
  }
}

void ValidationHost::Init() {
  // Each Init declares the list afresh, as a host rebuilds it: the last Init's list is the one.
  parameters.clear();
  Call(EntryPoint::Init, std::nullopt, {});
}

void ValidationHost::Calculate(int32_t index) {
  Call(EntryPoint::Calculate, index, {static_cast<uint32_t>(index)});
}

void ValidationHost::OnParamsChange() { Call(EntryPoint::OnParamsChange, std::nullopt, {}); }

void ValidationHost::ReplaceStr(char** target, const char* text) {
  if (replaceTexts_) {
    const std::string copy = text;
    text = replaceTexts_->Place(copy, "\"" + copy.substr(0, 24) + (copy.size() > 24 ? "...\"" : "\"") +
                                          " handed to ReplaceStr");
    if (text == nullptr) throw CheckEnded{{Status::Error, "the validator cannot reserve a page for ReplaceStr's text", "", {}, {}, 0}};
  }
  Call(EntryPoint::ReplaceStr, std::nullopt,
       {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)),
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text))});
  if (replaceTexts_) replaceTexts_->Retire();
}

void ValidationHost::CalculateAll() {
  for (int32_t index = static_cast<int32_t>(bars.size()) - 1; index >= 0; --index) Calculate(index);
}

void ValidationHost::AppendBar(double time) {
  bars.push_back(time);
  Calculate(0);
}
