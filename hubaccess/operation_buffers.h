// Buffers and flags of one device operation.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hubaccess/shared_image.h"

// Position of a vendor or EFUSE block inside an image; kNoBlock when none.
constexpr int32_t kNoBlock = -1;

// The largest image any medium takes: the flash the protocol can address
// (64 MiB). A larger file is refused from its size, before it is read.
constexpr uint64_t kLargestImageBytes = uint64_t{64} << 20;

// Why the firmware file at `path` must not go into a hub, or empty when it may:
// it cannot be read or is larger than an image may be, or its SHA-256 is not
// the one "Download File SHA-256" pins (the text then names both digests).
// Reads the file once, in pieces, without holding it.
std::string FirmwareFileRefusal(const std::string& path);

// The same for bytes already loaded from `path`: the pin alone.
std::string FirmwarePinRefusal(const std::string& path, const std::vector<uint8_t>& image);

// In dialog mode two threads use the device object (ui/vek_thread.h). The
// worker owns it: it loads the library, loads the file, updates, and is the
// only thread that touches the buffers, the block positions and the hub. The
// dialog's thread touches exactly these, while the worker may run:
//  - m_strFirmwarePath: written by the dialog before it posts the load
//    request (the worker then waits for requests), by the worker while it
//    loads the file and while it updates level hubs; read by the dialog at
//    any time to enable its Update button. Every access that may meet the
//    other thread goes through FirmwarePath / SetFirmwarePath, under a lock.
//  - CountMatchingHubs (CVekFun): called by the dialog to count the hubs
//    once the worker has reported the library ready, and again on device
//    changes while no update runs; the worker meanwhile at most loads the
//    file, which uses no library call. It reads the library's functions,
//    which the worker set before it reported, and the profile, which nobody
//    writes in dialog mode.
// The file's version reaches the dialog inside the notification that the file
// has loaded, so the dialog never reads the image itself.
class CMpConfig {
 public:
  // Loads the file at the path into its buffer. The old buffer is emptied
  // first; a missing, unreadable, empty or too large file leaves it empty and
  // fails, and so does a firmware file whose SHA-256 is not the pinned one
  // (FirmwarePinRefusal); `pinned` false is for files the pin does not name
  // (the level files of the profile). LoadProblem then says why.
  bool LoadFirmwareFile(bool pinned = true);
  bool LoadScalerFile();
  // Why the last load failed, in one line naming the file; empty after a
  // load that succeeded or failed for no reason the file system gave. Read
  // by the thread that loads.
  const std::string& LoadProblem() const { return m_strLoadProblem; }

  // Takes the bytes as if they had been loaded from the path, so that the
  // firmware block found in an earlier image is forgotten. Another object's
  // image is shared, not copied.
  void SetFirmwareImage(SharedImage image);
  void SetScalerImage(std::vector<uint8_t> image);

  // Frees both work buffers, then gives each `length` zeroed bytes.
  bool AllocWorkBuffers(uint32_t length);

  // Empties every buffer and forgets the block positions.
  void FreeBuffers();

  // The firmware path for a thread that may meet the other one (above).
  std::string FirmwarePath() const;
  void SetFirmwarePath(const std::string& path);

  // Read or written without the lock by a thread that is alone with the
  // device object.
  std::string m_strFirmwarePath;
  std::string m_strScalerPath;

  // The device's working image, filled by the read operations.
  std::vector<uint8_t> m_dataImage;
  // Contents of the file at the firmware path; shared with the device objects
  // made like this one (a gang's, a station's hubs).
  SharedImage m_firmwareImage;
  // Contents of the file at the scaler path.
  std::vector<uint8_t> m_scalerImage;
  // Work buffer A receives read-backs; B is its twin (the staged image).
  std::vector<uint8_t> m_workA;
  std::vector<uint8_t> m_workB;

  int32_t m_nDataBlock = kNoBlock;
  int32_t m_nFirmwareBlock = kNoBlock;

 private:
  mutable std::mutex m_firmwarePathLock;
  std::string m_strLoadProblem;
  static bool LoadFileInto(const std::string& path, std::vector<uint8_t>* buffer,
                           std::string* problem);
};
