// The check groups, one file each; every group adds its checks in the order they run.
#pragma once

#include <vector>

#include "tools/validate/check.h"

void AddModuleChecks(std::vector<Check>& checks);        // checks_module.cpp
void AddAttachChecks(std::vector<Check>& checks);        // checks_attach.cpp
void AddAbiChecks(std::vector<Check>& checks);           // checks_abi.cpp
void AddRecordChecks(std::vector<Check>& checks);        // checks_record.cpp
void AddPresenceChecks(std::vector<Check>& checks);      // checks_presence.cpp
void AddInitChecks(std::vector<Check>& checks);          // checks_init.cpp
void AddReplayChecks(std::vector<Check>& checks);        // checks_replay.cpp
void AddExportChecks(std::vector<Check>& checks);        // checks_exports.cpp
void AddMemoryChecks(std::vector<Check>& checks);        // checks_memory.cpp
void AddProcessChecks(std::vector<Check>& checks);        // checks_process.cpp
void AddLoadingChecks(std::vector<Check>& checks);       // checks_loading.cpp
void AddDeterminismChecks(std::vector<Check>& checks);   // checks_determinism.cpp
void AddSpeedChecks(std::vector<Check>& checks);         // checks_speed.cpp
