// Creation of the one device object and the console dispatch to it.
#pragma once

#include <cstdint>
#include <string>

class CDevFlow;

// The device object: null before CreateDevice and after ReleaseDevice.
extern CDevFlow* g_pDevice;

void CreateDevice();
void ReleaseDevice();

// A new device object of the leaf for the pair, or null outside the table.
CDevFlow* NewDeviceFor(int projectType, int busType);

// Console dispatch. Both set the result code to 0, bind the hub library
// around the operation and report 41500 when no device object exists.
int RunDeviceCommand(char letter, const std::string& path);
int RunScalarCommand(const std::string& path, int32_t wpReg, int32_t ppReg, int32_t codeMode);
