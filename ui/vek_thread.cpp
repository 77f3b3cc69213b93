#include "ui/vek_thread.h"

#include <utility>
#include <vector>

#include "config/profile_accessors.h"
#include "config/settings_file.h"
#include "devices/dev_flow.h"
#include "devices/device_selection.h"
#include "devices/flash_devices.h"
#include "devices/runs/gang_update.h"
#include "devices/runs/line_station.h"
#include "devices/runs/run_observer.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/reporter.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "res/strings.h"

namespace {

// Pause between a finished update and its announcement, so that the hubs
// have settled on the bus before the dialog counts them again.
constexpr uint32_t kUpdateDoneWaitMs = 2000;

// Why the firmware file at `path` (absolute, or empty) gave no image.
std::string WhyNotLoaded(const std::string& path) {
  if (path.empty()) return "No firmware file is named.";
  if (!platform::PathExists(path)) return path + " does not exist.";
  if (platform::IsDirectory(path)) return path + " is a folder, not a file.";
  uint64_t size = 0;
  if (platform::FileSize(path, &size) && size == 0) return path + " is empty (0 bytes).";
  return path + " cannot be read.";
}

bool HasFailedHub(const std::vector<GangHub>& hubs) {
  for (const GangHub& hub : hubs) {
    if (GangHubFailed(hub)) return true;
  }
  return false;
}

}  // namespace

CVekThread* g_pWorkerThread = nullptr;

CVekThread::CVekThread() : CVekThread(GetModuleDir()) {}

CVekThread::CVekThread(std::string libraryFolder, RunObserver* observer)
    : m_strLibraryFolder(std::move(libraryFolder)), m_observer(observer) {}

CVekThread::~CVekThread() {
  PostThreadMessage(TM_QUIT, 0, 0);
  Join();
}

void CVekThread::StopGang() {
  std::lock_guard<std::mutex> lock(m_gangMutex);
  if (m_gang) m_gang->RequestStop();
  if (m_station) m_station->RequestStop();
}

size_t CVekThread::NoteGangPresence() {
  std::lock_guard<std::mutex> lock(m_gangMutex);
  if (!m_gang || !HasFailedHub(m_gang->Hubs())) return 0;
  return m_gang->NotePresence();
}

bool CVekThread::CreateThread() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // A thread that has ended has closed its queue for good: it never runs again.
  if (m_bStarted) return false;
  m_bStarted = true;
  // Requests posted while the library is being bound wait in the queue.
  m_queue.Open();
  m_thread = std::thread(&CVekThread::Run, this);
  return true;
}

bool CVekThread::PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return m_queue.Post({message, wParam, lParam});
}

void CVekThread::Join() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
  m_thread.join();
}

void CVekThread::Run() {
  if (InitInstance()) {
    for (;;) {
      const platform::ThreadMessage request = m_queue.Take();
      if (request.message == TM_QUIT) break;
      if (request.message == TM_LOAD_FILE) {
        OnLoadFile();
      } else if (request.message == TM_UPDATE_HUBS) {
        OnUpdateHubs(static_cast<uint32_t>(request.wParam),
                     request.lParam > 0 ? static_cast<uint64_t>(request.lParam) : 0);
      }
    }
  }
  // From here on a post is refused rather than left in a queue nobody reads.
  m_queue.Close();
  ExitInstance();
}

bool CVekThread::InitInstance() {
  OpenDevice();
  // The requests run even without a library: the dialog, told by 1045,
  // sends none but the quit request.
  return true;
}

void CVekThread::OpenDevice() {
  TraceScope trace("CVekThread::OpenDevice", kTraceFrontEnd);
  CDevFlow* device = g_pDevice;
  if (device == nullptr) {
    // No device class serves the profile's medium and bus.
    ProcessReporter().ReportFatal(msg::kNotSupport);
    return;
  }
  if (!device->LoadHubLibraryFrom(m_strLibraryFolder)) {
    TraceLine(trace, "%s\n", device->HubLibraryError().c_str());
    ProcessReporter().ReportText(
        m_strLibraryFolder + kHubLibFileName + " cannot be loaded (" + device->HubLibraryError() +
        "). Put the hub library of this release beside the program, then start it again.");
    ProcessReporter().ReportFatal(msg::kLoadLibFail);
    return;
  }
  if (!device->ResolveFunctions()) {
    ProcessReporter().ReportText(
        m_strLibraryFolder + kHubLibFileName + ": " + device->HubLibraryError() +
        ". It does not belong to this release of the program; put the one that came "
        "with it beside the program, then start it again.");
    ProcessReporter().ReportFatal(msg::kLoadFunFail);
    return;
  }
  ProcessReporter().Notify(WM_HUB_OPENED, 0, 0);
}

int CVekThread::ExitInstance() {
  TraceScope trace("CVekThread::ExitInstance", kTraceFrontEnd);
  if (g_pDevice != nullptr) g_pDevice->UnloadHubLibrary();
  ProcessReporter().Notify(WM_HUB_EXIT, 0, 0);
  return 0;
}

