// The device type interface: one device object per run, chosen by medium and
// bus, whose virtual operations the front ends call.
#pragma once

#include <cstdint>
#include <string>

#include "devices/dev_type_info.h"
#include "flows/scaler_params.h"
#include "hubaccess/notify.h"

class CDevFlow : public CDevTypeInfo {
 public:
  virtual int UpdateHubs(uint32_t hubCount);
  virtual int UpdateLevelHubs(uint32_t levelCount);
  // Whether the `length` bytes at `buffer` form an image this device can
  // take: 1 when they do, else 0; nothing is reported, the caller picks the
  // error. `buffer` is told apart by its address: when it is the data image
  // (m_dataImage) a device that looks for a vendor block stores where the
  // block starts in m_nDataBlock, when it is the firmware image
  // (m_firmwareImage) in m_nFirmwareBlock, kNoBlock when there is none. What
  // each device accepts, and what it makes of any other buffer, is said at
  // its override. This base accepts nothing and sets nothing.
  virtual int CheckImage(const uint8_t* buffer, uint32_t length);
  virtual int Silence_WriteBin(const std::string& path);
  virtual int Silence_ReadBin(const std::string& path);
  virtual int Silence_ReadTxt(const std::string& path);
  virtual int Silence_Erase(int reset);
  virtual int Silence_TestPorts();
  virtual int Silence_UpdateScalar(const std::string& path, ScalarParams* params);
  // Reads the medium as Silence_ReadBin does and compares it with the file's
  // bytes, writing nothing to the hub or to the file: 1 when the medium holds
  // them all from offset 0, else 0 with 41709 reported and m_nFirstDifference
  // set (a file longer than the medium differs where the medium ends).
  int Silence_VerifyBin(const std::string& path);

  // Where the last Silence_VerifyBin found the medium and the file to differ;
  // -1 when it found no difference or never compared.
  int64_t m_nFirstDifference = -1;

 protected:
  // The frame of one device operation: the one-hub rule, opening the hub,
  // progress 20, the operation's own steps, and closing the hub whatever the
  // outcome.
  template <typename Steps>
  int RunInOperationFrame(Steps&& steps) {
    if (ViolatesOneHubRule()) return 0;
    if (!OpenHubOrReport()) return 0;
    ReportProgress(20);
    const int result = steps();
    CloseHub();
    return result;
  }

  // Opens SuperSpeed, else high speed; reports 41511 when neither is found.
  int OpenHubOrReport();

  // The console forms' answer for an operation this device does not have.
  static int NotSupportedSilently();

  // Reads the medium into m_dataImage, the read that Silence_ReadBin writes
  // into its file; a device without a read answers as NotSupportedSilently.
  virtual int ReadIntoDataImage();
};
