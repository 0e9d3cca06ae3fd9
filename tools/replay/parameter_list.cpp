#include "tools/replay/parameter_list.h"

#include <cstdio>


std::string KindName(int32_t kind) {
  switch (kind) {
    case HostCode::ParamKindInteger: return "integer";
    case HostCode::ParamKindChoice: return "choice";
    case HostCode::ParamKindGroup: return "group";
    case HostCode::ParamKindColor: return "color";
  }
  return "kind " + std::to_string(kind);
}

std::string FormatColor(uint32_t colorref) {
  // COLORREF keeps red in the lowest byte; people write colours as #RRGGBB.
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colorref & 0xFFu, (colorref >> 8) & 0xFFu,
                (colorref >> 16) & 0xFFu);
  return text;
}

std::string FormatValue(const Parameter& parameter, int64_t value) {
  if (parameter.kind == HostCode::ParamKindColor) return FormatColor(static_cast<uint32_t>(value));
  if (parameter.kind == HostCode::ParamKindChoice && value >= 0 &&
      value < static_cast<int64_t>(parameter.choices.size()))
    return "\"" + parameter.choices[static_cast<size_t>(value)] + "\"";
  return std::to_string(value);
}

std::string FormatParameterList(const ChartHost& host) {
  std::string out;
  for (const auto& parameter : host.parameters) {
    if (parameter.kind == HostCode::ParamKindGroup) {
      out += "[" + parameter.name + "]\n";
      continue;
    }
    out += "  " + parameter.name + " (" + KindName(parameter.kind);
    if (parameter.bounded)
      out += ", " + FormatDouble(parameter.low) + " to " + FormatDouble(parameter.high);
    out += ") = " + FormatValue(parameter, host.Value(parameter.name));
    if (!parameter.choices.empty()) {
      out += "  choices:";
      for (size_t i = 0; i < parameter.choices.size(); ++i)
        out += std::string(i ? "," : "") + " \"" + parameter.choices[i] + "\"";
    }
    out += "\n";
  }
  return out;
}