void CVekThread::OnLoadFile() {
  TraceScope trace("CVekThread::OnLoadFile", kTraceFrontEnd);
  CDevFlow* device = g_pDevice;
  if (device == nullptr) {
    ProcessReporter().ReportError(msg::kNotSupport);
    return;
  }
  bool loaded = false;
  std::string path = device->FirmwarePath();
  if (!path.empty()) {
    MakeAbsolutePath(path);
    // The dialog reads the path while the file loads: an absolute path is
    // left untouched, another one changes under the lock.
    if (path != device->FirmwarePath()) device->SetFirmwarePath(path);
    loaded = device->LoadFirmwareFile();
  }
  if (!loaded) {
    // The load's own reason (too large, a FIFO, not the pinned release) first.
    const std::string& problem = device->LoadProblem();
    ProcessReporter().ReportText(problem.empty() ? WhyNotLoaded(path) : problem);
    ProcessReporter().ReportError(msg::kLoadFileDataFail);
    return;
  }
  const std::vector<uint8_t>& image = device->m_firmwareImage;
  const int checked =
      image.empty() ? 0 : device->CheckImage(image.data(), static_cast<uint32_t>(image.size()));
  // The version travels with the notification: by the time the dialog reads
  // it, an update may already be working on the image.
  const intptr_t version = checked != 0 ? device->GetFirmwareVersion() : 0;
  ProcessReporter().Notify(WM_HUB_FILE_LOADED, static_cast<uintptr_t>(checked), version);
}

void CVekThread::OnUpdateHubs(uint32_t hubCount, uint64_t unitLimit) {
  TraceScope trace("CVekThread::OnUpdateHubs", kTraceFrontEnd);
  CDevFlow* device = g_pDevice;
  if (device == nullptr) {
    ProcessReporter().ReportError(msg::kNotSupport);
    return;
  }
  int result = 0;
  bool station = false;
  if (!IsLevelHub() && device->m_firmwareImage.empty()) {
    // No image was loaded: an update would take the hub into ROM code and
    // leave it there with nothing to write.
    ProcessReporter().ReportText(WhyNotLoaded(device->FirmwarePath()));
    ProcessReporter().ReportError(msg::kLoadFileDataFail);
  } else if (auto* flash = dynamic_cast<CFlashInfo_USB*>(device);
             flash != nullptr && IsParallelUpdate() && hubCount >= 1 && !IsLevelHub()) {
    result = UpdateGang(*flash, hubCount);
  } else if (flash != nullptr && IsContinuousStation() && hubCount >= 1 && !IsLevelHub()) {
    station = true;
    result = RunStation(*flash, unitLimit);
  } else {
    result = IsLevelHub() ? device->UpdateLevelHubs(hubCount) : device->UpdateHubs(hubCount);
  }
  // A failed update has reported its own error, unless it was stopped.
  if (result != 0) {
    // A station's units settled each on its own before their verdicts.
    if (!station) platform::SleepMs(kUpdateDoneWaitMs);
    ProcessReporter().Notify(WM_HUB_UPDATE_DONE, msg::kFirmwareUpdateSucceed, 0);
  }
  ProcessReporter().Notify(WM_HUB_RUN_ENDED, static_cast<uintptr_t>(result), 0);
}

int CVekThread::UpdateGang(CFlashInfo_USB& device, uint32_t hubCount) {
  TraceScope trace("CVekThread::UpdateGang", kTraceFrontEnd);
  GangUpdate* gang = nullptr;
  bool retry = false;
  {
    std::lock_guard<std::mutex> lock(m_gangMutex);
    // A gang whose search found no hubs has nothing to retry: it searches
    // afresh, like the first run.
    const std::vector<GangHub> last = m_gang ? m_gang->Hubs() : std::vector<GangHub>();
    retry = last.size() == hubCount && HasFailedHub(last);
    if (!retry) {
      m_gang = std::make_unique<GangUpdate>(device);
      // Called on the hub threads, which the worker starts while the window
      // lives: it goes only after the worker has ended.
      m_gang->SetObserver(m_observer);
    }
    gang = m_gang.get();
  }
  TraceLine(trace, "%u hubs, %s\n", hubCount, retry ? "retrying the failed ones" : "all");
  return retry ? gang->RetryFailed() : gang->Run(hubCount);
}

int CVekThread::RunStation(CFlashInfo_USB& device, uint64_t unitLimit) {
  TraceScope trace("CVekThread::RunStation", kTraceFrontEnd);
  LineStation* station = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_gangMutex);
    // The window kept the slots' places before it asked for the run; the
    // station keeps its units from one start to the next.
    const std::vector<std::string> places = SlotLocations();
    if (!m_station || m_station->Slots().size() != places.size()) {
      m_station = std::make_unique<LineStation>(device, places);
    } else {
      m_station->SetSlotPlaces(places);
    }
    m_station->SetObserver(m_observer);
    station = m_station.get();
  }
  TraceLine(trace, "unit limit %llu\n", static_cast<unsigned long long>(unitLimit));
  const uint64_t passedBefore = station->Summary().counts.passed;
  const uint32_t code = station->Run(unitLimit);
  const uint64_t passed = station->Summary().counts.passed - passedBefore;
  // Reached its number of units without a failure: the run passed. A station
  // stopped by the operator ends as it stands.
  return unitLimit > 0 && code == 0 && passed >= unitLimit ? 1 : 0;
}

void StartWorkerThread(RunObserver* observer) {
  if (g_pWorkerThread != nullptr) return;
  g_pWorkerThread = new CVekThread(GetModuleDir(), observer);
  g_pWorkerThread->CreateThread();
}

bool PostToWorker(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return g_pWorkerThread != nullptr && g_pWorkerThread->PostThreadMessage(message, wParam, lParam);
}
