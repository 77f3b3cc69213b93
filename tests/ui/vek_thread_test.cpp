// The worker thread of dialog mode with the built hub library and an emulated
// bench, its waits in virtual time: start-up and its failures, the requests in
// the order posted, the end with 1042, and posts that come too early or late.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_classes.h"
#include "devices/device_selection.h"
#include "files/file_helpers.h"
#include "res/strings.h"
#include "tests/devices/multi_hub_rig.h"
#include "ui/vek_thread.h"

using testing_support::BenchRig;
using testing_support::BuiltBinFolder;
using testing_support::FirmwareImage;
using testing_support::HubImage;
using testing_support::kMultiHubIcName;
using testing_support::MultiHubBench;
using testing_support::MultiHubProfile;
using testing_support::Notification;
using testing_support::ProfileScope;
using testing_support::RecordingWindow;
using testing_support::TempFolder;
using testing_support::VirtualClock;

namespace {

// Size of the plain test images, 65536 bytes. The fixture's fw.bin has its vendor tag 256 bytes
// before the end, at 65280, and the first test expects that same offset back in m_nFirmwareBlock.
constexpr uint32_t kCodeSize = 0x10000;

// One message for RunWorker to post. It has no lParam, since RunWorker passes 0 for it.
struct Request {
  uint32_t message;
  uintptr_t wParam;
};

// Each test sets up the device, profile or bench, lets a worker run to its end, and then reads
// what the window, the device and the bench have recorded. Nothing is compared while RunWorker's
// worker is still running.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error code is a global that outlives a test, so a code left by an earlier one would
    // spoil the checks for 0.
    g_dwErrorCode = 0;
    g_pDevice = &device;
    folder.WriteBytes("fw.bin", FirmwareImage(kCodeSize, 0x0301, kCodeSize - 256));
  }
  // Runs before the fixture's members are destroyed, so the global does not keep pointing at a
  // device that is gone.
  void TearDown() override { g_pDevice = nullptr; }

  // Posts the requests and the quit request to a fresh worker bound to the
  // library of `libraryFolder`, and waits until it has ended.
  void RunWorker(const std::vector<Request>& requests,
                 const std::string& libraryFolder = BuiltBinFolder()) {
    CVekThread worker(libraryFolder);
    ASSERT_TRUE(worker.CreateThread());
    // Posting starts right after CreateThread, without waiting for WM_HUB_OPENED. Requests must be
    // accepted while start-up is still going on, and also when start-up fails.
    for (const Request& r : requests) {
      EXPECT_TRUE(worker.PostThreadMessage(r.message, r.wParam, 0));
    }
    // Posted last, so every request above is handled before the worker leaves its loop. Without it
    // Join would not return.
    EXPECT_TRUE(worker.PostThreadMessage(TM_QUIT, 0, 0));
    worker.Join();
    // A post to a worker that has ended is refused and changes nothing.
    EXPECT_FALSE(worker.PostThreadMessage(TM_LOAD_FILE, 0, 0));
  }

  std::vector<uint32_t> Messages() const {
    std::vector<uint32_t> messages;
    for (const Notification& n : window.posted) messages.push_back(n.message);
    return messages;
  }

  // The messages posted, without the progress shares, the update steps and
  // the text lines.
  std::vector<uint32_t> Steps() const {
    // A status message is replaced by the code in its wParam, so WM_HUB_STATUS with msg::kInitial
    // appears as msg::kInitial. One flat list can then show status codes and window messages in
    // the order they came.
    std::vector<uint32_t> steps;
    for (const Notification& n : window.posted) {
      if (n.message != WM_HUB_PROGRESS && n.message != WM_HUB_PROGRESS_RANGE &&
          n.message != WM_HUB_STEP && n.message != WM_HUB_TEXT) {
        steps.push_back(n.message == WM_HUB_STATUS ? static_cast<uint32_t>(n.wParam) : n.message);
      }
    }
    return steps;
  }
  size_t Waits(uint32_t ms) const {
    // Counts only sleeps of exactly `ms`. The virtual clock records each requested length, so a
    // wait can be checked without spending the time.
    const std::vector<uint32_t> sleeps = clock.Sleeps();
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), ms));
  }

  // First, so that it outlives every part that writes beside the program.
  testing_support::ProgramFolderScope programFolder;
  TempFolder folder;
  std::unique_ptr<BenchRig> bench = MultiHubBench(1);
  VirtualClock clock;
  // Held by pointer so that a test can end this profile and put another in its place before the
  // worker starts.
  std::unique_ptr<ProfileScope> profile =
      std::make_unique<ProfileScope>(MultiHubProfile(), kMultiHubIcName);
  RecordingWindow window;
  CFlashInfo_USB device;
};

}  // namespace

