// Forwarding stubs for the slots (slot_forwarders.S): a slot given its stub instead of its
// routine still reaches the routine, and the routine can tell that it was reached through the
// slot as it stands now, and where the plug-in's call returns to. And clearing stubs, through
// which the validator's routines are always reached: the host's own code never runs with the
// direction flag a plug-in left set.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t forwardTargets[72];   // the routine each stub jumps to
extern const uint32_t forwardStubs[72];
extern const uint32_t forwardStubsB[72];  // a second bank: forwardSlot is the slot + 0x100
extern int32_t forwardSlot;           // the slot of the last stub run; -1 once read
extern uint32_t forwardReturn;        // the return address its caller pushed
// Clearing stubs: each notes a direction flag set at the call and clears it, then jumps on.
extern uint32_t clearTargets[72];     // the routine each clearing stub jumps to
extern const uint32_t clearStubs[72];
extern uint32_t directionAtCall[72];  // 1 once the slot was called with the flag set
// The machine state of the last call through a clearing stub: the stack pointer as the call
// left it (the return address on top), the x87 control word, MXCSR and the x87 tag word.
extern uint32_t callState[4];
// Calls a module's entry (stdcall, three arguments) as the loader does and notes what it did:
// entryCall[0] the bytes it removed, entryCall[1] 1 when it kept EBX, ESI, EDI and EBP.
// Returns its result. Only under the loader lock, where entries run one at a time.
uint32_t CallModuleEntry(const void* entry, void* instance, uint32_t reason, void* reserved);
extern uint32_t entryCall[2];
}
