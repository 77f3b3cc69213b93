#include "devices/gang_update.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "devices/flash_devices.h"
#include "devices/write_record.h"
#include "diag/trace_log.h"
#include "hubaccess/hub_context.h"
#include "hubaccess/notify.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "res/strings.h"

namespace {

// Progress shares of the flash update (flows/medium_flow.h): the first share
// after the erase is a written block, and the read-back runs above 55.
constexpr uint32_t kReadBackShare = 55;

// The scans for the gang's hubs: at once and then every 200 ms, about 4 s in
// all, as the update one after another waits for its hub count.
constexpr int kHubScans = 21;
constexpr uint32_t kHubScanPollMs = 200;

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Bus, then the port path from the first level down, then the deeper levels:
// the order in which the library enumerates, and the order of the report.
std::vector<uint32_t> LocationKey(uint32_t a, uint32_t b) {
  std::vector<uint32_t> key{a & 0xFF};
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t port = (b >> shift) & 0xFF;
    if (port == 0 && !started) continue;
    started = true;
    key.push_back(port);
  }
  for (int shift = 8; shift <= 24; shift += 8) key.push_back((a >> shift) & 0xFF);
  return key;
}

uint32_t HubValue(uint32_t hubNumber, uint16_t version) {
  return (hubNumber << 24) + version;
}

void PostHubStatus(uint32_t id, uint32_t value) {
  NotifyAll(WM_HUB_STATUS, id, static_cast<intptr_t>(value));
}

}  // namespace

// The context of one hub's thread: what its flow reports lands in the hub's
// view, and its stop request is the gang's or the dialog's.
class GangUpdate::HubRun final : public HubContext {
 public:
  HubRun(GangUpdate& gang, size_t hub) : m_gang(gang), m_hub(hub) {}

  void OnNotice(uint32_t message, uintptr_t wParam, intptr_t /*lParam*/) override {
    if (message == WM_HUB_PROGRESS) {
      const uint32_t percent = static_cast<uint32_t>(std::min<uintptr_t>(wParam, 100));
      m_gang.Change(m_hub, [&](GangHub& view) {
        view.progress = percent;
        // The flash update shows no share until its first block is written,
        // so any share after the erase began means that writing runs.
        if (view.state == GangHubState::kErasing || view.state == GangHubState::kWriting) {
          view.state = percent > kReadBackShare ? GangHubState::kVerifying : GangHubState::kWriting;
        }
      });
    } else if (message == WM_HUB_STATUS) {
      m_gang.Change(m_hub, [&](GangHub& view) { view.notice = static_cast<uint32_t>(wParam); });
    }
  }

  bool IsStopRequested() override { return m_gang.m_stop.load() || IsWindowStopRequested(); }

 private:
  GangUpdate& m_gang;
  size_t m_hub;
};

GangUpdate::GangUpdate(CFlashInfo_USB& device) : m_device(device) {}

GangUpdate::~GangUpdate() = default;

void GangUpdate::SetListener(Listener listener) {
  m_listener = std::move(listener);
}

void GangUpdate::RequestStop() {
  m_stop.store(true);
}

std::vector<GangHub> GangUpdate::Hubs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hubs;
}

uint32_t GangUpdate::ResultCode() const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const GangHub& hub : m_hubs) {
    if (hub.state != GangHubState::kPass) return hub.errorCode;
  }
  return 0;
}

template <typename ChangeFn>
void GangUpdate::Change(size_t hub, ChangeFn&& change) {
  GangHub view;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_hubs[hub]);
    view = m_hubs[hub];
  }
  // Outside the lock: a listener may ask for the whole gang.
  if (m_listener) m_listener(hub, view);
}

std::vector<std::pair<uint32_t, uint32_t>> GangUpdate::ScanLocations() {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  uint32_t index = 0;
  // Before any hub thread runs, so the search may open every hub.
  while (m_device.FindNextHub(index)) {
    uint32_t a = 0, b = 0;
    if (m_device.QsHub_GetLocation(m_device.m_hHub, &a, &b) == 0 &&
        std::find(found.begin(), found.end(), std::make_pair(a, b)) == found.end()) {
      found.emplace_back(a, b);
    }
    m_device.CloseHub();
    ++index;
  }
  m_device.CloseHub();
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return LocationKey(x.first, x.second) < LocationKey(y.first, y.second);
  });
  return found;
}

