// Message ids and their texts. A text is looked up when it is shown; an id
// without a text yields the empty text.
#pragma once

#include <cstdint>
#include <string>

namespace msg {
enum : uint32_t {
  kAboutMenu = 101,
  kNotSupport = 41500,
  kLoadLibFail = 41501,
  kLoadFunFail = 41502,
  kDetectDeviceFail = 41511,
  kResetDeviceFail = 41512,
  kMoreThanOneDevice = 41513,
  kResetToRomCodeFail = 41514,
  kUpdateI2cFail = 41515,
  kLoadFileDataFail = 41530,
  kLoadEfuseDataFail = 41601,
  kEfuseDataInvalid = 41602,
  kReadEfuseFail = 41604,
  kUpdateEfuseDataFail = 41606,
  kReadEfuseSucceed = 41651,
  kDownloadEfuseSucceed = 41654,
  kLoadFlashDataFail = 41701,
  kReadFlashFail = 41704,
  kEraseFlashFail = 41705,
  kUpdateFlashDataFail = 41706,
  kMallocDataFail = 41708,
  kCompareDataFail = 41709,
  kReadFlashSucceed = 41751,
  kUpdateFlashSucceed = 41753,
  kFirmwareUpdateSucceed = 41754,
  kLoadEepromDataFail = 41801,
  kReadEepromFail = 41804,
  kEraseEepromFail = 41805,
  kUpdateEepromDataFail = 41806,
  kCheckPortFail = 41807,
  kReadEepromSucceed = 41851,
  kEraseEepromSucceed = 41852,
  kDownloadEepromSucceed = 41854,
  kCheckFwInfoFail = 41905,
  kCheckInfoSucceed = 41906,
  kCannotFindFwFile = 41907,
  kCheckSnFail = 41908,
  kCheckHubCountFail = 41909,
  kRecheckFwInfoFail = 41910,
  kRecheckSnFail = 41911,
  kInitial = 41912,
  kShowFwVer = 41913,
  kCheckVendorSettingFail = 41914,
  kWriteTagFail = 41915,
  kMediumShortName = 42000,  // + project type
  kMediumLongName = 42010,   // + project type
  kBusName = 42020,          // + bus type
  kNoText = 43064,
  kUserCodeTagMissing = 43065,
  kScalerInvalidPointer = 43066,
};
}  // namespace msg

// The text of a message id, or "" when the id has none.
std::string LoadStringText(uint32_t id);

// The same text on one line, for the error line on standard error and the
// production record: each run of line breaks becomes one blank.
std::string LoadStringTextOneLine(uint32_t id);
