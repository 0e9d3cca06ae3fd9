/*
 * Joins the groups' checks into one list, built once on the first AllChecks call; the order of the
 * Add calls is the list's order.
 */
#include "tools/validate/checks.h"

const std::vector<Check>& AllChecks() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> all;
    AddModuleChecks(all);
    AddAttachChecks(all);
    AddAbiChecks(all);
    AddRecordChecks(all);
    AddPresenceChecks(all);
    AddInitChecks(all);
    AddReplayChecks(all);
    AddExportChecks(all);
    AddMemoryChecks(all);
    AddProcessChecks(all);
    AddLoadingChecks(all);
    AddDeterminismChecks(all);
    AddSpeedChecks(all);
    return all;
  }();
  return checks;
}
