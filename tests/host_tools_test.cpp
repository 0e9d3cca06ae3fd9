// The parts of our host that the validator leans on to catch a plug-in: names lent on guard
// pages, traps in the unknown slots, the module-heap counter, and the chart's object list with
// its index by name.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/guarded_names.h"
#include "host/module_heap.h"
#include "host/stack_probe.h"
#include "host/trap_slots.h"
#include "tests/plugin_fixture.h"

namespace {

DWORD Protection(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info.Protect;
}

// The lengths where a page's arithmetic goes wrong: none, one, and either side of a page.
TEST(GuardedNames, EveryLengthEndsWithItsTerminatorOnTheLastByteOfAReadOnlyPage) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  GuardedNameLender lender;
  for (size_t length : {size_t{0}, size_t{1}, page - 1, page, page + 1, 2 * page}) {
    const std::string name(length, 'n');
    const char* lent = lender.Lend(name, 1);
    ASSERT_NE(lent, nullptr) << length << " characters";
    EXPECT_EQ(std::string(lent), name) << length << " characters";
    EXPECT_EQ((reinterpret_cast<uintptr_t>(lent) + length + 1) % page, 0u) << length << " characters";
    // Readable from its first byte to its terminator, and only read.
    EXPECT_EQ(Protection(lent), static_cast<DWORD>(PAGE_READONLY)) << length << " characters";
    EXPECT_EQ(Protection(lent + length), static_cast<DWORD>(PAGE_READONLY)) << length << " characters";
    EXPECT_EQ(lender.Lent(lent + length), "\"" + name + "\", lent by ObjectNameAt(1)") << length << " characters";
    EXPECT_EQ(lender.Lent(lent + length + 1), "") << length << " characters";
  }
}

TEST(GuardedNames, ANameIsReadableUntilRetiredThenNoAccessAndNamed) {
  GuardedNameLender lender;
  const char* first = lender.Lend("Trend 1", 3);
  EXPECT_STREQ(first, "Trend 1");
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // At the end of its page: a read past the terminator faults too.
  EXPECT_EQ((reinterpret_cast<uintptr_t>(first) + 8) % system.dwPageSize, 0u);
  EXPECT_EQ(lender.Expired(first), "");
  const char* second = lender.Lend(std::string(5000, 'x'), 4);  // lending the next retires the first
  EXPECT_EQ(Protection(first), static_cast<DWORD>(PAGE_NOACCESS));
  EXPECT_EQ(lender.Expired(first + 2), "\"Trend 1\", lent by ObjectNameAt(3)");
  EXPECT_EQ(std::string(second).size(), 5000u);
  lender.Retire();
  EXPECT_EQ(Protection(second), static_cast<DWORD>(PAGE_NOACCESS));
  EXPECT_NE(lender.Expired(second), "");
  int local = 0;
  EXPECT_EQ(lender.Expired(&local), "");
}

int trappedSlot = -1;
uint32_t trappedContext = 0;

void NoteTrap(int slot, uint32_t context) {
  trappedSlot = slot;
  trappedContext = context;
  AbandonProbedCall();
}

TEST(TrapSlots, FillOnlyTheFiftySevenUnknownSlotsAndNameTheSlotCalled) {
  uint32_t record[145] = {};
  FillTrapSlots(record, &NoteTrap);
  int traps = 0;
  for (int slot = 0; slot < 72; ++slot) {
    const bool filled = record[1 + 2 * slot] != 0 && record[2 + 2 * slot] != 0;
    EXPECT_EQ(filled, IsTrapSlot(slot)) << "slot " << slot;
    traps += filled;
  }
  EXPECT_EQ(traps, 57);
  EXPECT_EQ(record[0], 0u);
  // Called as a plug-in would, with arguments the trap cannot know: it ends the call.
  const uint32_t items[] = {record[2 + 2 * 40], 1, 2, 3};
  ProbeCall call;
  call.routine = reinterpret_cast<const void*>(static_cast<uintptr_t>(record[1 + 2 * 40]));
  call.items = items;
  call.count = 4;
  EXPECT_EQ(CallProbed(&call), 1u);
  EXPECT_EQ(trappedSlot, 40);
  EXPECT_EQ(trappedContext, record[2 + 2 * 40]);
}

