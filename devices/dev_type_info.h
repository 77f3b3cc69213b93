// The base of every device object: the whole flow chain plus the image codec
// operations; the device operations follow in CDevFlow (dev_flow.h).
#pragma once

#include <cstdint>
#include <string>

#include "config/eestr_format.h"
#include "config/ic_type_ini.h"
#include "devices/image_codec.h"
#include "flows/flow_chain.h"

// Image codec operations live here; the device operations in CDevFlow.
class CDevTypeInfo : public CMpFlow_Customize, public CDataInfo, public CEestrFormat {
 public:
  ~CDevTypeInfo() override = default;

  // The firmware version coded in an image; 0xFFFF when this device has no
  // fixed place for it.
  virtual uint16_t GetFwVersionField(const uint8_t* image, uint32_t length);
  // The serial string of an image; empty when this device has no fixed
  // string area.
  virtual std::string GetSerial(const uint8_t* image, uint32_t length);

  // The firmware version and serial string of the firmware image, from its
  // vendor block on when that is known. The profile's "Vendor Info M1" layout
  // takes precedence over the device's fixed one.
  uint16_t GetFirmwareVersion();
  std::string GetSerialString();
  // Both, as the hubs of an update are checked against them.
  ImageFacts GetImageFacts();
};