TEST_F(WorkerTest, BindsTheLibraryLoadsTheFileAndUnbindsAtTheEnd) {
  device.m_strFirmwarePath = folder / "fw.bin";
  RunWorker({{TM_LOAD_FILE, 0}});
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_HUB_OPENED, WM_HUB_FILE_LOADED, WM_HUB_EXIT}));
  // The value is 1 for a file with the vendor tag; the next test gets 0 for one without it. Both
  // count as loaded.
  EXPECT_EQ(window.Of(WM_HUB_FILE_LOADED), std::vector<uint32_t>{1});
  EXPECT_EQ(device.m_firmwareImage, folder.ReadBytes("fw.bin"));
  EXPECT_EQ(device.m_nFirmwareBlock, static_cast<int32_t>(kCodeSize - 256));
  // The worker releases the library before its thread ends, so this already holds once Join has
  // returned.
  EXPECT_FALSE(device.IsHubLibraryLoaded());
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(WorkerTest, AFileWithoutVendorTagLoadsWithAZeroCheck) {
  folder.WriteBytes("plain.bin", FirmwareImage(kCodeSize, 0x0301, -1));
  device.m_strFirmwarePath = folder / "plain.bin";
  RunWorker({{TM_LOAD_FILE, 0}});
  EXPECT_EQ(window.Of(WM_HUB_FILE_LOADED), std::vector<uint32_t>{0});
  EXPECT_EQ(device.m_firmwareImage.size(), kCodeSize);
}

TEST_F(WorkerTest, AFileThatCannotBeLoadedReports41530) {
  folder.WriteBytes("empty.bin", {});
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {"", "No firmware file is named."},
      {folder / "missing.bin", folder / "missing.bin" + " does not exist."},
      {folder / "empty.bin", folder / "empty.bin" + " is empty (0 bytes)."},
      {folder.path(), folder.path() + " is a folder, not a file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // All cases share one window and one error code. Without clearing them, the second case would
    // also see the messages of the first.
    window.posted.clear();
    window.texts.clear();
    g_dwErrorCode = 0;
    device.m_strFirmwarePath = c.path;
    RunWorker({{TM_LOAD_FILE, 0}});
    // Which file and why, then the error.
    EXPECT_EQ(Messages(),
              (std::vector<uint32_t>{WM_HUB_OPENED, WM_HUB_TEXT, WM_HUB_ERROR, WM_HUB_EXIT}));
    EXPECT_EQ(window.texts, std::vector<std::string>{c.why});
    EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kLoadFileDataFail});
    EXPECT_EQ(g_dwErrorCode, msg::kLoadFileDataFail);
    EXPECT_TRUE(device.m_firmwareImage.empty());
  }
}

TEST_F(WorkerTest, ARelativeFirmwarePathIsTakenFromTheProgramFolder) {
  device.m_strFirmwarePath = "sub\\fw-not-here.bin";
  RunWorker({{TM_LOAD_FILE, 0}});
  // The worker stores the resolved path back into the device: the program folder is put in front
  // and the backslash becomes a slash. This happens even though the load then fails.
  EXPECT_EQ(device.m_strFirmwarePath, GetModuleDir() + "sub/fw-not-here.bin");
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kLoadFileDataFail});
}