TEST(ModuleHeap, CountsTheModulesOwnBlocksThroughItsImports) {
  ChartHost host;
  LoadPlugin(host);
  std::string error;
  ASSERT_TRUE(CountModuleHeap(host.Module().handle, error)) << error;
  ASSERT_GE(CountedHeap().countedImports, 2);
  char* text = nullptr;
  host.Module().ReplaceStr(&text, "abc");
  EXPECT_EQ(CountedHeap().allocations, 1);
  EXPECT_EQ(CountedHeap().liveBytes, 4);
  EXPECT_TRUE(CountedBlockIsLive(text));
  char* const old = text;
  host.Module().ReplaceStr(&text, "");
  EXPECT_EQ(CountedHeap().liveBytes, 1);
  EXPECT_EQ(CountedHeap().peakBytes, 5);  // our ReplaceStr copies before it releases the old block
  EXPECT_TRUE(CountedBlockIsLive(text));
  EXPECT_TRUE(old == text || !CountedBlockIsLive(old));
  ResetHeapCount();
  EXPECT_EQ(CountedHeap().liveBytes, 0);
  EXPECT_FALSE(CountedBlockIsLive(text));
  std::free(text);
}

// The routine the loaded module's import table holds for `name` now: after CountModuleHeap,
// the counting wrapper, as the module itself calls it.
void* ImportedRoutine(void* handle, const char* name) {
  auto* base = static_cast<uint8_t*>(handle);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    if (d->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
        return reinterpret_cast<void*>(static_cast<uintptr_t>(addresses->u1.Function));
    }
  }
  return nullptr;
}