bool GangUpdate::FindHubs(uint32_t hubCount) {
  TraceScope trace("GangUpdate::FindHubs", kTraceDevice);
  std::vector<std::pair<uint32_t, uint32_t>> found;
  // A hub missed by one scan (an open or a location query that failed) is
  // looked for again, as the update one after another waits for its count.
  for (int check = 0; check < kHubScans; ++check) {
    if (check > 0) platform::SleepMs(kHubScanPollMs);
    if (IsStopRequested()) break;
    found = ScanLocations();
    if (found.size() >= hubCount) break;
  }
  TraceLine(trace, "%u hubs found, %u expected\n", static_cast<unsigned>(found.size()), hubCount);
  std::lock_guard<std::mutex> lock(m_lock);
  m_hubs.clear();
  if (found.size() < hubCount) return false;
  for (uint32_t n = 0; n < hubCount; ++n) {
    GangHub hub;
    hub.locationA = found[n].first;
    hub.locationB = found[n].second;
    hub.location = FormatHubLocation(hub.locationA, hub.locationB);
    m_hubs.push_back(std::move(hub));
  }
  return true;
}

int GangUpdate::Run(uint32_t hubCount) {
  TraceScope trace("GangUpdate::Run", kTraceDevice);
  m_stop.store(false);
  if (hubCount == 0) {
    PostHubStatus(msg::kCheckInfoSucceed, 0x0000FFFF);
    return 0;
  }
  if (!FindHubs(hubCount)) {
    // A cancelled search ends without an error of its own, as a cancelled
    // update one after another does.
    if (IsStopRequested()) return 0;
    // Nothing was written; the record still tells of the attempt.
    WriteRecord record("dialog", m_device.m_strFirmwarePath);
    ReportError(msg::kDetectDeviceFail);
    record.Finish(msg::kDetectDeviceFail);
    return 0;
  }
  std::vector<size_t> all(hubCount);
  for (size_t n = 0; n < all.size(); ++n) all[n] = n;
  return RunHubs(all);
}

int GangUpdate::RetryFailed() {
  TraceScope trace("GangUpdate::RetryFailed", kTraceDevice);
  m_stop.store(false);
  std::vector<size_t> failed;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t n = 0; n < m_hubs.size(); ++n) {
      if (m_hubs[n].state != GangHubState::kPass) failed.push_back(n);
    }
  }
  if (failed.empty()) return m_hubs.empty() ? 0 : Finish();
  return RunHubs(failed);
}