TEST_F(WorkerTest, AMissingLibraryReports41501AndTheWorkerStillEndsCleanly) {
  TempFolder noLibrary;
  device.m_strFirmwarePath = folder / "fw.bin";
  RunWorker({}, noLibrary.path());
  // WM_HUB_OPENED is absent, and the text comes before the fatal message. The quit request is
  // still served, so WM_HUB_EXIT closes the list as in a good run.
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_HUB_TEXT, WM_HUB_FATAL, WM_HUB_EXIT}));
  // Which file, and what to do.
  ASSERT_EQ(window.texts.size(), 1u);
  // rfind with position 0 finds a match only at the start, so this is a "starts with" check. The
  // reason inside the bracket is left open.
  EXPECT_EQ(window.texts[0].rfind(noLibrary / "QsHubLib.so" + " cannot be loaded (", 0), 0u)
      << window.texts[0];
  EXPECT_EQ(window.Of(WM_HUB_FATAL), std::vector<uint32_t>{msg::kLoadLibFail});
  EXPECT_EQ(g_dwErrorCode, msg::kLoadLibFail);
}

TEST_F(WorkerTest, WithoutADeviceObjectStartUpReportsNotSupport) {
  g_pDevice = nullptr;
  RunWorker({{TM_LOAD_FILE, 0}, {TM_UPDATE_HUBS, 1}});
  EXPECT_EQ(window.Of(WM_HUB_FATAL), std::vector<uint32_t>{msg::kNotSupport});
  // One error for each of the two requests, besides the fatal message of start-up: the worker
  // keeps serving its queue and refuses each request by itself.
  EXPECT_EQ(window.Errors(), (std::vector<uint32_t>{msg::kNotSupport, msg::kNotSupport}));
  EXPECT_EQ(Messages().back(), WM_HUB_EXIT);
}

TEST_F(WorkerTest, TwoUpdatesRunOneAfterTheOtherAndEachIsAnnounced) {
  folder.WriteBytes("hub.bin", HubImage(0x0200));
  device.m_strFirmwarePath = folder / "hub.bin";
  RunWorker({{TM_LOAD_FILE, 0}, {TM_UPDATE_HUBS, 1}, {TM_UPDATE_HUBS, 1}});
  // The first run updates the hub; the second finds it matching the file.
  EXPECT_EQ(Steps(), (std::vector<uint32_t>{
                         WM_HUB_OPENED, WM_HUB_FILE_LOADED, msg::kCheckFwInfoFail, msg::kInitial,
                         msg::kFirmwareUpdateSucceed, msg::kCheckInfoSucceed, WM_HUB_UPDATE_DONE,
                         WM_HUB_RUN_ENDED, msg::kCheckInfoSucceed, WM_HUB_UPDATE_DONE,
                         WM_HUB_RUN_ENDED, WM_HUB_EXIT}));
  // The second run writes nothing, yet it is announced with the same success code as the first.
  EXPECT_EQ(window.Of(WM_HUB_UPDATE_DONE),
            (std::vector<uint32_t>{msg::kFirmwareUpdateSucceed, msg::kFirmwareUpdateSucceed}));
  // One wait of 2000 ms goes with each announced run: two here, none after the failed update
  // below.
  EXPECT_EQ(Waits(2000), 2u);
  EXPECT_EQ(bench->Snapshot().state.fw_version, 0x0200);
  // msg::kCheckFwInfoFail came as a status in the first run. It only says that the hub differs
  // from the file, so it must not leave an error code behind.
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(WorkerTest, AFailedUpdateIsNotAnnounced) {
  bench->Set(0, "Present", "0");
  device.m_strFirmwarePath = folder / "fw.bin";
  RunWorker({{TM_LOAD_FILE, 0}, {TM_UPDATE_HUBS, 1}});
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kDetectDeviceFail});
  EXPECT_TRUE(window.Of(WM_HUB_UPDATE_DONE).empty());
  // The end of a run is posted after a failure too, with 0, so a listener can rely on it where
  // WM_HUB_UPDATE_DONE does not come.
  EXPECT_EQ(window.Of(WM_HUB_RUN_ENDED), std::vector<uint32_t>{0});
  EXPECT_EQ(Waits(2000), 0u);
  EXPECT_EQ(Messages().back(), WM_HUB_EXIT);
}