TEST(ModuleHeap, CountsEveryElementCallocGivesAndWhatFreeReleasesWhoeverAllocatedIt) {
  ChartHost host;
  LoadPlugin(host);
  std::string error;
  ASSERT_TRUE(CountModuleHeap(host.Module().handle, error)) << error;
  using CallocFn = void*(__cdecl*)(size_t, size_t);
  using FreeFn = void(__cdecl*)(void*);
  const auto moduleCalloc = reinterpret_cast<CallocFn>(ImportedRoutine(host.Module().handle, "calloc"));
  const auto moduleFree = reinterpret_cast<FreeFn>(ImportedRoutine(host.Module().handle, "free"));
  ASSERT_NE(moduleCalloc, nullptr) << "the module imports calloc";
  ASSERT_NE(moduleFree, nullptr);
  void* block = moduleCalloc(3, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(CountedHeap().liveBytes, 24);
  EXPECT_TRUE(CountedBlockIsLive(block));
  EXPECT_FALSE(CountedBlockReleased(block));
  moduleFree(block);
  EXPECT_EQ(CountedHeap().liveBytes, 0);
  EXPECT_TRUE(CountedBlockReleased(block));
  // A block the runtime made where the counter cannot see, released by the module's free.
  char* copy = _strdup("made by the runtime");
  EXPECT_FALSE(CountedBlockIsLive(copy));
  moduleFree(copy);
  EXPECT_TRUE(CountedBlockReleased(copy));
  EXPECT_EQ(CountedHeap().liveBytes, 0);
}

TEST(ModuleHeap, FindsTheHeapOfTheRuntimeWhoseFreeTheModuleImports) {
  ChartHost host;
  LoadPlugin(host);
  std::string runtime, error;
  ASSERT_TRUE(FindRuntimeHeap(host.Module().handle, runtime, error)) << error;
  EXPECT_EQ(runtime, "msvcrt.dll");
  char* text = nullptr;
  host.Module().ReplaceStr(&text, "abc");
  size_t size = 0;
  EXPECT_TRUE(RuntimeBlockIsLive(text, &size));
  EXPECT_EQ(size, 4u);
  int local = 0;
  EXPECT_FALSE(RuntimeBlockIsLive(&local));
  std::free(text);
}

// A name ObjectNameAt lent reads as '#' from the plug-in's next host call on (and is freed at
// the one after), whichever routine that call reaches, another ObjectNameAt included.
TEST(ChartHostNames, ALentNameIsPoisonedAtTheNextHostCall) {
  ChartHost host;
  LoadPlugin(host);
  host.FillAll();
  host.Init();
  for (int i = 0; i < 4; ++i) host.AddObject("VRM_09_00_" + std::to_string(46370 + i), 46370.375 + i);
  host.AddObject("Trend line", 46377.5);
  const char* previous = nullptr;
  std::string previousName;
  int checked = 0;
  std::vector<std::string> stale;
  host.onCall = [&](ChartHost& h, const HostCall& call) {
    if (previous != nullptr) {
      ++checked;
      if (std::string(previous) != std::string(previousName.size(), '#'))
        stale.push_back("\"" + previousName + "\" still reads \"" + previous + "\" in " + RoutineName(call.routine));
    }
    previous = nullptr;
    if (call.routine == HostRoutine::ObjectNameAt && h.raw.lent != nullptr) {
      previous = h.raw.lent;
      previousName = h.raw.lent;
    }
  };
  host.OnParamsChange();
  host.onCall = nullptr;
  EXPECT_GE(checked, 5);
  EXPECT_EQ(stale, std::vector<std::string>{});
}

// The index by name against a plain walk over the same list, through a long run of additions,
// erasures at every position (first, last, the middle of a run of colliding slots) and
// clearings: after every change every name in the list is found at its position and a few
// names not in it are not found. Names of one shape differing in their last characters share
// slots often in a table kept half full.
TEST(ChartObjectsIndex, FindsEveryNameAtItsPositionThroughAdditionsErasuresAndClearings) {
  ChartObjects objects;
  std::vector<std::string> plain;
  std::mt19937 random(7);
  int next = 0;
  std::vector<std::string> misses;
  auto check = [&](int step) {
    ASSERT_EQ(objects.size(), plain.size()) << "step " << step;
    for (size_t i = 0; i < plain.size(); ++i) {
      if (objects.IndexOf(plain[i]) != static_cast<int>(i))
        misses.push_back("step " + std::to_string(step) + ": " + plain[i] + " at " +
                         std::to_string(objects.IndexOf(plain[i])) + ", not " + std::to_string(i));
      ASSERT_EQ(objects[i].name, plain[i]);
    }
    for (const std::string absent : {"VRM_09_00_", "user object -1", "", "VRM_09_00_99999"})
      if (objects.IndexOf(absent) != -1) misses.push_back("step " + std::to_string(step) + ": absent " + absent + " found");
  };
  for (int step = 0; step < 3000 && misses.empty(); ++step) {
    const unsigned choice = random() % 100;
    if (step % 1000 == 999) {
      objects.clear();
      plain.clear();
    } else if (choice < 65 || plain.empty()) {
      ChartObject object;
      object.name = (choice % 2 ? "VRM_09_00_" : "user object ") + std::to_string(next++);
      plain.push_back(object.name);
      objects.push_back(std::move(object));
    } else {
      const size_t at = choice < 72 ? 0 : choice < 80 ? plain.size() - 1 : random() % plain.size();
      objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(at));
      plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
    }
    check(step);
  }
  EXPECT_EQ(misses, std::vector<std::string>{});
  EXPECT_GT(next, 1500);
}

// The host's object routines on a chart of the user's objects and a plug-in's lines, with the
// names lent as the objects' own (a fast host): DeleteObject of the very text ObjectNameAt
// lent removes that object alone and leaves the ones below in place, HasObject finds exactly
// the names present, and a name taken is refused.
TEST(ChartObjectsIndex, TheHostsObjectRoutinesFindTheirObjectByNameAmongThousands) {
  ChartHost host;
  LoadPlugin(host);
  host.FillAll();
  host.poisonLentNames = false;
  host.Init();
  for (int i = 0; i < 3000; ++i) host.AddObject("user object " + std::to_string(i));
  for (int day = 46300; day < 46310; ++day) host.AddObject("VRM_09_00_" + std::to_string(day), day + 0.375);
  host.OnParamsChange();  // deletes every line of the prefix, the lent name each time
  EXPECT_EQ(host.objects.size(), 3000u);
  EXPECT_EQ(host.contractBreaches, std::vector<std::string>{});
  for (int i = 0; i < 3000; i += 499) EXPECT_EQ(host.IndexOf("user object " + std::to_string(i)), i);
  EXPECT_EQ(host.Find("VRM_09_00_46305"), nullptr);
  host.AddObject("VRM_09_00_46305");
  EXPECT_EQ(host.IndexOf("VRM_09_00_46305"), 3000);
}

}  // namespace
