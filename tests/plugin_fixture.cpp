/*
 * Finds the module under test, loads it into a host and fills the host's slots before each test;
 * at teardown, any recorded contract breach fails the test.
 */
#include "tests/plugin_fixture.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string TestProgramFolder() {
  char self[4096] = {};
#if defined(_WIN32)
  GetModuleFileNameA(nullptr, self, sizeof self - 1);
#else
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return "";
#endif
  std::string path = self;
  // Without a separator, npos + 1 wraps to 0 and the result is empty.
  return path.substr(0, path.find_last_of("/\\") + 1);
}

std::string PluginFile() {
  // The crosswise runs test a module that another compiler built, in another build folder.
  if (const char* chosen = std::getenv("VRM_PLUGIN_PATH"); chosen != nullptr && *chosen != '\0')
    return chosen;
  return TestProgramFolder() + VRM_PLUGIN_FILE;
}

void LoadPlugin(ChartHost& host) {
  std::string error;
  ASSERT_TRUE(host.Load(PluginFile(), error)) << error;
}

void PluginTest::SetUp() {
  LoadPlugin(host);
  host.FillAll();
}

void PluginTest::TearDown() {
  EXPECT_TRUE(host.contractBreaches.empty())
      << "the plug-in broke the host's contract:\n"
      << ::testing::PrintToString(host.contractBreaches);
}