// Without a loaded image an update would take the hub into ROM code with
// nothing to write: it is refused, and the hub is left alone.
TEST_F(WorkerTest, AnUpdateWithoutALoadedImageLeavesTheHubAlone) {
  folder.WriteBytes("empty.bin", {});
  device.m_strFirmwarePath = folder / "empty.bin";
  const std::vector<uint8_t> before = bench->Flash();
  RunWorker({{TM_LOAD_FILE, 0}, {TM_UPDATE_HUBS, 1}});
  // The same code twice: first from the load, then from the update that finds no image.
  EXPECT_EQ(window.Errors(),
            (std::vector<uint32_t>{msg::kLoadFileDataFail, msg::kLoadFileDataFail}));
  EXPECT_EQ(bench->Flash(), before);
  EXPECT_EQ(bench->Snapshot().state.firmware, 1);
  // Unchanged flash alone would not prove that the hub was left alone, since a reset writes
  // nothing there. The reset count closes that gap.
  EXPECT_EQ(bench->Snapshot().state.resets, 0u);
}

TEST_F(WorkerTest, AQuitDuringAnUpdateIsTakenAfterTheStoppedUpdate) {
  folder.WriteBytes("hub.bin", HubImage(0x0200));
  device.m_strFirmwarePath = folder / "hub.bin";
  CVekThread worker(BuiltBinFolder());
  // The dialog closes at the first progress share of the download: it raises
  // the stop request and posts the quit request.
  window.onPost = [&](uint32_t message, uintptr_t) {
    // The stop flag also serves as a guard: later progress shares find it raised, so the two
    // requests are posted only once.
    if (message == WM_HUB_PROGRESS && !window.stop) {
      window.stop = true;
      EXPECT_TRUE(worker.PostThreadMessage(TM_QUIT, 0, 0));
      // Accepted, because the worker has not ended yet, but it stands behind the quit request and
      // must not run. The single msg::kInitial counted below shows that only the first update
      // began.
      EXPECT_TRUE(worker.PostThreadMessage(TM_UPDATE_HUBS, 1, 0));
    }
  };
  ASSERT_TRUE(worker.CreateThread());
  EXPECT_TRUE(worker.PostThreadMessage(TM_LOAD_FILE, 0, 0));
  EXPECT_TRUE(worker.PostThreadMessage(TM_UPDATE_HUBS, 1, 0));
  // The test itself posts no quit request here, so Join returns only because the callback above
  // has posted one.
  worker.Join();
  const std::vector<uint32_t> steps = Steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), WM_HUB_EXIT);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), msg::kInitial), 1);
  EXPECT_TRUE(window.Of(WM_HUB_UPDATE_DONE).empty());
  EXPECT_NE(bench->Snapshot().state.fw_version, 0x0200);
  EXPECT_FALSE(device.IsHubLibraryLoaded());
}

TEST_F(WorkerTest, ALevelHubProfileUpdatesByLevels) {
  const std::vector<uint8_t> efuse(40, 0x5A);
  folder.WriteBytes("efuse.bin", efuse);
  // The old scope has to end before the new one is built. With a plain assignment the new
  // ProfileScope would be constructed first and the old one destroyed after it.
  profile.reset();
  profile = std::make_unique<ProfileScope>(
      MultiHubProfile("Level Hub=1\nHub Level1=" + (folder / "efuse.bin") + "\n"), kMultiHubIcName);
  bench->Set(0, "PID", "0x0632");
  // No TM_LOAD_FILE goes first: a level update takes its files from the "Hub Level" lines of the
  // profile, not from the device's firmware path.
  RunWorker({{TM_UPDATE_HUBS, 1}});
  EXPECT_EQ(bench->Dump(0, qshub::emu::MediumKind::kEfuse), efuse);
  EXPECT_EQ(window.Of(WM_HUB_UPDATE_DONE), std::vector<uint32_t>{msg::kFirmwareUpdateSucceed});
  EXPECT_EQ(Waits(2000), 1u);
}

