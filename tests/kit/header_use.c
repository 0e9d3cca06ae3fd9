/* Compiled by header_test.py as C89, C99, C11 and C++98, C++11, C++17, by GCC, clang and
 * clang in Microsoft's mode, with every warning an error. It defines the five exports against
 * the header's prototypes (a mismatch of calling convention or linkage does not compile) and
 * calls every host routine type through its slot, so that each declaration is used once. */
#include "sdk/chart_plugin.h"
#include "sdk/chart_plugin.h" /* a second inclusion changes nothing */

IntrfProcsRecLayout IntrfProcsRec;

static int32_t Number;
static uint32_t Colour;

#define CALL(type, slot) ((type)(uintptr_t)IntrfProcsRec.Slots[slot].Routine)
#define CONTEXT(slot) (IntrfProcsRec.Slots[slot].Context)

void CHART_PLUGIN_STDCALL Init(void) {
  CALL(SetDisplayNameRoutine, SlotSetDisplayName)(CONTEXT(SlotSetDisplayName), "Header use");
  CALL(SetupCall11Routine, SlotSetupCall11)(CONTEXT(SlotSetupCall11), 0);
  CALL(DeclareParameterRoutine, SlotDeclareParameter)(CONTEXT(SlotDeclareParameter), "Group",
                                                      ParamKindGroup, 0);
  CALL(DeclareParameterRoutine, SlotDeclareParameter)(CONTEXT(SlotDeclareParameter), "Number",
                                                      ParamKindInteger, &Number);
  CALL(SetParameterBoundsRoutine, SlotSetParameterBounds)(CONTEXT(SlotSetParameterBounds),
                                                          "Number", 1.0, 9.0);
  Number = 1;
  CALL(DeclareParameterRoutine, SlotDeclareParameter)(CONTEXT(SlotDeclareParameter), "Style",
                                                      ParamKindChoice, &Colour);
  CALL(AddParameterChoiceRoutine, SlotAddParameterChoice)(CONTEXT(SlotAddParameterChoice),
                                                          "Style", "Solid");
  CALL(DeclareParameterRoutine, SlotDeclareParameter)(CONTEXT(SlotDeclareParameter), "Colour",
                                                      ParamKindColor, &Colour);
  CALL(SetupCall7Routine, SlotSetupCall7)(CONTEXT(SlotSetupCall7), 0);
}

void CHART_PLUGIN_STDCALL Calculate(int32_t index) {
  HostDateTime time;
  const char* name;
  int32_t bars = CALL(BarCountRoutine, SlotBarCount)(CONTEXT(SlotBarCount));
  if (index < 0 || index >= bars || CONTEXT(SlotTimeframeMinutes) == 0) return;
  if (CALL(TimeframeMinutesRoutine, SlotTimeframeMinutes)(CONTEXT(SlotTimeframeMinutes)) >= 1440)
    return;
  time = CALL(BarTimeRoutine, SlotBarTime)(CONTEXT(SlotBarTime), index);
  if (CONTEXT(SlotHasObject) != 0 &&
      (CALL(HasObjectRoutine, SlotHasObject)(CONTEXT(SlotHasObject), "HU_1") & 0xFFu) != 0)
    return;
  if (CONTEXT(SlotCreateObject) != 0)
    CALL(CreateObjectRoutine, SlotCreateObject)(CONTEXT(SlotCreateObject), "HU_1",
                                                ObjectKindVerticalLine, MainWindow, time, 0.0,
                                                0.0, 0.0, 0.0, 0.0);
  if (CONTEXT(SlotSetObjectProperty) != 0)
    CALL(SetObjectPropertyRoutine, SlotSetObjectProperty)(CONTEXT(SlotSetObjectProperty), "HU_1",
                                                          PropStyle, (double)StyleDashDotDot);
  (void)PropColor;
  (void)PropWidth;
  (void)StyleSolid;
  (void)StyleDash;
  (void)StyleDot;
  (void)StyleDashDot;
  if (IntrfProcsRec.Slots[SlotObjectCount].Routine == 0 ||
      IntrfProcsRec.Slots[SlotObjectNameAt].Routine == 0 ||
      CALL(ObjectCountRoutine, SlotObjectCount)(CONTEXT(SlotObjectCount)) <= 0)
    return;
  name = CALL(ObjectNameAtRoutine, SlotObjectNameAt)(CONTEXT(SlotObjectNameAt), 0);
  if (name != 0 && CONTEXT(SlotDeleteObject) != 0)
    CALL(DeleteObjectRoutine, SlotDeleteObject)(CONTEXT(SlotDeleteObject), name);
}

void CHART_PLUGIN_STDCALL OnParamsChange(void) {}

void CHART_PLUGIN_STDCALL ReplaceStr(char** target, const char* text) {
  (void)target;
  (void)text;
}

/* Sizes any C or C++ compiler sees the same. */
CHART_PLUGIN_CHECK(slot_count, HostSlotCount * sizeof(HostSlot) + 4 == HostRecordSize);
