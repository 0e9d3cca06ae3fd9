// The parts of our host that the validator leans on to catch a plug-in: names lent on guard
// pages, traps in the unknown slots, and the module-heap counter.
#include <windows.h>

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

}  // namespace
