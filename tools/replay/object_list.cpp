/*
 * Builds the object table as one string, a header and then a row for each object in the order the
 * host holds them; optional properties are looked up by index and turned into text by the
 * formatter passed in.
 */
#include "tools/replay/object_list.h"

#include <cmath>
#include <cstdio>

#include "chart_reader/host_time.h"

namespace {

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A property the object lacks gives an empty field, so the row keeps its six columns and unset
// stays distinct from 0.
std::string Property(const ChartObject& object, int32_t index, std::string (*format)(double)) {
  const auto found = object.properties.find(index);
  return found == object.properties.end() ? "" : format(found->second);
}

std::string Number(double value) { return FormatDouble(value); }

// Going through int64_t keeps negative values defined: -1 wraps to 0xFFFFFFFF and prints as
// #FFFFFF.
std::string Color(double value) { return ColorText(static_cast<uint32_t>(static_cast<int64_t>(value))); }

}  // namespace

std::string StyleName(double code) {
  static const char* names[] = {"Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"};
  // The range is tested before the cast to an index; 1.5, 7 or NaN falls through to the raw code.
  if (code >= 0 && code <= 4 && code == std::floor(code)) return names[static_cast<int>(code)];
  return "style " + FormatDouble(code);
}

std::string ColorText(uint32_t value) {
  char text[16];
  // 0x00FF8000 gives #0080FF; the top byte is dropped.
  std::snprintf(text, sizeof text, "#%02X%02X%02X", value & 0xFFu, (value >> 8) & 0xFFu,
                (value >> 16) & 0xFFu);
  return text;
}

std::string FormatObjectList(const ChartHost& host) {
  std::string out = "name,kind,time,color,style,width\n";
  for (const ChartObject& object : host.objects) {
    const std::string kind = object.kind == HostCode::ObjectKindVerticalLine
                                 ? "vertical line"
                                 : "kind " + std::to_string(object.kind);
    out += Field(object.name) + "," + Field(kind) + "," + FormatHostTime(object.values[0]) + "," +
           Property(object, HostCode::PropColor, Color) + "," +
           Field(Property(object, HostCode::PropStyle, StyleName)) + "," +
           Property(object, HostCode::PropWidth, Number) + "\n";
  }
  return out;
}
