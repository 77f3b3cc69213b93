#include "hubaccess/operation_buffers.h"

#include <new>
#include <utility>

#include "config/settings_file.h"
#include "platform/files.h"
#include "record/sha256.h"

namespace {

// Why a file of this digest must not be written: the pin is malformed or
// names another digest; empty when no pin is set or it matches.
std::string PinRefusal(const std::string& path, const std::string& digest) {
  const std::string text = DownloadFilePin();
  if (text.empty()) return std::string();
  std::string pin;
  if (!IsSha256Hex(text, &pin)) {
    return "Download File SHA-256=" + text +
           " is not 64 hexadecimal digits: no file is written until it is";
  }
  if (digest == pin) return std::string();
  return path + " has SHA-256 " + digest + ", not the " + pin +
         " that Download File SHA-256 pins: it is not the released file";
}

}  // namespace

std::string FirmwarePinRefusal(const std::string& path, const std::vector<uint8_t>& image) {
  if (DownloadFilePin().empty()) return std::string();
  return PinRefusal(path, Sha256Hex(image.data(), image.size()));
}

std::string FirmwareFileRefusal(const std::string& path) {
  std::string digest;
  std::string problem;
  if (!Sha256OfFile(path, kLargestImageBytes, &digest, &problem)) return problem;
  return PinRefusal(path, digest);
}

bool CMpConfig::LoadFileInto(const std::string& path, std::vector<uint8_t>* buffer,
                             std::string* problem) {
  buffer->clear();
  buffer->shrink_to_fit();
  problem->clear();
  if (path.empty()) return false;
  // The bound is decided from the file's size, before a byte is read; no FIFO
  // or device is waited on.
  if (!platform::ReadWholeFile(path, buffer, kLargestImageBytes, problem) || buffer->empty()) {
    // A missing or empty file, or a folder, is for the caller to word (it
    // knows which file it looked for); the load names what only it can tell:
    // the bound, a FIFO or device, a read error.
    uint64_t size = 0;
    if (!platform::PathExists(path) || platform::IsDirectory(path) ||
        (platform::FileSize(path, &size) && size == 0)) {
      problem->clear();
    }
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

bool CMpConfig::LoadFirmwareFile(bool pinned) {
  m_nFirmwareBlock = kNoBlock;
  m_firmwareImage.clear();
  std::vector<uint8_t> bytes;
  if (!LoadFileInto(m_strFirmwarePath, &bytes, &m_strLoadProblem)) return false;
  if (pinned) {
    // The digest is of the bytes that will be written, not of the file as it
    // was when someone looked at it earlier.
    m_strLoadProblem = FirmwarePinRefusal(m_strFirmwarePath, bytes);
    if (!m_strLoadProblem.empty()) return false;
  }
  m_firmwareImage = std::move(bytes);
  return true;
}

bool CMpConfig::LoadScalerFile() {
  return LoadFileInto(m_strScalerPath, &m_scalerImage, &m_strLoadProblem);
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
  // If the second allocation throws, the first is emptied too: the buffers never differ in length.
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