int GangUpdate::RunHubs(const std::vector<size_t>& which) {
  for (size_t hub : which) {
    Change(hub, [](GangHub& view) {
      const GangHub fresh;
      view.progress = fresh.progress;
      view.state = fresh.state;
      view.notice = fresh.notice;
      view.errorCode = fresh.errorCode;
      view.errorText.clear();
      view.firmwareAfter.clear();
    });
  }
  // One record for the run: each hub adds its line as it ends, and all lines
  // go out with one append.
  WriteRecord record("dialog", m_device.m_strFirmwarePath);
  std::mutex recordLock;
  m_recordLines = 0;
  std::vector<std::thread> threads;
  threads.reserve(which.size());
  for (size_t hub : which) {
    try {
      threads.emplace_back(
          [this, hub, &record, &recordLock] { UpdateHub(hub, record, recordLock); });
    } catch (const std::system_error&) {
      // No thread to be had: this hub fails, the others run.
      Change(hub, [](GangHub& view) {
        view.state = GangHubState::kFailed;
        view.errorCode = msg::kMallocDataFail;
        view.errorText = LoadStringTextOneLine(msg::kMallocDataFail);
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  // Hubs that already ran the file leave no line; a gang of only such hubs
  // leaves none at all.
  if (m_recordLines > 0) record.Finish(ResultCode());
  return Finish();
}

int GangUpdate::Finish() {
  const uint32_t code = ResultCode();
  if (code != 0) {
    // Once, now that every hub has ended: the process-wide result code and
    // the dialog learn the first failure in location order.
    ReportError(code);
    return 0;
  }
  uint16_t lastVersion = 0;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    count = m_hubs.size();
    const std::string& firmware = m_hubs.back().firmwareAfter.empty() ? m_hubs.back().firmwareBefore
                                                                      : m_hubs.back().firmwareAfter;
    lastVersion = static_cast<uint16_t>(std::strtoul(firmware.c_str(), nullptr, 16));
  }
  g_dwErrorCode = 0;
  PostHubStatus(msg::kCheckInfoSucceed, HubValue(static_cast<uint32_t>(count), lastVersion));
  return 1;
}

void GangUpdate::UpdateHub(size_t hub, WriteRecord& record, std::mutex& recordLock) {
  HubRun context(*this, hub);
  ScopedHubContext scope(context);
  TraceScope trace("GangUpdate::UpdateHub", kTraceDevice);
  const GangHub start = Hubs()[hub];
  TraceLine(trace, "Hub %u at %s\n", static_cast<unsigned>(hub + 1), start.location.c_str());

  // A device object of its own: hub handle, work buffers, progress.
  CFlashInfo_USB device;
  device.m_strFirmwarePath = m_device.m_strFirmwarePath;
  device.SetFirmwareImage(m_device.m_firmwareImage);
  device.m_nFirmwareBlock = m_device.m_nFirmwareBlock;
  device.PinLocation(start.locationA, start.locationB);

  // Until the hub is read, its line tells the time and the place only.
  HubSnapshot before = SnapshotOpenHub(device);
  before.location = start.location;
  auto fail = [&](uint32_t otherwise) {
    // A step that failed without an error of its own (a stop) still fails
    // the hub with the error of that step.
    if (context.ResultCode() == 0) context.SetResultCode(otherwise);
    const uint32_t code = context.ResultCode();
    HubSnapshot after = SnapshotOpenHub(device);
    device.CloseHub();
    if (after.location.empty()) after.location = start.location;
    if (record.active()) {
      std::lock_guard<std::mutex> lock(recordLock);
      record.AddHub(before, after, code);
      ++m_recordLines;
    }
    Change(hub, [&](GangHub& view) {
      if (after.found) view.firmwareAfter = after.firmware;
      view.state = GangHubState::kFailed;
      view.errorCode = code;
      view.errorText = LoadStringTextOneLine(code);
    });
  };

  if (!device.BindLike(m_device)) {
    fail(msg::kLoadLibFail);
    return;
  }
  uint32_t index = 0;
  if (!device.FindNextHub(index)) {
    ReportError(msg::kDetectDeviceFail);
    fail(msg::kDetectDeviceFail);
    return;
  }
  const HubSnapshot found = SnapshotOpenHub(device);
  CFlashInfo_USB::HubFacts facts = device.ReadHubFacts();
  Change(hub, [&](GangHub& view) {
    view.serial = found.serial;
    view.firmwareBefore = found.firmware;
  });
  const uint16_t fileVersion = device.GetFirmwareVersion();
  const std::string fileSerial = device.GetSerialString();
  if (facts.version != fileVersion) {
    PostHubStatus(msg::kCheckFwInfoFail, facts.version);
  } else if (!SameIgnoringCase(facts.serial, fileSerial)) {
    PostHubStatus(msg::kCheckSnFail, facts.version);
  } else if (device.VendorSettingMatches()) {
    // Already runs the file: counted without an update, as one after another.
    device.CloseHub();
    Change(hub, [&](GangHub& view) {
      view.firmwareAfter = found.firmware;
      view.progress = 100;
      view.state = GangHubState::kPass;
    });
    return;
  } else {
    PostHubStatus(msg::kCheckVendorSettingFail, facts.version);
  }

  PostHubStatus(msg::kInitial, 0);
  device.BeginProgressRun();
  before = SnapshotOpenHub(device);
  Change(hub, [](GangHub& view) { view.state = GangHubState::kRomCode; });
  if (!device.EnterRomCodeMode()) {
    if (!IsStopRequested()) ReportError(msg::kResetDeviceFail);
    fail(msg::kResetDeviceFail);
    return;
  }
  Change(hub, [](GangHub& view) { view.state = GangHubState::kErasing; });
  const uint32_t length = static_cast<uint32_t>(device.m_firmwareImage.size());
  if (device.UpdateFlashCode(device.m_firmwareImage.data(), length) == 0) {
    fail(msg::kUpdateFlashDataFail);
    return;
  }
  Change(hub, [](GangHub& view) { view.state = GangHubState::kVerifying; });
  facts = device.ReadHubFacts();
  if (facts.version != fileVersion) {
    NotifyAll(WM_HUB_ERROR, msg::kRecheckFwInfoFail, facts.version);
    fail(msg::kRecheckFwInfoFail);
    return;
  }
  if (!SameIgnoringCase(facts.serial, fileSerial)) {
    NotifyAll(WM_HUB_ERROR, msg::kRecheckSnFail, facts.version);
    fail(msg::kRecheckSnFail);
    return;
  }
  const HubSnapshot after = SnapshotOpenHub(device);
  if (record.active()) {
    std::lock_guard<std::mutex> lock(recordLock);
    record.AddHub(before, after, 0);
    ++m_recordLines;
  }
  ReportProgress(100);
  PostHubStatus(msg::kFirmwareUpdateSucceed,
                HubValue(static_cast<uint32_t>(hub + 1), facts.version));
  device.CloseHub();
  Change(hub, [&](GangHub& view) {
    view.firmwareAfter = after.firmware;
    view.state = GangHubState::kPass;
  });
}

uint32_t ReportGangFailures(const std::vector<GangHub>& hubs) {
  uint32_t first = 0;
  for (const GangHub& hub : hubs) {
    if (hub.state == GangHubState::kPass) continue;
    const uint32_t code = hub.errorCode;
    platform::WriteStderr("hub " + hub.location + ": error " + std::to_string(code) + ": " +
                          LoadStringTextOneLine(code) + "\n");
    if (first == 0) first = code;
  }
  return first;
}
