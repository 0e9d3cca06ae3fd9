// Init: the display name and the parameter list. Each default is written only after the calls
// that declare its parameter, so a host that looks at a variable while it is being declared
// still sees the old value, and every default is in place before the final setup call.
#include "indicator/parameters.h"

#include "plugin/entry_points.h"
#include "plugin/host_calls.h"
#include "plugin/host_record.h"

int32_t Hour;
int32_t Minute;
uint32_t LineColor;
int32_t LineWidth;
int32_t LineStyle;
int32_t DaysToShow;

namespace {

constexpr const char* DisplayName = "Varnostrelium";
constexpr uint32_t DefaultLineColor = 0x00FF901E;  // red 30, green 144, blue 255
// The positions of these texts are the values the host writes into LineStyle.
constexpr const char* LineStyleChoices[] = {"Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"};

void DeclareGroup(const char* heading) { HostDeclareParameter(heading, ParamKindGroup, nullptr); }

void DeclareBoundedInteger(const char* name, int32_t* variable, double low, double high) {
  HostDeclareParameter(name, ParamKindInteger, variable);
  HostSetParameterBounds(name, low, high);
}

}  // namespace

void VRM_STDCALL Init() {
  HostSetDisplayName(DisplayName);
  HostSetupCall11(0);

  DeclareGroup("Time (chart time)");
  DeclareBoundedInteger("Hour", &Hour, 0.0, 23.0);
  Hour = 9;
  DeclareBoundedInteger("Minute", &Minute, 0.0, 59.0);
  Minute = 0;

  DeclareGroup("Line");
  HostDeclareParameter("Line color", ParamKindColor, &LineColor);
  LineColor = DefaultLineColor;
  DeclareBoundedInteger("Line width", &LineWidth, 1.0, 10.0);
  LineWidth = 1;
  HostDeclareParameter("Line style", ParamKindChoice, &LineStyle);
  for (const char* choice : LineStyleChoices) HostAddParameterChoice("Line style", choice);
  LineStyle = 1;  // "Dash"

  DeclareGroup("Display");
  DeclareBoundedInteger("Days to show", &DaysToShow, 1.0, 3650.0);
  DaysToShow = 60;

  HostSetupCall7(0);
}
