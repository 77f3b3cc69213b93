// EFUSE transfer flows: read, the burn check, burn from the firmware image,
// and the image rules of the merge IC.
// They sit with the device classes, not in flows/, because CMpFlow_Efuse is a
// level of the EFUSE device ladder below CDevFlow.
#include <algorithm>
#include <vector>

#include "config/ic_quirks.h"
#include "config/ic_type_ini.h"
#include "config/profile_accessors.h"
#include "devices/efuse_devices.h"
#include "devices/image_codec.h"
#include "diag/trace_log.h"
#include "hubaccess/notify.h"
#include "hubaccess/transfer_retry.h"
#include "res/strings.h"

namespace {

// A refused EFUSE transfer gets a pause before it is tried again; a
// successful one goes on at once.
constexpr RetryPolicy kEfuseRetry{3, 128, RetryWait::kAfterFailure};

bool ProfileFileFound() {
  return g_pIcTypeIni != nullptr && !g_pIcTypeIni->iniFiles.empty();
}

}  // namespace

namespace efuse {

static_assert(IcHasQuirk(kMergeIcName, IcQuirk::kTwoEfuseImages),
              "the merge IC is the one whose EFUSE holds two images");

bool IsMergeIc() {
  return IcHasQuirk(g_strIcName, IcQuirk::kTwoEfuseImages);
}

uint32_t DataImageSize() {
  if (IsMergeIc()) return kMergeSize;
  return g_nBusType == BUS_PCIE ? kPcieSize : kSize;
}

int32_t LocateEfuseBlock(const uint8_t* image, uint32_t length) {
  const int32_t tag = FindVendorTag(image, length);
  if (tag < 0) return kNoBlock;
  if (!ProfileFileFound()) return tag;
  // The tag search took "PreOffset" off; the EFUSE bytes follow the pair.
  const int64_t block = static_cast<int64_t>(tag) + GetPreOffset() + 2;
  if (block < 0 || block > static_cast<int64_t>(length)) return kNoBlock;
  return static_cast<int32_t>(block);
}

void ApplyMergeChecksum(uint8_t* image) {
  uint8_t sum = kMergeChecksumSeed;
  bool anySet = false;
  for (uint32_t i = 0; i < kMergeChecksumBytes; ++i) {
    sum = static_cast<uint8_t>(sum + image[i]);
    anySet = anySet || image[i] != 0;
  }
  if (anySet) image[kMergeChecksumBytes] = sum;
}

}  // namespace efuse

int CMpFlow_Efuse::MP_ReadEfuse(uint8_t* buffer) {
  TraceScope scope("CMpFlow_Efuse::MP_ReadEfuse", kTraceDevice);
  return RetryTransfer(reporter(), kEfuseRetry,
                       [&] { return QsHub_ReadEfuse(m_hHub, 0, buffer, efuse::kSize) == 0; })
             ? 1
             : 0;
}

int CMpFlow_Efuse::MP_UpdateEfuse(const uint8_t* buffer) {
  TraceScope scope("CMpFlow_Efuse::MP_UpdateEfuse", kTraceDevice);
  return RetryTransfer(reporter(), kEfuseRetry,
                       [&] { return QsHub_WriteEfuse(m_hHub, 0, buffer, efuse::kSize) == 0; })
             ? 1
             : 0;
}

int CMpFlow_Efuse::Efuse_CheckData(const uint8_t* current, const uint8_t* next) {
  TraceScope scope("CMpFlow_Efuse::Efuse_CheckData", kTraceDevice);
  for (uint32_t i = 0; i < efuse::kSize; ++i) {
    const uint8_t cleared = static_cast<uint8_t>(current[i] & ~next[i]);
    if (cleared != 0) {
      TraceLine(scope, "byte %u: burnt bits 0x%02X would be cleared\n", i, cleared);
      return 0;
    }
  }
  return 1;
}

uint8_t CMpFlow_Efuse::ReadSelectorByte() {
  uint8_t selector = 0xFF;
  QsHub_ReadMem(m_hHub, efuse::kSelectorAddress, &selector, 1);
  return selector;
}

int CMpFlow_Efuse::WriteEfuseFromFirmware() {
  TraceScope scope("CMpFlow_Efuse::WriteEfuseFromFirmware", kTraceDevice);
  uint8_t current[efuse::kSize] = {};
  if (!MP_ReadEfuse(current)) {
    ReportError(msg::kReadEfuseFail);
    return 0;
  }
  ReportProgress(30);

  const uint8_t selector = ReadSelectorByte();
  uint64_t from = m_nFirmwareBlock != kNoBlock ? static_cast<uint64_t>(m_nFirmwareBlock) : 0;
  if (efuse::IsMergeIc() && selector >= efuse::kMergeSecondHalfSelector) from += efuse::kSize;
  TraceLine(scope, "selector 0x%02X, EFUSE bytes from offset %u\n", selector,
            static_cast<uint32_t>(from));
  // A file shorter than the bytes a burn takes is refused here, before
  // anything is burnt, rather than burning whatever lies past its end.
  if (from + efuse::kSize > m_firmwareImage.size()) {
    TraceLine(scope, "image of %u bytes is too short\n",
              static_cast<uint32_t>(m_firmwareImage.size()));
    ReportError(msg::kLoadEfuseDataFail);
    return 0;
  }
  uint8_t next[efuse::kSize];
  std::copy_n(m_firmwareImage.begin() + static_cast<std::ptrdiff_t>(from), efuse::kSize, next);

  if (!Efuse_CheckData(current, next)) {
    ReportError(msg::kEfuseDataInvalid);
    return 0;
  }
  ReportProgress(40);
  if (!MP_UpdateEfuse(next)) {
    ReportError(msg::kUpdateEfuseDataFail);
    return 0;
  }
  return 1;
}

int CMpFlow_Efuse::ReadEfuseImage() {
  TraceScope scope("CMpFlow_Efuse::ReadEfuseImage", kTraceDevice);
  const uint32_t size = efuse::DataImageSize();
  m_dataImage.assign(size, 0);
  // The transfer always moves 40 bytes; the 8-byte PCIe image takes its share.
  uint8_t read[efuse::kSize] = {};
  if (!MP_ReadEfuse(read)) {
    ReportError(msg::kReadEfuseFail);
    return 0;
  }
  std::copy_n(read, std::min(size, efuse::kSize), m_dataImage.begin());
  if (efuse::IsMergeIc()) {
    std::copy_n(read, efuse::kSize, m_dataImage.begin() + efuse::kSize);
    efuse::ApplyMergeChecksum(m_dataImage.data());
  }
  return 1;
}

int CMpFlow_Efuse::EFP_DownloadEx() {
  TraceScope scope("CMpFlow_Efuse::EFP_DownloadEx", kTraceDevice);
  return 0;
}

int CMpFlow_Efuse::EFP_ReadEx() {
  TraceScope scope("CMpFlow_Efuse::EFP_ReadEx", kTraceDevice);
  return 0;
}
