// Creation of the one device object and the console dispatch to it.
#pragma once

#include <cstdint>
#include <string>

#include "devices/write_record.h"

class CDevFlow;

// The device object: null before CreateDevice and after ReleaseDevice.
extern CDevFlow* g_pDevice;

void CreateDevice();
void ReleaseDevice();

// A new device object of the leaf for the pair, or null outside the table.
CDevFlow* NewDeviceFor(int projectType, int busType);

// What one console command met, for a caller that reports the command as one
// object: the hub as it was before and after, and whether the command's
// record line was kept (false when the record file cannot be written, or the
// command leaves no line).
struct ConsoleOutcome {
  bool looked = false;  // the library was bound and the hub looked at
  HubSnapshot before;
  HubSnapshot after;
  bool recordKept = false;
};

// Console dispatch. Both set the result code to 0, bind the hub library
// around the operation and report 41500 when no device object exists. Writes,
// reads and verifies ('W', 'R', 'T', 'V') and the scaler update leave a line
// in the production record. With `outcome` the hub is also looked at before
// and after the command, whatever the command.
int RunDeviceCommand(char letter, const std::string& path, ConsoleOutcome* outcome = nullptr);
int RunScalarCommand(const std::string& path, int32_t wpReg, int32_t ppReg, int32_t codeMode,
                     ConsoleOutcome* outcome = nullptr);
