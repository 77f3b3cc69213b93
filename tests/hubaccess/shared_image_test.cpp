#include "hubaccess/shared_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "hubaccess/operation_buffers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A device object made like another reads the other's image in place; the first change of
// either gets a copy of its own, so that the change reaches no other hub's object.
TEST(SharedImage, ObjectsMadeLikeAnotherShareItsBytesUntilOneChangesThem) {
  CMpConfig loaded;
  loaded.SetFirmwareImage(Bytes{1, 2, 3, 4});
  CMpConfig hubA, hubB;
  hubA.SetFirmwareImage(loaded.m_firmwareImage);
  hubB.SetFirmwareImage(loaded.m_firmwareImage);
  EXPECT_TRUE(hubA.m_firmwareImage.SharesBytesWith(loaded.m_firmwareImage));
  EXPECT_EQ(hubA.m_firmwareImage.data(), loaded.m_firmwareImage.data());

  hubA.m_firmwareImage[1] = 0;
  hubA.m_firmwareImage.Writable()[2] = 0;

  EXPECT_EQ(hubA.m_firmwareImage, (Bytes{1, 0, 0, 4}));
  EXPECT_EQ(loaded.m_firmwareImage, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(hubB.m_firmwareImage, (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(hubB.m_firmwareImage.SharesBytesWith(loaded.m_firmwareImage));
  EXPECT_FALSE(hubA.m_firmwareImage.SharesBytesWith(loaded.m_firmwareImage));

  // The sole holder changes its bytes in place.
  const uint8_t* own = hubA.m_firmwareImage.data();
  hubA.m_firmwareImage[3] = 9;
  EXPECT_EQ(hubA.m_firmwareImage.data(), own);

  loaded.FreeBuffers();
  EXPECT_TRUE(loaded.m_firmwareImage.empty());
  EXPECT_EQ(hubB.m_firmwareImage, (Bytes{1, 2, 3, 4})) << "outlives the object it came from";
}

}  // namespace
