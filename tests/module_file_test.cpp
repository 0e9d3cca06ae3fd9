// The built module file as Windows and a host see it: machine, export table, imports,
// resources, and where the exported record lives.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "tests/plugin_fixture.h"
#include "host/pe_image.h"

namespace {

constexpr uint16_t MachineI386 = 0x14C;
constexpr uint16_t FileIsDll = 0x2000;
constexpr uint32_t SectionWritable = 0x80000000u;
constexpr uint32_t SectionExecutable = 0x20000000u;
constexpr uint32_t ResourceManifest = 24;
constexpr uint32_t ResourceVersion = 16;

class ModuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = ReadWholeFile(PluginFile());
    ASSERT_FALSE(bytes.empty()) << PluginFile();
    std::string error;
    ASSERT_TRUE(ParsePeFile(bytes, image, error)) << error;
  }
  const PeExport* Export(const std::string& name) const {
    for (const auto& entry : image.exports)
      if (entry.name == name) return &entry;
    return nullptr;
  }
  std::string bytes;
  PeImage image;
};

TEST_F(ModuleFile, IsA32BitDll) {
  EXPECT_EQ(image.machine, MachineI386);
  EXPECT_TRUE(image.characteristics & FileIsDll);
}

// The reader's header fields against Windows' own header structures over the same bytes: the
// validator reserves the preferred range to move a module away from it, so a base read from
// the wrong field would leave its relocation check relocating nothing.
TEST_F(ModuleFile, TheReaderReadsTheHeaderFieldsWindowsDefines) {
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  ASSERT_LE(static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS32), bytes.size());
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  EXPECT_EQ(image.imageBase, nt.OptionalHeader.ImageBase);
  EXPECT_EQ(image.sizeOfImage, nt.OptionalHeader.SizeOfImage);
  EXPECT_EQ(image.entryPoint, nt.OptionalHeader.AddressOfEntryPoint);
  EXPECT_EQ(image.sections.size(), nt.FileHeader.NumberOfSections);
  EXPECT_EQ(image.relocatable, nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size != 0);
}

TEST_F(ModuleFile, ExportsExactlyTheFiveNamesWithTheirOrdinals) {
  EXPECT_EQ(image.exportModuleName, "Varnostrelium.dll");
  EXPECT_EQ(image.ordinalBase, 1u);
  const std::vector<std::pair<uint32_t, std::string>> wanted = {
      {1, "Calculate"}, {2, "Init"}, {3, "IntrfProcsRec"}, {4, "OnParamsChange"}, {5, "ReplaceStr"}};
  std::vector<std::pair<uint32_t, std::string>> actual;
  for (const auto& entry : image.exports) {
    actual.emplace_back(entry.ordinal, entry.name);
    EXPECT_FALSE(entry.forwarded) << entry.name;
    EXPECT_NE(entry.rva, 0u) << "ordinal " << entry.ordinal;
  }
  EXPECT_EQ(actual, wanted);
}

TEST_F(ModuleFile, RoutinesAreCodeAndTheRecordIsWritableData) {
  for (const char* routine : {"Calculate", "Init", "OnParamsChange", "ReplaceStr"}) {
    const PeExport* entry = Export(routine);
    ASSERT_NE(entry, nullptr) << routine;
    const PeSection* section = image.SectionOf(entry->rva);
    ASSERT_NE(section, nullptr) << routine;
    EXPECT_TRUE(section->characteristics & SectionExecutable) << routine << " in " << section->name;
  }
  const PeExport* record = Export("IntrfProcsRec");
  ASSERT_NE(record, nullptr);
  const PeSection* section = image.SectionOf(record->rva);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->characteristics & SectionWritable) << section->name;
  EXPECT_FALSE(section->characteristics & SectionExecutable) << section->name;
}

