/*
 * Counts what a loaded 32-bit module obtains from its C runtime and gives back. CountModuleHeap
 * replaces the module's imported malloc, calloc, realloc and free with wrappers that call the
 * saved originals and record blocks, sizes and releases, which the query functions then read. With
 * GuardHeapTails on, the wrappers also put a pattern behind new blocks; it is compared on resize,
 * on release and in HeapTailBreach. FindRuntimeHeap and RuntimeBlockIsLive are a separate path
 * that asks the runtime's own heap and needs no hooks. The state is file-wide, so one set of
 * counts serves the process.
 */
#include "host/module_heap.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

ModuleHeap heap;
// Blocks obtained while counting, with their requested sizes; a block obtained before the
// counting began (the module's start-up) is released without being counted.
std::unordered_map<void*, size_t>* blocks = nullptr;
// Blocks the module released since the counting began, counted or not (the runtime's own
// _strdup allocates where the hooks cannot see, and the module's free releases it).
std::unordered_set<void*>* releasedBlocks = nullptr;

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);
// The module's own routines, as its import table held them: every block still comes from
// the module's own runtime, so one obtained before the counting can be released after it.
MallocFn originalMalloc = nullptr;
CallocFn originalCalloc = nullptr;
ReallocFn originalRealloc = nullptr;
FreeFn originalFree = nullptr;

// Guard tails: while on, each block the module obtains has bytes of a known pattern after the
// bytes it asked for, compared at its release and whenever the host asks.
constexpr size_t TailBytes = 16;
constexpr unsigned char TailByte = 0xFD;
// Governs new blocks only; a tail already placed is still compared after this is turned off.
bool guardingTails = false;
std::unordered_map<void*, size_t>* tailed = nullptr;  // block -> bytes asked for
std::string tailBreach;  // the first overrun found

// Needs size + TailBytes bytes at the block: a request for 10 bytes has 26, with the pattern in
// bytes 10 to 25.
void PutTail(void* block, size_t size) {
  std::memset(static_cast<unsigned char*>(block) + size, TailByte, TailBytes);
  (*tailed)[block] = size;
}

// The first byte past the block's end that is not the pattern any more: its offset from the
// end, or -1.
int TailWritten(void* block, size_t size) {
  const unsigned char* tail = static_cast<const unsigned char*>(block) + size;
  // Offset 0 is the byte right after the request: ten characters and a terminator copied into a
  // 10-byte block give 0.
  for (size_t i = 0; i < TailBytes; ++i)
    if (tail[i] != TailByte) return static_cast<int>(i);
  return -1;
}

// Compares a block's tail and then forgets it. It has to run before the runtime gets the block
// back, because the tail may not be read after that.
void NoteTail(void* block, const char* when) {
  if (tailed == nullptr) return;
  auto found = tailed->find(block);
  if (found == tailed->end()) return;
  const int written = TailWritten(block, found->second);
  if (written >= 0 && tailBreach.empty()) {
    char text[200];
    std::snprintf(text, sizeof text, "byte %d past the end of a block of %zu bytes the module obtained (at %p) was written, seen %s",
                  written, found->second, block, when);
    tailBreach = text;
  }
  // The runtime may hand this address out again for a block without a tail, which a leftover entry
  // would misjudge.
  tailed->erase(found);
}

// Returns the size unchanged when guarding is off or the sum would overflow. The wrappers compare
// the result with the size to learn whether there is room for a tail.
size_t WithTail(size_t size) { return guardingTails && size <= SIZE_MAX - TailBytes ? size + TailBytes : size; }

void Obtained(void* block, size_t size) {
  // The runtime reuses addresses, so a block released earlier may be live again under the same
  // pointer.
  releasedBlocks->erase(block);
  ++heap.allocations;
  (*blocks)[block] = size;
  // Counts the bytes the module asked for, without the tail, so guarding does not change the
  // figures.
  heap.liveBytes += static_cast<int64_t>(size);
  if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
}

void Released(void* block) {
  // Recorded before the lookup, so that a block from before the counting is also known as
  // released, while the byte count stays untouched for it.
  releasedBlocks->insert(block);
  auto found = blocks->find(block);
  if (found == blocks->end()) return;
  heap.liveBytes -= static_cast<int64_t>(found->second);
  blocks->erase(found);
}

void* __cdecl CountingMalloc(size_t size) {
  const size_t asked = WithTail(size);
  void* block = originalMalloc(asked);
  if (block != nullptr) Obtained(block, size);
  if (block != nullptr && asked != size) PutTail(block, size);
  return block;
}

