#include "hubaccess/operation_buffers.h"

#include <new>
#include <utility>

#include "platform/files.h"

bool CMpConfig::LoadFileInto(const std::string& path, std::vector<uint8_t>* buffer) {
  buffer->clear();
  buffer->shrink_to_fit();
  if (path.empty() || !platform::IsRegularFile(path)) return false;
  uint64_t size = 0;
  // Image lengths travel as 32-bit values; a larger file is not an image.
  if (!platform::FileSize(path, &size) || size == 0 || size > 0xFFFFFFFFull) return false;
  if (!platform::ReadWholeFile(path, buffer) || buffer->empty()) {
    buffer->clear();
    return false;
  }
  return true;
}

std::string CMpConfig::FirmwarePath() const {
  const std::lock_guard<std::mutex> lock(m_firmwarePathLock);
  return m_strFirmwarePath;
}

void CMpConfig::SetFirmwarePath(const std::string& path) {
  const std::lock_guard<std::mutex> lock(m_firmwarePathLock);
  m_strFirmwarePath = path;
}

bool CMpConfig::LoadFirmwareFile() {
  m_nFirmwareBlock = kNoBlock;
  m_firmwareImage.clear();
  std::vector<uint8_t> bytes;
  const bool loaded = LoadFileInto(m_strFirmwarePath, &bytes);
  m_firmwareImage = std::move(bytes);
  return loaded;
}

bool CMpConfig::LoadScalerFile() {
  return LoadFileInto(m_strScalerPath, &m_scalerImage);
}

void CMpConfig::SetFirmwareImage(SharedImage image) {
  m_firmwareImage = std::move(image);
  m_nFirmwareBlock = kNoBlock;
}

void CMpConfig::SetScalerImage(std::vector<uint8_t> image) {
  m_scalerImage = std::move(image);
}

bool CMpConfig::AllocWorkBuffers(uint32_t length) {
  m_workA.clear();
  m_workA.shrink_to_fit();
  m_workB.clear();
  m_workB.shrink_to_fit();
  try {
    m_workA.assign(length, 0);
    m_workB.assign(length, 0);
  } catch (const std::bad_alloc&) {
    m_workA.clear();
    m_workB.clear();
    return false;
  }
  return true;
}

void CMpConfig::FreeBuffers() {
  m_dataImage = {};
  m_firmwareImage.clear();
  m_scalerImage = {};
  m_workA = {};
  m_workB = {};
  m_nDataBlock = kNoBlock;
  m_nFirmwareBlock = kNoBlock;
}
