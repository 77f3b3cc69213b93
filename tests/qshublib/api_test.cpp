// The C API's own part: handles and their lifetime, arguments it refuses before any transfer,
// transfers it splits, and the entry points that only exist to be found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixture.h"

namespace qshub::test {
namespace {

class ApiTest : public BenchTest {};

class FlashTest : public BenchTest {
 protected:
  void SetUp() override { MakeBench({1, false, true}); }  // blank flash: ROM code
};

TEST_F(ApiTest, OpenIdentifiesTheHubAndCloseReleasesTheHandle) {
  QsHubHandle h = Open(0, false);
  uint32_t speed = 0, a = 0, b = 0;
  uint16_t vid = 0, pid = 0;
  EXPECT_EQ(QsHub_Speed(h, &speed), 0);
  EXPECT_EQ(speed, 3u);
  EXPECT_EQ(QsHub_VIDPID(h, &vid, &pid), 0);
  EXPECT_EQ(vid, 0x2C7E);
  EXPECT_EQ(pid, 0x8620);
  EXPECT_EQ(QsHub_GetLocation(h, &a, &b), 0);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 1u);

  uint8_t status[32];
  ASSERT_EQ(QsHub_Status(h, status, 32), 0);
  EXPECT_EQ(status[10], 0x01);  // default image version 0x0100
  EXPECT_EQ(status[11], 0x00);
  EXPECT_TRUE(status[15] & 0x02);
  const uint8_t serial[6] = {0x2C, 0x7E, 0x86, 0x20, 0x00, 0x01};
  EXPECT_EQ(0, std::memcmp(status + 22, serial, 6));

