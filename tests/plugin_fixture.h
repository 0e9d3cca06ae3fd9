// A freshly loaded plug-in module per test, with a host that offers all fifteen slots.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/chart_host.h"

// The built module's file, beside the test program.
std::string PluginFile();

// Loads the module into `host` or fails the current test.
void LoadPlugin(ChartHost& host);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ChartHost host;
};
