// The I2C bridge and the scaler behind it, driven with the register sequences of the scaler
// update: a correct update lands in the SPI flash, and each missing step makes it fail.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/qshublib/bench_fixture.h"

namespace qshub::test {
namespace {

using emu::MediumKind;

constexpr uint16_t kWp = 0x0236;  // the bench's default scaler registers
constexpr uint16_t kPp = 0x0237;

// The scaler update, step by step, over the pass-through calls. Each step can be left out.
class ScalerFlow {
 public:
  explicit ScalerFlow(QsHubHandle h) : h_(h) {}

  bool SlaveAddress() {
    const uint8_t s[8] = {0x40, 0xF6, 0x01, 0x94, 0x83, 0x00, 0x00, 0x00};
    return QsHub_CtlPipeNoDataOut(h_, s) == 0;
  }
  bool W(uint8_t reg, uint8_t v) {
    const uint8_t s[8] = {0x40, 0xC6, reg, 0x00, 0x00, 0x00, 0x01, 0x00};
    return QsHub_CtlPipeOut(h_, s, &v) == 0;
  }
  bool R(uint8_t reg, uint8_t* v) {
    const uint8_t s[8] = {0xC0, 0xD6, reg, 0x00, 0x00, 0x00, 0x01, 0x00};
    return QsHub_CtlPipeIn(h_, s, v) == 0;
  }
  bool PageData(const uint8_t* d, uint32_t n) {
    const uint8_t s[8] = {
        0x40, 0xC6, 0x70, 0x00, 0x00, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    return QsHub_CtlPipeOut(h_, s, d) == 0;
  }
  // As the flow polls, but with a short pause: the bench's timings are 0 here.
  bool WaitReg(uint8_t reg, uint8_t mask, uint8_t expected, uint32_t timeout_ms) {
    for (uint32_t i = 0; i < timeout_ms / 10; ++i) {
      uint8_t v;
      if (!R(reg, &v)) return false;
      if ((v & mask) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool EnterSpiMode() {
    if (!W(0x6F, 0x80) || !WaitReg(0x6F, 0x80, 0x80, 5000)) return false;
    return W(0xF4, 0x9F) && W(0xF5, 0x06) && W(0xF4, 0xA0) && W(0xF5, 0x74);
  }
  bool SetupBridge() {
    return W(0x6A, 0x03) && W(0x6B, 0x0B) && W(0x6C, 0x00) && W(0x62, 0x06) && W(0x63, 0x50) &&
           W(0xED, 0x88) && W(0xEE, 0x04);
  }
  void ReleaseWriteProtect(uint16_t p, uint16_t w) {
    W(0xF4, 0x9F), W(0xF5, static_cast<uint8_t>(w >> 8)), W(0xF4, static_cast<uint8_t>(w));
    uint8_t v;
    if (R(0xF5, &v)) W(0xF4, static_cast<uint8_t>(w)), W(0xF5, (v & 0xF9) | 0x01);
    W(0xF4, 0x9F), W(0xF5, static_cast<uint8_t>(p >> 8)), W(0xF4, static_cast<uint8_t>(p));
    W(0xF5, 0x01);
  }
  void UnprotectFlash() {
    W(0x60, 0x68), W(0x61, 0x01), W(0x64, 0x00), W(0x60, 0x69);
    WaitReg(0x60, 0x01, 0x00, 5000);
  }
  // One block: erase, then the blank check; returns the check value (0x75).
  uint8_t EraseBlock(uint8_t b) {
    W(0x64, b), W(0x65, 0), W(0x66, 0), W(0x60, 0xB8), W(0x61, 0xD8), W(0x60, 0xB9);
    if (!WaitReg(0x60, 0x01, 0x00, 5000)) return 0;
    W(0x64, b), W(0x65, 0), W(0x66, 0), W(0x72, b), W(0x73, 0xFF), W(0x74, 0xFF);
    uint8_t v = 0;
    R(0x6F, &v);
    W(0x6F, v | 0x04);
    WaitReg(0x6F, 0x04, 0x00, 5000);
    uint8_t check = 0;
    R(0x75, &check);
    return check;
  }
  bool EraseBlocks(uint32_t first, uint32_t count) {
    bool ok = true;
    for (uint32_t i = 0; i < (count & 0xFFFF); ++i)
      ok = EraseBlock(static_cast<uint8_t>(first + i)) == 0xDE && ok;
    if ((first & 0xFFFF) >= 0x20) ok = EraseBlock(0x1F) == 0xDE && ok;
    return ok;
  }
  bool SetPageSize(uint32_t n) { return W(0x6D, 0x02) && W(0x71, static_cast<uint8_t>(n - 1)); }
  bool WriteSerialFlash(uint32_t addr, const uint8_t* d, uint32_t n) {
    W(0x64, static_cast<uint8_t>(addr >> 16)), W(0x65, static_cast<uint8_t>(addr >> 8));
    W(0x66, static_cast<uint8_t>(addr));
    if (!WaitReg(0x6F, 0x10, 0x10, 5000)) return false;
    if (!PageData(d, n)) return false;
    W(0x6F, 0xA0);
    return WaitReg(0x6F, 0x20, 0x00, 2000);
  }
  void Finish() {
    W(0x60, 0x68), W(0x61, 0x01), W(0x64, 0xFF), W(0x60, 0x69);
    if (WaitReg(0x60, 0x01, 0x00, 2000)) W(0xEE, 0x02);
  }
  bool WritePages(const std::vector<uint8_t>& image, uint32_t base) {
    for (uint32_t done = 0; done < image.size();) {
      uint32_t n = std::min<uint32_t>(256, static_cast<uint32_t>(image.size()) - done);
      if (!WriteSerialFlash(base + done, image.data() + done, n)) return false;
      done += n;
    }
    return true;
  }
  // The whole update as the program runs it.
  bool Update(const std::vector<uint8_t>& image, uint32_t mode, uint32_t area) {
    if (!SlaveAddress()) return false;
    if (!EnterSpiMode()) return false;
    SetupBridge();
    ReleaseWriteProtect(kPp, kWp);
    UnprotectFlash();
    uint32_t count = ((mode ? area : static_cast<uint32_t>(image.size()) + 0xFFFF) >> 16);
    bool ok = EraseBlocks(area, count);
    SetPageSize(256);
    uint32_t base = mode ? (area & 0xFFFF) << 16 : 0;
    ok = ok && WritePages(image, base);
    if (ok && mode == 1) {
      const uint8_t tag[2] = {0xAA, 0x55};
      ok = WriteSerialFlash(0x1FF8FE, tag, 2);
    }
    Finish();
    return ok;
  }

 private:
  QsHubHandle h_;
};

class BridgeTest : public BenchTest {
 protected:
  void SetUp() override { MakeBench({1, true}); }
  std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return v;
  }
};

TEST_F(BridgeTest, BootCodeUpdateWritesPagesFromZeroAndLeavesTheFlashProtected) {
  Load(0, MediumKind::kSpi, std::vector<uint8_t>(0x20000, 0x00));  // old code to be erased
  Set(-1, "Log", "1");
  std::vector<uint8_t> image = Pattern(300, 1);
  ScalerFlow flow(Open());
  ASSERT_TRUE(flow.Update(image, 0, 0));

  std::vector<uint8_t> spi = Dump(0, MediumKind::kSpi);
  ASSERT_EQ(spi.size(), 4u << 20);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), spi.begin()));
  EXPECT_TRUE(
      std::all_of(spi.begin() + 300, spi.begin() + 0x10000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(spi.begin() + 0x10000, spi.begin() + 0x20000, [](uint8_t b) {
    return b == 0;
  })) << "only block 0 was erased";
  emu::HubSnapshot s = Snapshot(0);
  EXPECT_EQ(s.state.scaler_running, 1) << "boot code runs after leaving ISP";
  EXPECT_EQ(s.state.spi_status & 0x9C, 0x9C) << "Finish protected the flash again";

  // The log shows the two page transfers of 256 and 44 bytes.
  std::ifstream log(dir() + "bench.log");
  std::string line;
  std::vector<std::string> pages;
  while (std::getline(log, line))
    if (line.rfind("0 40c67000000000", 0) == 0 || line.rfind("0 40c6700000002c", 0) == 0)
      pages.push_back(line.substr(2, 16));
  EXPECT_EQ(pages, (std::vector<std::string>{"40c6700000000001", "40c6700000002c00"}));
}

TEST_F(BridgeTest, UserCodeUpdateErasesItsBlocksAndBlock1FAndWritesTheTag) {
  std::vector<uint8_t> image = Pattern(0x10100, 7);
  image[0xF8FE] = 0xAA;
  image[0xF8FF] = 0x55;
  Load(0, MediumKind::kSpi, std::vector<uint8_t>(0x10000, 0x11), 0x1F0000);
  ScalerFlow flow(Open());
  ASSERT_TRUE(flow.Update(image, 1, (2u << 16) | 0x20));
  std::vector<uint8_t> spi = Dump(0, MediumKind::kSpi);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), spi.begin() + 0x200000));
  EXPECT_EQ(spi[0x1FF8FE], 0xAA);
  EXPECT_EQ(spi[0x1FF8FF], 0x55);
  EXPECT_EQ(spi[0x1F0000], 0xFF) << "block 0x1F was erased for the new tag";
  EXPECT_EQ(Snapshot(0).state.scaler_running, 2);
}

