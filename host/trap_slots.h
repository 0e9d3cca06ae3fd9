// The 57 slots outside the fifteen this interface's contract describes. A host of ours cannot
// know what a plug-in would pass to them or expect back, so each holds a trap routine that
// reports its slot and never returns to the plug-in.
#pragma once

#include <cstdint>

// Called by the trap of `slot` with the context the plug-in passed; must not return.
using TrapHandler = void (*)(int slot, uint32_t context);

// True for the slots the fifteen host routines do not occupy.
bool IsTrapSlot(int slot);

// Puts a trap routine and a distinct non-zero context into every such slot of `record`
// (the 580-byte record: Size, then 72 slots of Routine and Context).
void FillTrapSlots(uint32_t* record, TrapHandler handler);
