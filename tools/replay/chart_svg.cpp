#include "tools/replay/chart_svg.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "chart_reader/host_time.h"
#include "tools/replay/object_list.h"
#include "chart_reader/text_decoding.h"

namespace {

constexpr double Width = 1200, Height = 560;
constexpr double Left = 72, Right = 24, Top = 48, Bottom = 64;
constexpr double PlotWidth = Width - Left - Right, PlotHeight = Height - Top - Bottom;

std::string Num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Text for XML: the five special characters escaped, and valid UTF-8 whatever came in. A
// plug-in's texts are 8-bit: bytes that are not UTF-8 are read as Windows-1252 (Latin-1 for the
// letters), and characters XML cannot hold become U+FFFD.
std::string Escape(const std::string& text) {
  static const uint16_t Cp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
          if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') AppendUtf8(0xFFFD, out);
          else out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    // A well-formed UTF-8 sequence (no overlong forms, no surrogates) passes as it is.
    const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = length > 0 && end - p >= length;
    for (int i = 1; valid && i < length; ++i) valid = (p[i] & 0xC0) == 0x80;
    if (valid && length == 3) valid = !(c == 0xE0 && p[1] < 0xA0) && !(c == 0xED && p[1] >= 0xA0);
    if (valid && length == 4) valid = !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] >= 0x90);
    if (valid) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
      p += length;
    } else {
      AppendUtf8(c < 0xA0 ? Cp1252[c - 0x80] : c, out);
      ++p;
    }
  }
  return out;
}

// GDI pen styles as SVG dash patterns, scaled with the line's width.
std::string DashArray(double style, double width) {
  const double w = std::max(1.0, width);
  auto scaled = [&](std::initializer_list<double> pattern) {
    std::string out;
    for (double part : pattern) out += (out.empty() ? "" : " ") + Num(part * w);
    return out;
  };
  switch (static_cast<int>(style)) {
    case 1: return scaled({8, 4});
    case 2: return scaled({2, 3});
    case 3: return scaled({8, 3, 2, 3});
    case 4: return scaled({8, 3, 2, 3, 2, 3});
  }
  return "";
}

// A price step of 1, 2 or 5 times a power of ten that gives about `count` ticks over `half`
// times two (the half keeps the widest range of doubles finite), and never finer than the
// prices themselves can tell apart (`resolution`), so that neighbouring ticks always differ.
double NiceStep(double half, int count, double resolution) {
  const double raw = std::max(half / count * 2, resolution);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power && std::isfinite(m * power)) return m * power;
  return raw;
}

// A price axis label: fixed decimals as fine as the step, or for prices beyond what fixed
// notation writes in a short text, as many significant digits as tell neighbours apart.
std::string PriceLabel(double price, double step, double magnitude) {
  char text[64];
  if (magnitude < 1e15) {
    const int decimals = std::min(17, std::max(0, static_cast<int>(-std::floor(std::log10(step)))));
    std::snprintf(text, sizeof text, "%.*f", decimals, price);
  } else {
    const int digits = std::min(17, std::max(1, static_cast<int>(std::floor(std::log10(magnitude)) -
                                                                 std::floor(std::log10(step))) + 1));
    std::snprintf(text, sizeof text, "%.*g", digits, price);
  }
  return text;
}

}  // namespace