  EXPECT_EQ(QsHub_Close(h), 0);
  EXPECT_EQ(QsHub_Close(h), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_Speed(h, &speed), QSHUB_E_INVALID);
}

TEST_F(ApiTest, OpenPastTheLastHubAndNullArgumentsFail) {
  uint32_t index = 1;
  EXPECT_EQ(QsHub_Open(&index), 0u);
  EXPECT_EQ(QsHub_Open(nullptr), 0u);
  QsHubHandle h = Open();
  EXPECT_EQ(QsHub_Speed(h, nullptr), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_VIDPID(h, nullptr, nullptr), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_Status(h, nullptr, 32), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_ReadFlash2(h, 0, nullptr, 4), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_Speed(0, nullptr), QSHUB_E_INVALID);
}

TEST_F(FlashTest, LongTransfersAreSplitAndStillLandInOnePiece) {
  QsHubHandle h = Open();
  std::vector<uint8_t> data(0x18000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  ASSERT_EQ(QsHub_WriteFlash2(h, 0x1000, data.data(), static_cast<uint32_t>(data.size())), 0);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(QsHub_ReadFlash2(h, 0x1000, back.data(), static_cast<uint32_t>(back.size())), 0);
  EXPECT_EQ(back, data);
}

TEST_F(ApiTest, AddrCheckSumAndUnusedEntryPoints) {
  Set(0, "AddrCheckSum", "0x12345678");
  QsHubHandle h = Open();
  uint32_t v = 0;
  ASSERT_EQ(QsHub_GetAddrCheckSum(h, &v), 0);
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(QsHub_ChangeMCUClk(h, 0), 0);
  uint32_t count = 0;
  EXPECT_EQ(QsMultiHub_Open(&count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(QsHub_SendUrb(h, nullptr, 0), QSHUB_E_REFUSED);
  EXPECT_EQ(QsHub_SendDescriptorRequest(h, 1, nullptr, 0), QSHUB_E_REFUSED);
  EXPECT_EQ(QsHub_PortStatus(h, 1, &v), QSHUB_E_REFUSED);
  EXPECT_EQ(QsMultiHub_TurnOffSS(h), QSHUB_E_REFUSED);
  EXPECT_EQ(QsMultiHub_TurnOffSS(0), QSHUB_E_INVALID);
}

class TwoHubTest : public BenchTest {
 protected:
  void SetUp() override { MakeBench({2, false, true}); }
};

// Bench hub N sits at bus 2, port N + 1.
TEST_F(TwoHubTest, OpenAtOpensTheHubAtThatLocationAndNoOther) {
  Set(0, "Fail.Open", "1");
  uint32_t index = 0;
  const QsHubHandle h = QsHub_OpenAt(2, 2, &index);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(index, 1u);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(QsHub_GetLocation(h, &a, &b), 0);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(QsHub_Close(h), 0);
  // The other hub was never opened: its fault is still there.
  EXPECT_NE(BenchIni().find("Fail.Open=1"), std::string::npos);

  index = 2;
  EXPECT_EQ(QsHub_OpenAt(2, 2, &index), 0u) << "searches from the index on";
  index = 0;
  EXPECT_EQ(QsHub_OpenAt(2, 7, &index), 0u) << "nothing there";
  EXPECT_EQ(QsHub_OpenAt(2, 2, nullptr), 0u);
}

// Threads that open different hubs at the same time each learn their own reason.
TEST_F(TwoHubTest, TheOpenProblemBelongsToTheThreadWhoseOpenFailed) {
  // Another holder of hub 0's lock, as another process would be.
  const std::string lock = dir() + "/ambrevo-hub-2-1.lock";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  uint32_t otherKind = 99;
  std::thread other([&] {
    uint32_t index = 0;
    EXPECT_EQ(QsHub_OpenAt(2, 1, &index), 0u);
    QsHub_GetOpenProblem(&otherKind, nullptr, 0, nullptr);
  });
  other.join();
  const QsHubHandle h = Open(1);
  ASSERT_NE(h, 0u);
  uint32_t kind = 99;
  QsHub_GetOpenProblem(&kind, nullptr, 0, nullptr);
  EXPECT_EQ(kind, static_cast<uint32_t>(QSHUB_OPEN_NO_HUB));
  EXPECT_EQ(otherKind, static_cast<uint32_t>(QSHUB_OPEN_BUSY));
  close(fd);
}

// The flash update's transfers of two hubs, each by a thread with its own handle, run at the
// same time and land each in its own hub.
TEST_F(TwoHubTest, TwoThreadsUpdateTwoHubsAtTheSameTime) {
  std::vector<std::vector<uint8_t>> images(2, std::vector<uint8_t>(0x8000));
  for (size_t n = 0; n < 2; ++n) {
    for (size_t i = 0; i < images[n].size(); ++i) {
      images[n][i] = static_cast<uint8_t>(i * (n + 3) + (i >> 8));
    }
  }
  auto update = [&](uint32_t hub) {
    uint32_t index = 0;
    const QsHubHandle h = QsHub_OpenAt(2, hub + 1, &index);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(QsHub_VdCmdEnable(h, 1), 0);
    ASSERT_EQ(QsHub_EraseFlash2(h, 0, 1000), 0);
    const std::vector<uint8_t>& image = images[hub];
    for (uint32_t at = 0; at < image.size(); at += 0x1000) {
      ASSERT_EQ(QsHub_WriteFlash2(h, at, image.data() + at, 0x1000), 0);
    }
    std::vector<uint8_t> back(image.size());
    ASSERT_EQ(QsHub_ReadFlash2(h, 0, back.data(), static_cast<uint32_t>(back.size())), 0);
    EXPECT_EQ(back, image);
    EXPECT_EQ(QsHub_Close(h), 0);
  };
  std::thread first(update, 0u), second(update, 1u);
  first.join();
  second.join();
  for (int hub = 0; hub < 2; ++hub) {
    const std::vector<uint8_t> flash = Dump(hub, emu::MediumKind::kFlash);
    EXPECT_TRUE(std::equal(images[hub].begin(), images[hub].end(), flash.begin())) << hub;
  }
}

}  // namespace
}  // namespace qshub::test