// Leaving out one step of the update makes it fail, each in its own way.
struct BrokenFlow {
  const char* name;
  void (*run)(ScalerFlow& f, bool* erased, bool* wrote);
};

const BrokenFlow kBroken[] = {
    {"NoSlaveAddress", [](ScalerFlow& f, bool* erased, bool*) { *erased = f.W(0x6F, 0x80); }},
    {"NoSetupBridge",
     [](ScalerFlow& f, bool* erased, bool*) {
       f.SlaveAddress(), f.EnterSpiMode(), f.ReleaseWriteProtect(kPp, kWp), f.UnprotectFlash();
       *erased = f.EraseBlocks(0, 1);
     }},
    {"NoWriteProtectRelease",
     [](ScalerFlow& f, bool* erased, bool*) {
       f.SlaveAddress(), f.EnterSpiMode(), f.SetupBridge(), f.UnprotectFlash();
       *erased = f.EraseBlocks(0, 1);
     }},
    {"NoUnprotect",
     [](ScalerFlow& f, bool* erased, bool*) {
       f.SlaveAddress(), f.EnterSpiMode(), f.SetupBridge(), f.ReleaseWriteProtect(kPp, kWp);
       *erased = f.EraseBlocks(0, 1);
     }},
    {"NoSpiRouting",
     [](ScalerFlow& f, bool* erased, bool*) {
       f.SlaveAddress(), f.W(0x6F, 0x80), f.SetupBridge(), f.ReleaseWriteProtect(kPp, kWp);
       f.UnprotectFlash();
       *erased = f.EraseBlocks(0, 1);
     }},
    {"NoPageSize",
     [](ScalerFlow& f, bool* erased, bool* wrote) {
       f.SlaveAddress(), f.EnterSpiMode(), f.SetupBridge(), f.ReleaseWriteProtect(kPp, kWp);
       f.UnprotectFlash();
       *erased = f.EraseBlocks(0, 1);
       std::vector<uint8_t> page(256, 0x12);
       *wrote = f.WriteSerialFlash(0, page.data(), 256);
     }},
};

