// A freshly loaded plug-in module per test, with a host that offers all fifteen slots.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/chart_host.h"

// The module under test: the file that VRM_PLUGIN_PATH names, or else the built module beside
// the test program.
std::string PluginFile();

// The folder of the running test program, with its closing separator: a place of this test
// run's own for scratch files.
std::string TestProgramFolder();

// Loads the module into `host` or fails the current test.
void LoadPlugin(ChartHost& host);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ChartHost host;
};
