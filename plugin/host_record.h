// The record of host callback slots that the module exports as `IntrfProcsRec`, and the
// host's value codes. The host fills the slots; only host_calls.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// One host routine: its code address and a value of the host's that goes back to it as the
// first argument. Both are 0 when the host offers no routine in that slot.
struct HostSlot {
  uint32_t Routine;  // entry address of a stdcall routine; written by the host between entry points
  uint32_t Context;  // the host's own value; only ever passed back or compared with 0
};

constexpr int SlotCount = 72;
constexpr uint32_t RecordSize = 580;

struct IntrfProcsRecLayout {
  uint32_t Size;               // 580, written at process attach and never read by the plug-in
  HostSlot Slots[SlotCount];   // filled by the host before Init; the plug-in never writes them
};

// The host reads and writes this record by byte offset, so its layout is part of the contract.
static_assert(sizeof(HostSlot) == 8, "a slot is two 32-bit halves");
static_assert(sizeof(IntrfProcsRecLayout) == RecordSize, "the record is 580 bytes");
static_assert(offsetof(IntrfProcsRecLayout, Size) == 0, "Size comes first");
static_assert(offsetof(IntrfProcsRecLayout, Slots) == 4, "slot 0 follows Size directly");
static_assert(offsetof(IntrfProcsRecLayout, Slots[1].Routine) == 12, "slot 1 Routine at 12");
static_assert(offsetof(IntrfProcsRecLayout, Slots[1].Context) == 16, "slot 1 Context at 16");
static_assert(offsetof(IntrfProcsRecLayout, Slots[71].Context) + 4 == RecordSize,
              "slot 71 ends at offset 579");

// The exported record itself, in the module's writable zero-initialised data.
extern "C" IntrfProcsRecLayout IntrfProcsRec;

// Slot numbers of the fifteen host routines the plug-in uses.
enum HostSlotNumber : int {
  SlotDeclareParameter = 1,
  SlotAddParameterChoice = 2,
  SlotSetParameterBounds = 3,
  SlotSetDisplayName = 6,
  SlotSetupCall7 = 7,
  SlotSetupCall11 = 11,
  SlotBarTime = 35,
  SlotBarCount = 36,
  SlotTimeframeMinutes = 39,
  SlotCreateObject = 42,
  SlotDeleteObject = 43,
  SlotHasObject = 44,
  SlotSetObjectProperty = 46,
  SlotObjectCount = 53,
  SlotObjectNameAt = 54,
};

// Parameter kinds, passed to DeclareParameter after the name.
enum ParamKind : int32_t {
  ParamKindInteger = 1,  // variable: signed 32-bit number, bounded by SetParameterBounds
  ParamKindChoice = 5,   // variable: signed 32-bit position of the chosen text, from 0
  ParamKindGroup = 9,    // a heading; no variable (null is passed)
  ParamKindColor = 11,   // variable: unsigned 32-bit COLORREF (red in the lowest byte)
};

// Object kind, passed to CreateObject after the name.
constexpr int32_t ObjectKindVerticalLine = 1;

// The window every line goes into: the chart's main window.
constexpr int32_t MainWindow = 0;

// Property indices, passed to SetObjectProperty after the name.
enum ObjectProperty : int32_t {
  PropColor = 6,  // value: the colour as an unsigned number
  PropStyle = 7,  // value: a style code below, signed
  PropWidth = 8,  // value: the width, signed
};

// Line style codes, numbered as the Windows GDI pen styles.
enum LineStyleCode : int32_t {
  StyleSolid = 0,
  StyleDash = 1,
  StyleDot = 2,
  StyleDashDot = 3,
  StyleDashDotDot = 4,
};