std::string RenderChartSvg(const Chart& chart, int32_t periodMinutes,
                           const std::vector<ChartObject>& objects, const SvgOptions& options) {
  // The visible bars: those of the last `days` days that have bars.
  size_t first = chart.size();
  int daysSeen = 0;
  int64_t lastDay = INT64_MIN;
  while (first > 0) {
    const auto day = static_cast<int64_t>(std::floor(chart.times[first - 1]));
    if (day != lastDay) {
      if (daysSeen == options.days) break;
      ++daysSeen;
      lastDay = day;
    }
    --first;
  }
  struct Bar {
    double time;
    double open, high, low, close;
  };
  std::vector<Bar> shown;
  for (size_t i = first; i < chart.size(); ++i) {
    const BarPrices& p = chart.prices[i];
    shown.push_back({chart.times[i], p.open, p.high, p.low, p.close});
  }
  const double slot = shown.empty() ? 1 : PlotWidth / static_cast<double>(shown.size());
  const double periodDays = std::max(1, periodMinutes) / 1440.0;

  // The price range, padded by a twentieth on each side. Any finite prices are drawn: the
  // range is taken in halves, which stay finite where the whole (up to 2 * 1.8e308) would
  // not, and the padding stops at the largest double.
  double low = INFINITY, high = -INFINITY;
  for (const Bar& bar : shown) low = std::min(low, bar.low), high = std::max(high, bar.high);
  if (shown.empty()) low = 0, high = 1;
  if (!(low / 2 < high / 2)) {  // flat, or apart by less than a half can tell
    const double room = std::max(1.0, std::fabs(low) * 1e-6);
    low = std::max(-DBL_MAX, low - room), high = std::min(DBL_MAX, high + room);
  }
  const double pad = (high / 2 - low / 2) * 0.1;
  low = std::max(-DBL_MAX, low - pad), high = std::min(DBL_MAX, high + pad);
  const double half = high / 2 - low / 2;
  auto y = [&](double price) { return Top + (high / 2 - price / 2) / half * PlotHeight; };

  // x of a time: inside the bar that holds it; in a gap between bars, at the next bar.
  auto x = [&](double time, bool& visible) {
    visible = false;
    if (shown.empty() || time < shown.front().time ||
        time >= shown.back().time + periodDays)
      return 0.0;
    const auto next = std::upper_bound(shown.begin(), shown.end(), time,
                                       [](double t, const Bar& b) { return t < b.time; });
    const size_t i = static_cast<size_t>(next - shown.begin()) - 1;
    const double into = std::min(1.0, (time - shown[i].time) / periodDays);
    visible = true;
    if (into >= 1.0 && i + 1 < shown.size()) return Left + static_cast<double>(i + 1) * slot;
    return Left + (static_cast<double>(i) + into) * slot;
  };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(Width) + "\" height=\"" +
         Num(Height) + "\" viewBox=\"0 0 " + Num(Width) + " " + Num(Height) +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
  svg += "<text x=\"" + Num(Left) + "\" y=\"24\" font-size=\"15\" fill=\"#222\">" +
         Escape(options.title) + "</text>\n";
  if (!options.subtitle.empty())
    svg += "<text x=\"" + Num(Left) + "\" y=\"40\" fill=\"#555\">" + Escape(options.subtitle) + "</text>\n";

  // Price grid and axis: the ticks are counted, not stepped to, so a step that the prices'
  // own rounding would swallow can never make the loop endless.
  const double magnitude = std::max(std::fabs(low), std::fabs(high));
  const double resolution = magnitude - std::nextafter(magnitude, 0.0);  // finite up to the largest double
  const double step = NiceStep(half, 6, resolution);
  std::string grid, labels;
  const double firstTick = std::ceil(low / step), lastTick = std::floor(high / step);
  for (double k = firstTick; k <= lastTick && k - firstTick <= 50; ++k) {
    const double price = k * step;
    if (!std::isfinite(price) || price < low || price > high) continue;
    grid += "M" + Num(Left) + " " + Num(y(price)) + "H" + Num(Left + PlotWidth);
    labels += "<text x=\"" + Num(Left - 6) + "\" y=\"" + Num(y(price) + 4) +
              "\" text-anchor=\"end\" fill=\"#555\">" + PriceLabel(price, step, magnitude) + "</text>\n";
  }
  // Time axis: the date at the first bar of each day; above it the time of day, at the bars
  // where the time passes a whole step (15 minutes to 12 hours, as wide as keeps the labels
  // apart) and at the first bar after a gap (a session's open, the day's first bar), so that a
  // chart of any sessions and any period is labelled. A label too close to the one before it
  // is left out.
  constexpr double LabelSpacing = 40;  // pixels between the centres of two time labels
  const double barsPerLabel = LabelSpacing / slot;
  // A step need not be a whole number of bars (7-minute bars): the label goes to the bar that
  // passes it, with that bar's own time.
  int32_t stepMinutes = 1440;
  for (int32_t candidate : {15, 30, 60, 120, 180, 240, 360, 720})
    if (static_cast<double>(candidate) / std::max(1, periodMinutes) >= barsPerLabel) {
      stepMinutes = candidate;
      break;
    }
  int64_t labelledDay = INT64_MIN;
  double lastLabelX = -INFINITY;
  for (size_t i = 0; i < shown.size(); ++i) {
    const double t = shown[i].time;
    const auto day = static_cast<int64_t>(std::floor(t));
    const double px = Left + static_cast<double>(i) * slot;
    const CivilTime c = CivilFromHostTime(t);
    if (day != labelledDay) {
      labelledDay = day;
      static const char* weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
      grid += "M" + Num(px) + " " + Num(Top) + "V" + Num(Top + PlotHeight);
      labels += "<text x=\"" + Num(px + 3) + "\" y=\"" + Num(Top + PlotHeight + 34) +
                "\" fill=\"#222\">" + weekdays[Weekday(day)] + " " + FormatDate(t) + "</text>\n";
    }
    if (periodMinutes >= 1440) continue;  // bars of a day or more: the dates say it all
    const int minuteOfDay = c.hour * 60 + c.minute;
    bool passesStep = c.second == 0 && minuteOfDay % stepMinutes == 0;
    if (!passesStep && i > 0) {
      // The bar before is of another day, or a step boundary lies between the two bars' times.
      const double before = shown[i - 1].time;
      const bool afterGap = (t - before) * 1440.0 > std::max(1, periodMinutes) + 0.5;
      const auto stepOf = [&](double time) { return std::floor(time * 1440.0 / stepMinutes + 1e-9); };
      passesStep = afterGap || stepOf(before) != stepOf(t);
    }
    if (i == 0 || passesStep) {
      if (px - lastLabelX < LabelSpacing) continue;
      lastLabelX = px;
      char text[8];
      std::snprintf(text, sizeof text, "%02d:%02d", c.hour, c.minute);
      labels += "<text x=\"" + Num(px) + "\" y=\"" + Num(Top + PlotHeight + 16) +
                "\" text-anchor=\"middle\" fill=\"#777\">" + text + "</text>\n";
    }
  }
  svg += "<path d=\"" + grid + "\" stroke=\"#E6E6E6\" fill=\"none\"/>\n" + labels;
  svg += "<path d=\"M" + Num(Left) + " " + Num(Top) + "V" + Num(Top + PlotHeight) + "H" +
         Num(Left + PlotWidth) + "\" stroke=\"#888\" fill=\"none\"/>\n";

  // Candles.
  std::string up, down, wicks;
  const double body = std::max(1.0, slot * 0.7);
  for (size_t i = 0; i < shown.size(); ++i) {
    const Bar& bar = shown[i];
    const double cx = Left + (static_cast<double>(i) + 0.5) * slot;
    wicks += "M" + Num(cx) + " " + Num(y(bar.high)) + "V" + Num(y(bar.low));
    const double top = y(std::max(bar.open, bar.close));
    const double h = std::max(0.8, y(std::min(bar.open, bar.close)) - top);
    (bar.close >= bar.open ? up : down) +=
        "M" + Num(cx - body / 2) + " " + Num(top) + "h" + Num(body) + "v" + Num(h) + "h" +
        Num(-body) + "z";
  }
  svg += "<path d=\"" + wicks + "\" stroke=\"#666\" stroke-width=\"0.8\" fill=\"none\"/>\n";
  svg += "<path d=\"" + up + "\" fill=\"#26A69A\"/>\n";
  svg += "<path d=\"" + down + "\" fill=\"#EF5350\"/>\n";

  // The vertical lines, drawn over the candles, each with its name as a tooltip.
  for (const ChartObject& object : objects) {
    if (object.kind != HostCode::ObjectKindVerticalLine) continue;
    bool visible = false;
    const double px = x(object.values[0], visible);
    if (!visible) continue;
    const auto property = [&](int32_t index, double fallback) {
      const auto found = object.properties.find(index);
      return found == object.properties.end() ? fallback : found->second;
    };
    const double width = std::max(1.0, property(HostCode::PropWidth, 1));
    const std::string dash = DashArray(property(HostCode::PropStyle, 0), width);
    const std::string color =
        ColorText(static_cast<uint32_t>(static_cast<int64_t>(property(HostCode::PropColor, 0))));
    svg += "<line x1=\"" + Num(px) + "\" y1=\"" + Num(Top) + "\" x2=\"" + Num(px) + "\" y2=\"" +
           Num(Top + PlotHeight) + "\" stroke=\"" + color +
           "\" stroke-width=\"" + Num(width) + "\"" +
           (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") + "><title>" +
           Escape(object.name) + " at " + FormatHostTime(object.values[0], false) +
           "</title></line>\n";
    svg += "<text x=\"" + Num(px + 3) + "\" y=\"" + Num(Top - 4) + "\" fill=\"" +
           color + "\">" +
           FormatHostTime(object.values[0], false).substr(11) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}