TEST_F(WorkerTest, AMissingLevelFileIsNamedWithItsLevel) {
  profile.reset();
  profile = std::make_unique<ProfileScope>(
      MultiHubProfile("Level Hub=1\nHub Level1=" + (folder / "missing.bin") + "\n"),
      kMultiHubIcName);
  RunWorker({{TM_UPDATE_HUBS, 1}});
  // A missing level file has its own code, unlike msg::kLoadFileDataFail for the single firmware
  // file, and the text gives the profile key as well as the path.
  EXPECT_EQ(window.Errors(), std::vector<uint32_t>{msg::kCannotFindFwFile});
  EXPECT_EQ(window.texts,
            std::vector<std::string>{"Looked for " + (folder / "missing.bin") + " (Hub Level1)."});
}

// The library's level update cannot be cut short; a stop that came during the
// first level ends the run before the next, without an error of its own.
TEST_F(WorkerTest, AStopDuringTheFirstLevelEndsTheRunBeforeTheNext) {
  folder.WriteBytes("efuse.bin", std::vector<uint8_t>(40, 0x5A));
  folder.WriteBytes("hub.bin", HubImage(0x0200));
  profile.reset();
  profile = std::make_unique<ProfileScope>(
      MultiHubProfile("Level Hub=1\nHub Level2=" + (folder / "efuse.bin") +
                      "\nHub Level1=" + (folder / "hub.bin") + "\n"),
      kMultiHubIcName);
  bench->Set(0, "PID", "0x0632");
  window.onPost = [&](uint32_t message, uintptr_t) {
    if (message == WM_HUB_PROGRESS || message == WM_HUB_PROGRESS_RANGE) window.stop = true;
  };
  // With two levels the run begins at Hub Level2 and goes down to Hub Level1. The efuse file is
  // therefore the one in work when the stop is raised.
  RunWorker({{TM_UPDATE_HUBS, 2}});
  // All 40 bytes are there although the stop came during this level: it was finished, not cut
  // short.
  EXPECT_EQ(bench->Dump(0, qshub::emu::MediumKind::kEfuse), std::vector<uint8_t>(40, 0x5A));
  EXPECT_TRUE(window.Errors().empty());
  EXPECT_EQ(window.Of(WM_HUB_RUN_ENDED), std::vector<uint32_t>{0});
  EXPECT_TRUE(window.Of(WM_HUB_UPDATE_DONE).empty());
  EXPECT_EQ(g_dwErrorCode, 0u);
}

TEST_F(WorkerTest, PostsBeforeTheStartAreRefusedAndTheThreadStartsOnce) {
  CVekThread worker(BuiltBinFolder());
  EXPECT_FALSE(worker.PostThreadMessage(TM_LOAD_FILE, 0, 0));
  // Join on a worker that was never started returns at once, and a repeated Join after the end
  // does no harm either.
  worker.Join();
  ASSERT_TRUE(worker.CreateThread());
  EXPECT_FALSE(worker.CreateThread());
  EXPECT_TRUE(worker.PostThreadMessage(TM_QUIT, 0, 0));
  worker.Join();
  worker.Join();
  // A worker object serves for one run only, which is why RunWorker builds a new one each time.
  EXPECT_FALSE(worker.CreateThread());
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_HUB_OPENED, WM_HUB_EXIT}));
}

TEST_F(WorkerTest, TheProcessWorkerStartsOnceAndIgnoresPostsAfterItsEnd) {
  EXPECT_FALSE(PostToWorker(TM_LOAD_FILE));
  // The test program's own folder holds no hub library.
  StartWorkerThread();
  CVekThread* const worker = g_pWorkerThread;
  ASSERT_NE(worker, nullptr);
  StartWorkerThread();
  EXPECT_EQ(g_pWorkerThread, worker);
  EXPECT_TRUE(PostToWorker(TM_QUIT));
  worker->Join();
  EXPECT_FALSE(PostToWorker(TM_UPDATE_HUBS, 1));
  // The pointer stays set after the worker has ended, so the post above was refused with a worker
  // still in place, unlike the first one, which came before any start.
  EXPECT_EQ(g_pWorkerThread, worker);
  EXPECT_EQ(window.Of(WM_HUB_FATAL), std::vector<uint32_t>{msg::kLoadLibFail});
  EXPECT_EQ(Messages().back(), WM_HUB_EXIT);
}
