// A picture of the last days of a chart: candles with time and price axes, and every
// vertical line object in its colour, width and dash style.
#pragma once

#include <string>
#include <vector>

#include "host/chart_host.h"
#include "chart_reader/chart_data.h"

struct SvgOptions {
  int days = 5;  // calendar days with bars, counted back from the newest
  std::string title;     // any text: written as escaped, valid UTF-8
  std::string subtitle;  // a second line (the time shift applied, say)
};

std::string RenderChartSvg(const Chart& chart, int32_t periodMinutes,
                           const std::vector<ChartObject>& objects, const SvgOptions& options);