void* __cdecl CountingCalloc(size_t count, size_t size) {
  // Tests the product for overflow without computing it. A request that does not fit goes to the
  // runtime's calloc as it came, which refuses it.
  const bool fits = size == 0 || count <= SIZE_MAX / size;
  if (guardingTails && fits) {
    const size_t asked = WithTail(count * size);
    // The tail is seldom a whole number of elements, so the block is asked for as one element: 3
    // elements of 8 bytes become calloc(1, 40), and the last 16 bytes then take the pattern.
    void* block = asked != count * size ? originalCalloc(1, asked) : originalCalloc(count, size);
    if (block != nullptr) Obtained(block, count * size);
    if (block != nullptr && asked != count * size) PutTail(block, count * size);
    return block;
  }
  void* block = originalCalloc(count, size);
  if (block != nullptr) Obtained(block, count * size);
  return block;
}

void* __cdecl CountingRealloc(void* old, size_t size) {
  // Before the call, since realloc may move the block and release the old memory.
  if (old != nullptr) NoteTail(old, "when the module resized it");
  // Size 0 gets no tail: to the runtime it means release, and adding 16 bytes would turn it into a
  // resize.
  const size_t asked = size == 0 ? 0 : WithTail(size);
  void* block = originalRealloc(old, asked);
  if (block != nullptr && asked != size) PutTail(block, size);
  if (block == nullptr && size != 0) return block;  // failed: the old block stays as it was
  // Read before Released, which removes the entry it looks for.
  const bool resized = old != nullptr && blocks->count(old) != 0;
  if (old != nullptr) Released(old);  // and obtained again below when it stayed in place
  if (block != nullptr) {
    Obtained(block, size);
    // Takes back the one Obtained added. Resizing a counted block from 100 to 300 bytes adds 200
    // live bytes and no allocation; a block from before the counting does count as new here.
    if (resized) --heap.allocations;  // the same block, resized; not a new one
  }
  return block;
}

void __cdecl CountingFree(void* block) {
  if (block != nullptr) NoteTail(block, "when the module released it");
  if (block != nullptr) Released(block);
  originalFree(block);
}

// Ignores case, as import tables spell these names both ways.
bool IsRuntimeModule(const char* name) {
  // The C runtimes a plug-in's compiler may link against, and the heap part of the
  // universal runtime's API sets.
  static const char* const runtimes[] = {"msvcrt.dll", "ucrtbase.dll", "ucrtbased.dll",
                                         "api-ms-win-crt-heap-l1-1-0.dll", "msvcr100.dll",
                                         "msvcr110.dll", "msvcr120.dll", "msvcr90.dll",
                                         "msvcr80.dll", "msvcr71.dll", "msvcr70.dll"};
  for (const char* runtime : runtimes)
    if (_stricmp(name, runtime) == 0) return true;
  return false;
}

using HeapHandleFn = intptr_t(__cdecl*)();
using MsizeFn = size_t(__cdecl*)(void*);
HANDLE runtimeHeap = nullptr;
MsizeFn runtimeMsize = nullptr;

}  // namespace

bool FindRuntimeHeap(void* handle, std::string& runtime, std::string& error) {
  // Cleared first, so a failed search does not leave the heap of an earlier module in use.
  runtimeHeap = nullptr;
  runtimeMsize = nullptr;
  auto* base = static_cast<uint8_t*>(handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    error = "the module imports nothing";
    return false;
  }
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    const char* name = reinterpret_cast<const char*>(base + d->Name);
    if (!IsRuntimeModule(name) || d->OriginalFirstThunk == 0) continue;
    bool importsFree = false;
    // The loader overwrites the FirstThunk table with addresses, while this one keeps the names,
    // so the search also works once the hooks are in place.
    for (auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk); names->u1.AddressOfData != 0;
         ++names) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      importsFree = importsFree || std::strcmp(reinterpret_cast<const char*>(byName->Name), "free") == 0;
    }
    // A module may import from several runtimes; the one that supplies its free is the one whose
    // heap matters.
    if (!importsFree) continue;
    runtime = name;
    HMODULE module = GetModuleHandleA(name);
    const auto heapHandle = module ? reinterpret_cast<HeapHandleFn>(GetProcAddress(module, "_get_heap_handle")) : nullptr;
    runtimeMsize = module ? reinterpret_cast<MsizeFn>(reinterpret_cast<void*>(GetProcAddress(module, "_msize"))) : nullptr;
    if (heapHandle == nullptr || runtimeMsize == nullptr) {
      error = runtime + " does not name its heap";
      return false;
    }
    runtimeHeap = reinterpret_cast<HANDLE>(heapHandle());
    return runtimeHeap != nullptr;
  }
  error = "the module imports no free of a C runtime DLL (its runtime is linked in, or it has none)";
  return false;
}

