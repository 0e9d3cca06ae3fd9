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
void RoundsTowardZero();
void ResetsX87();
void LeavesX87Value();
void HidesX87Value();
void KeepsX87ValueAtTop();
void SetsPrecisionFlag();
void FlushesToZero();
void SetsDirectionFlag();
}

namespace {

ProbeCall Probe(void (*routine)(), std::vector<uint32_t> items, uint32_t alignment, uint32_t& returned,
                const uint32_t* callerMxcsr = nullptr) {
  ProbeCall call;
  call.routine = reinterpret_cast<const void*>(routine);
  call.items = items.data();
  call.count = static_cast<uint32_t>(items.size());
  call.alignment = alignment;
  call.callerMxcsr = callerMxcsr;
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

// The state this code runs in after a probed call, read straight from the machine.
struct MachineState {
  uint16_t control, tags;
  uint32_t mxcsr, flags;
};

MachineState Now() {
  MachineState state{};
  uint32_t environment[7];
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
  state.control = static_cast<uint16_t>(environment[0]);
  state.tags = static_cast<uint16_t>(environment[2]);
  __asm__ volatile("stmxcsr %0" : "=m"(state.mxcsr));
  __asm__ volatile("pushfl\n\tpopl %0" : "=r"(state.flags));
  return state;
}

void ExpectStateAsBefore(const MachineState& before, const char* routine) {
  const MachineState after = Now();
  EXPECT_EQ(after.control, before.control) << routine;
  EXPECT_EQ(after.tags, 0xFFFF) << routine << ": the x87 stack is empty again";
  EXPECT_EQ(after.mxcsr & ProbeState::MxcsrControlBits, before.mxcsr & ProbeState::MxcsrControlBits) << routine;
  EXPECT_EQ(after.flags & ProbeState::DirectionFlag, 0u) << routine;
}

TEST(StackProbe, NamesTheMachineStateARoutineLeftAndPutsItBackAtOnce) {
  struct Case {
    const char* name;
    void (*routine)();
    const char* x87Control;  // a word of each description; empty when that part is kept
    const char* x87Stack;
    const char* mxcsr;
    bool directionFlag;
  };
  const Case cases[] = {
      {"GoodStdcall4", &GoodStdcall4, "", "", "", false},
      {"RoundsTowardZero", &RoundsTowardZero, "rounding toward zero instead of to nearest", "", "", false},
      {"ResetsX87", &ResetsX87, "precision 64 bits instead of 53 bits", "", "", false},
      {"LeavesX87Value", &LeavesX87Value, "", "1 value on the x87 register stack", "", false},
      {"HidesX87Value", &HidesX87Value, "", "1 value on the x87 register stack", "", false},
      {"KeepsX87ValueAtTop", &KeepsX87ValueAtTop, "", "1 value on the x87 register stack", "", false},
      {"SetsPrecisionFlag", &SetsPrecisionFlag, "", "", "", false},
      {"FlushesToZero", &FlushesToZero, "", "", "flush-to-zero set; exceptions unmasked: invalid", false},
      {"SetsDirectionFlag", &SetsDirectionFlag, "", "", "", true},
  };
  // The caller's own state unlike what a reset gives (x87 53-bit precision, as Windows
  // programs run; SSE rounding down), so that only putting back the state found passes.
  const MachineState original = Now();
  const uint16_t callerControl = 0x027F;
  const uint32_t callerMxcsr = 0x3F80;
  __asm__ volatile("fldcw %0" : : "m"(callerControl));
  __asm__ volatile("ldmxcsr %0" : : "m"(callerMxcsr));
  // Each routine with the caller's MXCSR read by the probe, and handed in by the caller as a
  // replay's loop does: the same findings, the same state put back.
  for (const bool handedIn : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(handedIn ? "MXCSR handed in" : "MXCSR read");
      const MachineState before = Now();
      uint32_t returned = 0;
      const ProbeCall call = Probe(c.routine, {1}, 0, returned, handedIn ? &before.mxcsr : nullptr);
      ExpectStateAsBefore(before, c.name);
      EXPECT_EQ(call.x87ControlFound, before.control) << c.name;
      EXPECT_EQ(call.mxcsrFound & ProbeState::MxcsrControlBits, before.mxcsr & ProbeState::MxcsrControlBits) << c.name;
      const std::string control = X87ControlChange(call), stack = X87StackLeft(call), mxcsr = MxcsrChange(call);
      EXPECT_EQ(control.empty(), *c.x87Control == '\0') << c.name << ": " << control;
      EXPECT_NE(control.find(c.x87Control), std::string::npos) << c.name << ": " << control;
      EXPECT_EQ(stack.empty(), *c.x87Stack == '\0') << c.name << ": " << stack;
      EXPECT_NE(stack.find(c.x87Stack), std::string::npos) << c.name << ": " << stack;
      EXPECT_EQ(mxcsr.empty(), *c.mxcsr == '\0') << c.name << ": " << mxcsr;
      EXPECT_NE(mxcsr.find(c.mxcsr), std::string::npos) << c.name << ": " << mxcsr;
      EXPECT_EQ(DirectionFlagLeftSet(call), c.directionFlag) << c.name;
    }
  }
  __asm__ volatile("fldcw %0" : : "m"(original.control));
  __asm__ volatile("ldmxcsr %0" : : "m"(original.mxcsr));
}

// The word a caller hands in is the one compared with and put back, not the register's: a
// caller whose register differs from what it says gets what it said.
TEST(StackProbe, TakesTheCallersMxcsrAsHandedIn) {
  const MachineState original = Now();
  const uint32_t actual = 0x3F80, said = 0x1F80;  // rounding down in the register, to nearest said
  __asm__ volatile("ldmxcsr %0" : : "m"(actual));
  uint32_t returned = 0;
  const ProbeCall call = Probe(&GoodStdcall4, {1}, 0, returned, &said);
  const MachineState after = Now();
  __asm__ volatile("ldmxcsr %0" : : "m"(original.mxcsr));
  EXPECT_EQ(call.mxcsrFound, said);
  EXPECT_EQ(call.mxcsr & ProbeState::MxcsrControlBits, actual & ProbeState::MxcsrControlBits);
  EXPECT_EQ(after.mxcsr & ProbeState::MxcsrControlBits, said & ProbeState::MxcsrControlBits);
}

TEST(StackProbe, AnAbandonedCallReturnsOneAndTheCallerCarriesOn) {
  const MachineState before = Now();
  volatile uint32_t mine = 0xC0FFEE;
  EXPECT_EQ(ProbedCallActive(), 0u);
  uint32_t returned = 0;
  Probe(&Abandons, {1, 2, 3}, 8, returned);
  EXPECT_EQ(returned, 1u);
  ExpectStateAsBefore(before, "Abandons");  // it left the direction flag set and a value stacked
  EXPECT_EQ(ProbedCallActive(), 0u);
  EXPECT_EQ(mine, 0xC0FFEEu);
  EXPECT_EQ(Probe(&GoodStdcall4, {1}, 0, returned).bytesRemoved, 4u);  // and the probe still works
  EXPECT_EQ(returned, 0u);
}

}  // namespace