TEST_F(ModuleFile, ImportsOnlyWindowsSystemDlls) {
  ASSERT_FALSE(image.importedModules.empty());
  for (std::string module : image.importedModules) {
    std::transform(module.begin(), module.end(), module.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_TRUE(module == "kernel32.dll" || module == "msvcrt.dll") << module;
  }
}

TEST_F(ModuleFile, CarriesTheSegmentHeapManifestAndNoVersion) {
  int manifests = 0;
  for (const auto& resource : image.resources) {
    EXPECT_NE(resource.type, ResourceVersion) << "a version resource";
    if (resource.type != ResourceManifest) continue;
    ++manifests;
    EXPECT_EQ(resource.id, 2u);
    const std::string& xml = resource.data;
    const size_t settings = xml.find("<windowsSettings>");
    const size_t heap = xml.find(">SegmentHeap</heapType>");
    EXPECT_NE(settings, std::string::npos) << xml;
    EXPECT_NE(heap, std::string::npos) << xml;
    EXPECT_LT(settings, heap) << xml;
    EXPECT_LT(heap, xml.find("</windowsSettings>")) << xml;
  }
  EXPECT_EQ(manifests, 1);
}

// The released file: no link time stamp, so that every build of one commit gives the same
// bytes; no debug information, which lies in Varnostrelium.dll.debug, named by the debug link
// through which a debugger finds it.
TEST_F(ModuleFile, IsStrippedWithADebugLinkAndNoTimeStamp) {
  EXPECT_EQ(image.timeDateStamp, 0u);
  const PeSection* link = nullptr;
  for (const auto& section : image.sections) {
    EXPECT_NE(section.name.rfind(".debug", 0), 0u) << section.name;
    if (section.name == ".gnu_debuglink") link = &section;
  }
  ASSERT_NE(link, nullptr) << "no .gnu_debuglink section";
  EXPECT_EQ(std::string(bytes.c_str() + link->fileOffset), "Varnostrelium.dll.debug");
}

// The record's initial bytes are in the file; a copy of the module whose record starts as
// garbage must still come up with Size 580 and every slot empty.
TEST_F(ModuleFile, ProcessAttachClearsWhateverTheRecordHeld) {
  const PeExport* record = Export("IntrfProcsRec");
  ASSERT_NE(record, nullptr);
  const uint32_t offset = image.FileOffset(record->rva);
  ASSERT_NE(offset, 0u) << "the record has no bytes in the file";
  std::string patched = bytes;
  for (uint32_t i = 0; i < 580; ++i) patched[offset + i] = static_cast<char>(0xA5);
  // Beside the test program, not the module: the module's folder may be another build's, whose
  // own tests run at the same time.
  const std::string copy =
      TestProgramFolder() + "VarnostreliumGarbage-" + std::to_string(GetCurrentProcessId()) + ".dll";
  {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(patched.data(), static_cast<std::streamsize>(patched.size()));
  }
  PluginModule module;
  std::string error;
  ASSERT_TRUE(LoadPluginModule(copy, module, error)) << error;
  EXPECT_EQ(module.Record[0], 580u);
  for (int word = 1; word < 145; ++word) EXPECT_EQ(module.Record[word], 0u) << "word " << word;
  UnloadPluginModule(module);
  DeleteFileA(copy.c_str());
}

// Every notification reaches the module's entry, which reports success; only process attach
// touches the record.
TEST(ModuleEntry, EveryReasonSucceedsAndOnlyAttachResets) {
  ChartHost host;
  LoadPlugin(host);
  auto* base = static_cast<uint8_t*>(host.Module().handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  using EntryFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  auto entry = reinterpret_cast<EntryFn>(base + nt->OptionalHeader.AddressOfEntryPoint);
  auto instance = static_cast<HINSTANCE>(host.Module().handle);

  host.FillAll();
  const std::vector<uint32_t> filled(host.Module().Record, host.Module().Record + 145);
  EXPECT_EQ(entry(instance, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(entry(instance, DLL_THREAD_DETACH, nullptr), TRUE);
  EXPECT_EQ(std::vector<uint32_t>(host.Module().Record, host.Module().Record + 145), filled);
  // Process detach last: after it the module's runtime is torn down, and the record still
  // holds what the host wrote.
  EXPECT_EQ(entry(instance, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(std::vector<uint32_t>(host.Module().Record, host.Module().Record + 145), filled);
}

}  // namespace