class BrokenFlowTest : public BridgeTest, public ::testing::WithParamInterface<BrokenFlow> {};

TEST_P(BrokenFlowTest, FailsAndLeavesTheFlashAsItWas) {
  Load(0, MediumKind::kSpi, std::vector<uint8_t>(16, 0x00));
  ScalerFlow flow(Open());
  bool erased = false, wrote = false;
  GetParam().run(flow, &erased, &wrote);
  std::vector<uint8_t> spi = Dump(0, MediumKind::kSpi);
  if (std::string(GetParam().name) == "NoPageSize") {
    EXPECT_TRUE(erased);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(spi[0], 0xFF);
  } else {
    EXPECT_FALSE(erased);
    EXPECT_EQ(spi[0], 0x00);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, BrokenFlowTest, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, PageDataLargerThanThePageOrWhileOutOfIspIsRefused) {
  ScalerFlow flow(Open());
  std::vector<uint8_t> page(257, 0);
  ASSERT_TRUE(flow.SlaveAddress());
  EXPECT_FALSE(flow.PageData(page.data(), 1)) << "not in ISP mode";
  ASSERT_TRUE(flow.EnterSpiMode());
  ASSERT_TRUE(flow.SetPageSize(256));
  EXPECT_FALSE(flow.PageData(page.data(), 257));
  EXPECT_TRUE(flow.PageData(page.data(), 256));
  EXPECT_FALSE(flow.PageData(page.data(), 1)) << "the page buffer is full";
  // A page length lowered below what is queued leaves no room, rather than room counted
  // below zero.
  ASSERT_TRUE(flow.SetPageSize(1));
  EXPECT_FALSE(flow.PageData(page.data(), 1)) << "256 queued on a page of 1";
}

TEST_F(BridgeTest, ScalerRegistersAreReachedThroughPageSelect) {
  ScalerFlow flow(Open());
  ASSERT_TRUE(flow.SlaveAddress());
  ASSERT_TRUE(flow.W(0xF4, 0x9F) && flow.W(0xF5, 0x02) && flow.W(0xF4, 0x36));
  uint8_t v = 0;
  ASSERT_TRUE(flow.R(0xF5, &v));
  EXPECT_EQ(v, 0x06) << "write-protect pin driven low at power-on";
  ASSERT_TRUE(flow.W(0xF5, 0x41));
  ASSERT_TRUE(flow.W(0xF4, 0x9F) && flow.W(0xF5, 0x03) && flow.W(0xF4, 0x36));
  ASSERT_TRUE(flow.R(0xF5, &v));
  EXPECT_EQ(v, 0x00) << "another page";
  ASSERT_TRUE(flow.W(0xF4, 0x9F) && flow.W(0xF5, 0x02) && flow.W(0xF4, 0x36));
  ASSERT_TRUE(flow.R(0xF5, &v));
  EXPECT_EQ(v, 0x41);
}

TEST_F(BridgeTest, EraseCheckPassesOnlyOnABlankRange) {
  ScalerFlow flow(Open());
  ASSERT_TRUE(flow.SlaveAddress() && flow.EnterSpiMode() && flow.SetupBridge());
  flow.ReleaseWriteProtect(kPp, kWp);
  flow.UnprotectFlash();
  EXPECT_EQ(flow.EraseBlock(3), 0xDE);
  Load(0, MediumKind::kSpi, {0x00}, 0x3FFFF);
  uint8_t v = 0;
  ASSERT_TRUE(flow.W(0x64, 3) && flow.W(0x65, 0) && flow.W(0x66, 0));
  ASSERT_TRUE(flow.W(0x72, 3) && flow.W(0x73, 0xFF) && flow.W(0x74, 0xFF));
  ASSERT_TRUE(flow.R(0x6F, &v) && flow.W(0x6F, v | 0x04));
  ASSERT_TRUE(flow.R(0x75, &v));
  EXPECT_NE(v, 0xDE);
  EXPECT_NE(flow.EraseBlock(0x40), 0xDE) << "block 0x40 lies beyond the 4 MiB flash";
}

TEST_F(BridgeTest, NoScalerOrAnotherAddressMeansNoAcknowledge) {
  ScalerFlow flow(Open());
  EXPECT_FALSE(flow.W(0x6F, 0x80)) << "no slave address yet";
  const uint8_t other[8] = {0x40, 0xF6, 0x01, 0x96, 0x83, 0x00, 0x00, 0x00};
  ASSERT_EQ(QsHub_CtlPipeNoDataOut(Open(), other), 0);
  EXPECT_FALSE(flow.W(0x6F, 0x80));
  Set(0, "Scaler", "0");
  ASSERT_TRUE(flow.SlaveAddress());
  EXPECT_FALSE(flow.W(0x6F, 0x80));
}

TEST_F(BridgeTest, PassThroughChecksItsDirectionAndData) {
  QsHubHandle h = Open();
  const uint8_t in_setup[8] = {0xC0, 0xD6, 0x6F, 0, 0, 0, 1, 0};
  const uint8_t out_setup[8] = {0x40, 0xC6, 0x6F, 0, 0, 0, 1, 0};
  uint8_t v = 0x80;
  EXPECT_EQ(QsHub_CtlPipeOut(h, in_setup, &v), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_CtlPipeIn(h, out_setup, &v), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_CtlPipeNoDataOut(h, out_setup), QSHUB_E_INVALID) << "wLength 1 needs data";
  EXPECT_EQ(QsHub_CtlPipeOut(h, out_setup, nullptr), QSHUB_E_INVALID);
  EXPECT_EQ(QsHub_CtlPipeIn(h, nullptr, &v), QSHUB_E_INVALID);
}

}  // namespace
}  // namespace qshub::test
