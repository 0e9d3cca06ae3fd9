// module.*: the file as Windows and a host see it, read from disk without loading it.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/chart_host.h"
#include "host/pe_image.h"
#include "tools/validate/checks.h"

namespace {

// Judges a plug-in DLL by the headers, sections, exports and imports that parsing its bytes
// yields. Each check calls ReadImage for itself and so parses the file anew; the checks share no
// state and none depends on another having run. A file that cannot be read or parsed ends every
// check with a failure before any parsed field is looked at. Beyond that point a check gathers its
// findings instead of stopping at the first, except where a later step needs what is missing.
// AddModuleChecks puts the checks on the caller's list.
constexpr uint16_t MachineI386 = 0x14C;
constexpr uint16_t FileIsDll = 0x2000;
constexpr uint32_t SectionWritable = 0x80000000u, SectionExecutable = 0x20000000u,
                   SectionReadable = 0x40000000u, SectionShared = 0x10000000u;
// The failure text in module_record_section and the description in AddModuleChecks spell out 580
// themselves, so a change here has to be made there too.
constexpr uint32_t RecordBytes = 580;

// The outcome of one read and parse. The fields of pe count only when ok is true; otherwise error
// says why. ok starts as false because a failed read never reaches the parser that would set it.
struct Image {
  PeImage pe;
  std::string error;
  bool ok = false;
};

Image ReadImage(const CheckContext& context) {
  Image image;
  std::string bytes, error;
  // A read error gets the path in front of it, while a parse error is passed on as the parser
  // worded it.
  if (!ReadModuleFile(context.plugin, bytes, error)) image.error = context.plugin + ": " + error;
  else image.ok = ParsePeFile(bytes, image.pe, image.error);
  return image;
}

// Finds an export by its exact, case-sensitive name, or returns nullptr. The result points into
// image.exports, so the image must outlive it and its export list must stay unchanged.
const PeExport* Export(const PeImage& image, const std::string& name) {
  for (const PeExport& entry : image.exports)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for a negative value, which a
  // plain char above 0x7F can become.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

CheckResult module_pe_image(const CheckContext& context) {
  const Image image = ReadImage(context);
  Findings findings;
  if (!image.ok) {
    findings.Fail("not a PE file: " + image.error);
    return findings.Result();
  }
  if (image.pe.machine != MachineI386)
    findings.Fail("machine " + Hex(image.pe.machine) + ", expected 0x14C (32-bit x86)");
  if (!(image.pe.characteristics & FileIsDll)) findings.Fail("the file is not marked as a DLL");
  // Only a note, since a DLL may validly have no entry point.
  if (image.pe.entryPoint == 0) findings.Note("no module entry point");
  return findings.Result();
}

CheckResult module_exports(const CheckContext& context) {
  const Image image = ReadImage(context);
  Findings findings;
  if (!image.ok) {
    findings.Fail(image.error);
    return findings.Result();
  }
  std::string optionalMissing;
  for (const char* name : {"Init", "Calculate", "IntrfProcsRec", "OnParamsChange", "ReplaceStr"}) {
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    const bool required = std::string(name) != "OnParamsChange" && std::string(name) != "ReplaceStr";
    const PeExport* entry = Export(image.pe, name);
    if (entry != nullptr) {
      // A forwarded export counts as found, so no decorated name is searched for, but it fails
      // even where the name is optional.
      if (entry->forwarded) findings.Fail(std::string(name) + " is forwarded to another module");
      continue;
    }
    // A name decorated by the compiler: _Calculate@4, Calculate@4 or _Calculate.
    std::string decorated;
    for (const PeExport& other : image.pe.exports) {
      const std::string& n = other.name;
      const std::string bare = n.size() > 1 && n[0] == '_' ? n.substr(1) : n;
      // For Calculate, _Calculate@4 first loses its underscore, and Calculate@4 then begins with
      // "Calculate@". The @ in the prefix keeps a longer name such as CalculateAll from matching.
      // With several matches the last one is reported.
      if (bare == name || bare.rfind(std::string(name) + "@", 0) == 0) decorated = n;
    }
    const std::string hint = decorated.empty() ? ""
                             : " (only the decorated " + decorated +
                                   " is exported: export the undecorated name, e.g. with a .def file or --kill-at)";
    if (required) findings.Fail(std::string("no export named ") + name + hint);
    else optionalMissing += std::string(optionalMissing.empty() ? "" : ", ") + name + hint;
  }
  // A host finds every export by its name: one without a name is a routine no host can find,
  // which the interface does not have.
  for (const PeExport& entry : image.pe.exports)
    if (entry.name.empty())
      findings.Fail("ordinal " + std::to_string(entry.ordinal) + " (RVA " + Hex(entry.rva) +
                    ") is exported by ordinal alone, without a name");
  if (!optionalMissing.empty()) findings.Note("optional export(s) absent: " + optionalMissing);
  return findings.Result();
}

// Goes from the export's RVA to the section that holds it, then judges that section's flags and
// the space left in it. A missing export or section ends the check early, as nothing after it
// could be judged.
CheckResult module_record_section(const CheckContext& context) {
  const Image image = ReadImage(context);
  Findings findings;
  const PeExport* record = image.ok ? Export(image.pe, "IntrfProcsRec") : nullptr;
  if (record == nullptr) {
    findings.Fail(image.ok ? "no export named IntrfProcsRec" : image.error);
    return findings.Result();
  }
  const PeSection* section = image.pe.SectionOf(record->rva);
  if (section == nullptr) {
    findings.Fail("IntrfProcsRec (RVA " + Hex(record->rva) + ") lies in no section");
    return findings.Result();
  }
  const std::string where = "IntrfProcsRec lies in section " + section->name;
  if (!(section->characteristics & SectionWritable))
    findings.Fail(where + ", which is not writable: the host cannot fill the record");
  if (section->characteristics & SectionExecutable) findings.Fail(where + ", which is executable code");
  if (!(section->characteristics & SectionReadable)) findings.Fail(where + ", which is not readable");
  if (section->characteristics & SectionShared)
    findings.Fail(where + ", which is shared: every process that loads the module sees one record, "
                  "and one host's slots would be called from another's");
  // The section's extent in memory is its virtual size; raw data beyond it is the file's
  // alignment padding, which Windows does not map as the section's.
  const uint32_t span = section->virtualSize != 0 ? section->virtualSize : section->fileSize;
  // With a section at 0x3000 of virtual size 0x400 and the record at 0x3200, 0x3400 - 0x3200
  // leaves 512 bytes: too few for 580.
  const uint32_t room = section->rva + span - record->rva;
  if (room < RecordBytes)
    findings.Fail("IntrfProcsRec has only " + std::to_string(room) + " bytes before the end of section " +
                  section->name + ", the record takes 580");
  return findings.Result();
}

// A host may find the exports by ordinal as well as by name, with the ordinals a module of
// this interface is built with: base 1, counted in the alphabetical order of the names.
CheckResult module_ordinals(const CheckContext& context) {
  const Image image = ReadImage(context);
  Findings findings;
  if (!image.ok) {
    findings.Fail(image.error);
    return findings.Result();
  }
  if (image.pe.ordinalBase != 1)
    findings.Fail("the ordinal base is " + std::to_string(image.pe.ordinalBase) + ", expected 1");
  // Exports without a name have no place in an alphabetical order; module_exports reports them.
  std::vector<const PeExport*> named;
  for (const PeExport& entry : image.pe.exports)
    if (!entry.name.empty()) named.push_back(&entry);
  // The order is by character value, so capitals sort before small letters. With all five names of
  // the interface it gives Calculate 1, Init 2, IntrfProcsRec 3, OnParamsChange 4, ReplaceStr 5;
  // without OnParamsChange, ReplaceStr has to be 4.
  std::sort(named.begin(), named.end(), [](const PeExport* a, const PeExport* b) { return a->name < b->name; });
  std::string order;
  bool inOrder = true;
  for (size_t i = 0; i < named.size(); ++i) {
    order += (i == 0 ? "" : ", ") + named[i]->name + " " + std::to_string(named[i]->ordinal);
    // Counted from the file's own base, so a wrong base alone gives one finding: ordinals 5, 6, 7
    // on base 5 are still in order.
    if (named[i]->ordinal != image.pe.ordinalBase + i) inOrder = false;
  }
  if (!inOrder)
    findings.Fail("the ordinals do not follow the alphabetical order of the names: " + order +
                  " (a .def file that numbers them otherwise?)");
  return findings.Result();
}

bool EveryWindowsHasIt(const std::string& module) {
  // Windows' own DLLs, present on every installation; the API sets resolve to them.
  static const char* const system[] = {
      "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
      "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "msvcrt.dll", "ws2_32.dll", "winmm.dll",
      "version.dll", "shlwapi.dll", "ntdll.dll", "uxtheme.dll", "imm32.dll", "winspool.drv",
      "crypt32.dll", "bcrypt.dll", "secur32.dll", "rpcrt4.dll", "psapi.dll", "dbghelp.dll",
      "ucrtbase.dll", "wininet.dll", "iphlpapi.dll", "setupapi.dll", "userenv.dll", "msimg32.dll"};
  // Import names come in any case, so the list above must stay in lower case for the comparison to
  // match.
  const std::string name = Lower(module);
  for (const char* known : system)
    if (name == known) return true;
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  return name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-win-", 0) == 0;
}

CheckResult module_imports(const CheckContext& context) {
  const Image image = ReadImage(context);
  Findings findings;
  if (!image.ok) {
    findings.Fail(image.error);
    return findings.Result();
  }
  // All such DLLs are gathered into a single warning, not one each.
  std::string others;
  for (const std::string& module : image.pe.importedModules)
    if (!EveryWindowsHasIt(module)) others += (others.empty() ? "" : ", ") + module;
  if (!others.empty())
    findings.Warn(Rule{"robust.imports"}, "imports from DLLs that not every Windows has: " + others +
                  " (a trader's machine may lack them: link them statically or ship them)");
  return findings.Result();
}

}  // namespace

void AddModuleChecks(std::vector<Check>& checks) {
  checks.push_back({"module.pe_image", "a PE32 i386 DLL", "module.dll", &module_pe_image});
  checks.push_back({"module.exports", "Init, Calculate and IntrfProcsRec exported by undecorated name; OnParamsChange and ReplaceStr optional", "module.exports", &module_exports});
  checks.push_back({"module.ordinals", "ordinal base 1, ordinals in the alphabetical order of the exported names", "module.ordinals", &module_ordinals});
  checks.push_back({"module.record_section", "the record in writable, non-executable, unshared data, with room for its 580 bytes", "module.record_data", &module_record_section});
  // The rule id robust.imports is the one module_imports gives its warning; keep the two alike.
  checks.push_back({"module.imports", "imports only from DLLs that every Windows has", "robust.imports", &module_imports});
}
