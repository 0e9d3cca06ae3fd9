// The stack probe that every entry point of a validated plug-in is called through: it must
// measure what a routine did to the stack and registers, hand the routine the stack alignment
// asked for, and leave its caller intact whatever the routine did.
#include <gtest/gtest.h>

#include "host/stack_probe.h"

extern "C" {
extern uint32_t probeEntryEsp;
void GoodStdcall4();
void Cdecl4();
void ClobbersEbxEdi();
void Abandons();
}

namespace {

ProbeCall Probe(void (*routine)(), std::vector<uint32_t> items, uint32_t alignment, uint32_t& returned) {
  ProbeCall call;
  call.routine = reinterpret_cast<const void*>(routine);
  call.items = items.data();
  call.count = static_cast<uint32_t>(items.size());
  call.alignment = alignment;
  returned = CallProbed(&call);
  return call;
}

TEST(StackProbe, MeasuresTheBytesARoutineRemoves) {
  uint32_t returned = 0;
  EXPECT_EQ(Probe(&GoodStdcall4, {7}, 0, returned).bytesRemoved, 4u);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(Probe(&Cdecl4, {7}, 0, returned).bytesRemoved, 0u);
  EXPECT_EQ(BytesRemoved(reinterpret_cast<const void*>(&GoodStdcall4), {1}), 4u);
}

TEST(StackProbe, EntersTheRoutineWithTheAlignmentAskedFor) {
  for (uint32_t alignment : {0u, 4u, 8u, 12u}) {
    uint32_t returned = 0;
    Probe(&GoodStdcall4, {7}, alignment, returned);
    // The call pushed the return address: the stack at the call was 4 bytes higher.
    EXPECT_EQ((probeEntryEsp + 4) % 16, alignment);
  }
}

TEST(StackProbe, NamesTheRegistersARoutineClobberedAndRestoresThem) {
  volatile uint32_t mine = 0xFEEDF00D;  // lives across the call in a register or the frame
  uint32_t returned = 0;
  const ProbeCall call = Probe(&ClobbersEbxEdi, {}, 0, returned);
  EXPECT_EQ(ClobberedRegisters(call), "EBX, EDI");
  EXPECT_EQ(BytesRemoved(reinterpret_cast<const void*>(&ClobbersEbxEdi)), 0xFFFFFFFFu);
  EXPECT_EQ(ClobberedRegisters(Probe(&GoodStdcall4, {1}, 4, returned)), "");
  EXPECT_EQ(mine, 0xFEEDF00Du);
}

TEST(StackProbe, AnAbandonedCallReturnsOneAndTheCallerCarriesOn) {
  volatile uint32_t mine = 0xC0FFEE;
  EXPECT_EQ(ProbedCallActive(), 0u);
  uint32_t returned = 0;
  Probe(&Abandons, {1, 2, 3}, 8, returned);
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(ProbedCallActive(), 0u);
  EXPECT_EQ(mine, 0xC0FFEEu);
  EXPECT_EQ(Probe(&GoodStdcall4, {1}, 0, returned).bytesRemoved, 4u);  // and the probe still works
  EXPECT_EQ(returned, 0u);
}

}  // namespace