bool RuntimeBlockIsLive(const void* block, size_t* size) {
  // Null is ruled out first because HeapValidate takes a null block as a request to check the
  // whole heap.
  if (runtimeHeap == nullptr || block == nullptr || !HeapValidate(runtimeHeap, 0, block)) return false;
  // This is the size the runtime knows, so it includes the tail of a guarded block.
  if (size != nullptr) *size = runtimeMsize(const_cast<void*>(block));
  return true;
}

ModuleHeap& CountedHeap() { return heap; }

void GuardHeapTails(bool on) {
  // Made before the flag is set, as PutTail uses the map without testing it.
  if (tailed == nullptr) tailed = new std::unordered_map<void*, size_t>;
  guardingTails = on;
}

// Compares the tails of blocks still held and returns the first overrun found so far, or an empty
// string. Once one is recorded it stays, and a later `when` has no effect on the text.
std::string HeapTailBreach(const char* when) {
  if (tailed != nullptr)
    for (const auto& [block, size] : *tailed) {
      const int written = TailWritten(block, size);
      if (written < 0 || !tailBreach.empty()) continue;
      char text[200];
      std::snprintf(text, sizeof text, "byte %d past the end of a block of %zu bytes the module obtained (at %p) was written, seen %s",
                    written, size, block, when);
      tailBreach = text;
    }
  return tailBreach;
}

// False again once the runtime hands the same address out through a wrapper.
bool CountedBlockReleased(const void* block) {
  return releasedBlocks != nullptr && releasedBlocks->count(const_cast<void*>(block)) != 0;
}

// Knows only blocks obtained since the counting began or was last reset.
bool CountedBlockIsLive(const void* block) {
  return blocks != nullptr && blocks->count(const_cast<void*>(block)) != 0;
}

void ResetHeapCount() {
  // The hooks stay in place over a reset, so their number is carried over. Tails and a recorded
  // overrun are kept too.
  const int imports = heap.countedImports;
  heap = ModuleHeap{};
  heap.countedImports = imports;
  if (blocks != nullptr) blocks->clear();
  if (releasedBlocks != nullptr) releasedBlocks->clear();
}

bool CountModuleHeap(void* handle, std::string& error) {
  auto* base = static_cast<uint8_t*>(handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    error = "the module imports nothing";
    return false;
  }
  // Both containers must exist before the first import is replaced, since the wrappers use them
  // without a test.
  if (blocks == nullptr) blocks = new std::unordered_map<void*, size_t>;
  if (releasedBlocks == nullptr) releasedBlocks = new std::unordered_set<void*>;
  struct Hook {
    const char* name;
    void* wrapper;
    void** original;
  } hooks[] = {{"malloc", reinterpret_cast<void*>(&CountingMalloc), reinterpret_cast<void**>(&originalMalloc)},
               {"calloc", reinterpret_cast<void*>(&CountingCalloc), reinterpret_cast<void**>(&originalCalloc)},
               {"realloc", reinterpret_cast<void*>(&CountingRealloc), reinterpret_cast<void**>(&originalRealloc)},
               {"free", reinterpret_cast<void*>(&CountingFree), reinterpret_cast<void**>(&originalFree)}};
  int hooked = 0;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (!IsRuntimeModule(reinterpret_cast<const char*>(base + d->Name))) continue;
    if (d->OriginalFirstThunk == 0) continue;  // no names to find the routines by
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    // The two tables run in parallel: the address of the routine named in entry 3 stands in entry
    // 3 of the other, so both pointers advance together, also past skipped entries.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Hook& hook : hooks) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0) continue;
        DWORD old;
        // The import table may be read-only, so its protection is lifted for the write and then
        // put back. The original address has to be saved before the wrapper's replaces it.
        VirtualProtect(&addresses->u1.Function, sizeof(DWORD), PAGE_READWRITE, &old);
        *hook.original = reinterpret_cast<void*>(static_cast<uintptr_t>(addresses->u1.Function));
        addresses->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(hook.wrapper));
        VirtualProtect(&addresses->u1.Function, sizeof(DWORD), old, &old);
        ++hooked;
      }
    }
  }
  heap = ModuleHeap{};
  blocks->clear();
  releasedBlocks->clear();
  // Set after the counters are cleared, which would wipe it.
  heap.countedImports = hooked;
  // Counting needs free and at least one routine that obtains memory: malloc with free passes,
  // malloc alone does not. No hooked import at all is still a success, with countedImports at 0.
  const bool obtains = originalMalloc != nullptr || originalCalloc != nullptr || originalRealloc != nullptr;
  if (hooked > 0 && (!obtains || originalFree == nullptr)) {
    error = "the module imports only part of its runtime's allocation routines";
    return false;
  }
  return true;
}
