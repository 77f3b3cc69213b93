// Buffers and flags of one device operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Position of a vendor or EFUSE block inside an image; kNoBlock when none.
constexpr int32_t kNoBlock = -1;

class CMpConfig {
 public:
  // Loads the file at the path into its buffer. The old buffer is emptied
  // first; a missing, unreadable or empty file leaves it empty and fails.
  bool LoadFirmwareFile();
  bool LoadScalerFile();

  // Takes the bytes as if they had been loaded from the path, so that the
  // firmware block found in an earlier image is forgotten.
  void SetFirmwareImage(std::vector<uint8_t> image);
  void SetScalerImage(std::vector<uint8_t> image);

  // Frees both work buffers, then gives each `length` zeroed bytes.
  bool AllocWorkBuffers(uint32_t length);

  // Empties every buffer and forgets the block positions.
  void FreeBuffers();

  std::string m_strFirmwarePath;
  std::string m_strScalerPath;

  // The device's working image, filled by the read operations.
  std::vector<uint8_t> m_dataImage;
  // Contents of the file at the firmware path.
  std::vector<uint8_t> m_firmwareImage;
  // Contents of the file at the scaler path.
  std::vector<uint8_t> m_scalerImage;
  // Work buffer A receives read-backs; B is its twin.
  std::vector<uint8_t> m_workA;
  std::vector<uint8_t> m_workB;

  int32_t m_nDataBlock = kNoBlock;
  int32_t m_nFirmwareBlock = kNoBlock;

 private:
  static bool LoadFileInto(const std::string& path, std::vector<uint8_t>* buffer);
};
