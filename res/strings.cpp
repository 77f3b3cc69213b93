/*
 * Maps a message id to its text by binary search in one constant table. The one-line form builds
 * on the plain lookup and then folds line breaks, so both give empty text for a missing id. A new
 * entry must go in at its place by id, because the search relies on ascending order and a
 * misplaced row could hide ids that are there.
 */
#include "res/strings.h"

#include <algorithm>
#include <iterator>

namespace {

struct StringEntry {
  uint32_t id;
  const char* text;
};

// Sorted by id.
constexpr StringEntry kStrings[] = {
    {101, "&About Ambrevo..."},
    {41500, "Not Support!"},
    {41501, "Load VEK Lib Fail!"},
    {41502, "Load VEK Fun Fail!"},
    {41511, "Detect Device Fail!\n\nPlease Insert HUB."},
    {41512, "Reset Device Fail!"},
    {41513, "Detected more than one device!\n\nPlease Remove or Disable some hubs."},
    {41514, "Reset To ROM Code Fail!"},
    {41515, "Update I2C Fail"},
    {41530, "Load File Data Fail!"},
    {41601, "Load EFUSE Data Fail!"},
    {41602, "EFUSE Data is invalid!"},
    {41604, "Read EFUSE Fail!"},
    {41606, "Update EFUSE Data Fail!"},
    {41651, "Read EFUSE Code Succeed."},
    {41654, "Download EFUSE Code Succeed."},
    {41701, "Load Flash Data Fail!"},
    {41704, "Read Flash Fail!"},
    {41705, "Erase Flash Fail!"},
    {41706, "Update Flash Data Fail!"},
    {41708, "Malloc Data Fail!"},
    {41709, "Compare Data Fail!"},
    {41751, "Read Flash Code Succeed."},
    {41753, "Update Flash Code Succeed."},
    {41754, "Firmware Update Succeed."},
    {41801, "Load EEPROM Data Fail!"},
    {41804, "Read EEPROM Fail!"},
    {41805, "Erase EEPROM Fail!"},
    {41806, "Update EEPROM Data Fail!"},
    {41807, "Check Port Fail!"},
    {41851, "Read EEPROM Code Succeed."},
    {41852, "Erase EEPROM Code Succeed."},
    {41854, "Download EEPROM Code Succeed."},
    {41905, "Check FW Info Fail!"},
    {41906, "Check Info Succeed."},
    {41907, "Cannot find FW file!"},
    {41908, "Check SN Fail!"},
    {41909, "Check Hub Count Fail!"},
    {41910, "After Download, ReCheck Fw Info Fail!"},
    {41911, "After Download, ReCheck SN Fail!"},
    {41912, "Initail"},
    {41913, "Show FW Ver"},
    {41914, "Check VendorSetting Fail!"},
    {41915, "Write Tag Fail!"},
    {42000, "Efuse"},
    {42001, "FF"},
    {42002, "EE"},
    {42003, "SF"},
    {42010, "EFUSE"},
    {42011, "FLASH"},
    {42012, "EEPROM"},
    {42013, "Serial Flash"},
    {42020, "USB"},
    {42021, "PCIE"},
    {43065, "User Code failed to verfify bytes at 0xF8FE, it should be 0xAA55"},
    {43066, "Scalar Update internal error, invalid pointer!"},
};

}  // namespace

std::string LoadStringText(uint32_t id) {
  const auto* end = std::end(kStrings);
  // Finds the first entry whose id is not below the wanted one; that may be a neighbour or the
  // end.
  const auto* it = std::lower_bound(std::begin(kStrings), end, id,
                                    [](const StringEntry& e, uint32_t key) { return e.id < key; });
  // The end is tested before the entry is read. Id 43064 lands on 43065 and gives empty text; an
  // id above 43066 reaches the end and does too.
  return (it != end && it->id == id) ? it->text : "";
}

std::string LoadStringTextOneLine(uint32_t id) {
  std::string text;
  // Remembers a break until the next ordinary character, so breaks at the end of the text leave no
  // blank.
  bool pendingBlank = false;
  for (char c : LoadStringText(id)) {
    if (c == '\n' || c == '\r') {
      pendingBlank = true;
      continue;
    }
    // Breaks before the first character are dropped as well. For 41511 the two breaks after
    // "Fail!" become the one blank before "Please".
    if (pendingBlank && !text.empty()) text += ' ';
    pendingBlank = false;
    text += c;
  }
  return text;
}
