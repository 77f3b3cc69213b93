#include "ui/patch_pkg_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <climits>

#include "config/ic_type_ini.h"
#include "config/profile_accessors.h"
#include "config/settings_file.h"
#include "devices/dev_flow.h"
#include "devices/device_selection.h"
#include "devices/flash_devices.h"
#include "devices/runs/slot_assignment.h"
#include "diag/trace_log.h"
#include "files/file_helpers.h"
#include "hubaccess/hub_facts.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "record/record_store.h"
#include "res/dialog_templates.h"
#include "res/strings.h"
#include "res/version.h"
#include "ui/about_dlg.h"
#include "ui/dialog_units.h"
#include "ui/gang_rows.h"
#include "ui/gang_view.h"
#include "ui/hub_presence.h"
#include "ui/posted_message.h"
#include "ui/result_panel.h"
#include "ui/thread_handoff.h"
#include "ui/vek_thread.h"

namespace {

constexpr uint32_t kCloseDelayMs = 128;
constexpr uint32_t kPassShownMs = 3000;
// Longest stretch without painting during a wait.
constexpr uint32_t kPaintSliceMs = 10;

QString Text(uint32_t id) {
  return QString::fromStdString(LoadStringText(id));
}

// A static control shows CR LF as one line break.
QString ForDisplay(const QString& text) {
  QString shown = text;
  shown.remove(QLatin1Char('\r'));
  return shown;
}

int ClampToInt(uintptr_t value) {
  return static_cast<int>(std::min<uintptr_t>(value, static_cast<uintptr_t>(INT_MAX)));
}

}  // namespace

CPatchPkgDlg::CPatchPkgDlg(QWidget* parent) : QDialog(parent) {
  BuildFromTemplate();
}

CPatchPkgDlg::~CPatchPkgDlg() {
  m_hubs.reset();
  // The slot must not outlive the window it names.
  if (g_notifyWindows[2] == this) g_notifyWindows[2] = nullptr;
}

void CPatchPkgDlg::BuildFromTemplate() {
  const dlgres::DialogTemplate& tpl = dlgres::PatchPackageTemplate();
  const DialogUnits units = DialogUnits::ApplyFrame(this, tpl);
  // The group boxes go first so that the texts inside them stay on top.
  for (size_t i = 0; i < tpl.controlCount; ++i) {
    const dlgres::ControlTemplate& c = tpl.controls[i];
    const QRect rect = units.ToPixels(c);
    const QString text = QString::fromUtf8(c.text);
    QWidget* widget = nullptr;
    switch (c.kind) {
      case dlgres::ControlKind::kGroupBox:
        widget = new QGroupBox(text, this);
        widget->lower();
        break;
      case dlgres::ControlKind::kStatic: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        if (c.id == dlgres::IDC_HUB_INFO) m_hubInfo = label;
        if (c.id == dlgres::IDC_UPDATE_INFO) m_updateInfo = label;
        if (c.id == dlgres::IDC_RESULT) m_result = label;
        widget = label;
        break;
      }
      case dlgres::ControlKind::kDefPushButton:
      case dlgres::ControlKind::kPushButton:
        m_update = new QPushButton(text, this);
        // Enter is the dialog's business (see keyPressEvent), not the button's.
        m_update->setAutoDefault(false);
        connect(m_update, &QPushButton::clicked, this, [this] { OnUpdateButton(); });
        widget = m_update;
        break;
      case dlgres::ControlKind::kProgress:
        m_progress = new QProgressBar(this);
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_progress->setTextVisible(false);
        widget = m_progress;
        break;
      default:
        break;
    }
    if (widget != nullptr) {
      widget->setGeometry(rect);
      widget->setObjectName(QStringLiteral("control%1").arg(c.id));
    }
  }
  // The context of a result shares the Result control's place.
  m_resultPanel = std::make_unique<ResultPanel>(this, m_result);
  for (QLabel* label : {m_hubInfo, m_updateInfo, m_result, resultDetail()}) label->raise();
  m_update->raise();
}

void CPatchPkgDlg::Create() {
  if (m_bCreated) return;
  m_bCreated = true;
  OnInitDialog();
  show();
}

int CPatchPkgDlg::DoModal() {
  Create();
  const int result = exec();
  OnDestroy();
  return result;
}

// ---------------------------------------------------------------------------
// Message routing

void CPatchPkgDlg::PostNotification(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  PostedMessage posted{message, wParam, lParam, {}, nullptr, nullptr, nullptr};
  if (message == WM_HUB_TEXT) {
    // The sender frees its line after posting: keep a copy, not the address.
    // The lParam, the kind of line, stays.
    if (wParam != 0) posted.text = reinterpret_cast<const char*>(wParam);
    posted.wParam = 0;
  }
  QueuePosted(std::move(posted));
}

void CPatchPkgDlg::QueuePosted(PostedMessage posted) {
  {
    std::lock_guard<std::mutex> lock(m_mtxPosted);
    m_posted.push_back(std::move(posted));
  }
  QEvent* const wake = new QEvent(MessageWakeEventType());
  MarkHandedOver(wake);
  QCoreApplication::postEvent(this, wake);
}

bool CPatchPkgDlg::IsStopRequested() {
  return StopRequestSet();
}

void CPatchPkgDlg::HubChanged(size_t hub, const GangHub& view) {
  PostedMessage posted;
  posted.message = WM_HUB_GANG_HUB;
  posted.wParam = hub;
  posted.gangHub = std::make_shared<const GangHub>(view);
  QueuePosted(std::move(posted));
}

void CPatchPkgDlg::SlotChanged(size_t slot, const StationSlot& view) {
  PostedMessage posted;
  posted.message = WM_HUB_STATION_SLOT;
  posted.wParam = slot;
  posted.stationSlot = std::make_shared<const StationSlot>(view);
  QueuePosted(std::move(posted));
}

void CPatchPkgDlg::RunEnded(const RunSummary& summary) {
  PostedMessage posted;
  posted.message = WM_HUB_RUN_SUMMARY;
  posted.summary = std::make_shared<const RunSummary>(summary);
  QueuePosted(std::move(posted));
}

void CPatchPkgDlg::PostToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  PostNotification(message, wParam, lParam);
}

void CPatchPkgDlg::PostCommand(int id) {
  PostToSelf(kWmCommand, static_cast<uintptr_t>(id));
}

bool CPatchPkgDlg::event(QEvent* e) {
  MarkTakenOver(e);
  if (e->type() != MessageWakeEventType()) return QDialog::event(e);
  if (m_nWaitDepth > 0) {
    ++m_nHeldWakes;
    return true;
  }
  PostedMessage next;
  {
    std::lock_guard<std::mutex> lock(m_mtxPosted);
    if (m_posted.empty()) return true;
    next = std::move(m_posted.front());
    m_posted.pop_front();
  }
  Dispatch(next);
  return true;
}

void CPatchPkgDlg::Dispatch(const PostedMessage& m) {
  const uintptr_t w = m.wParam;
  switch (m.message) {
    case WM_HUB_OPENED:
      OnDeviceOpened();
      break;
    case WM_HUB_EXIT:
      OnWorkerExit();
      break;
    case WM_HUB_PROGRESS:
      OnProgress(w);
      break;
    case WM_HUB_ERROR:
      OnError(static_cast<uint32_t>(w));
      break;
    case WM_HUB_FATAL:
      OnFatalError(static_cast<uint32_t>(w));
      break;
    case WM_HUB_PROGRESS_RANGE:
      OnProgressRange(w);
      break;
    case WM_HUB_FILE_LOADED:
      OnFileLoaded(w, static_cast<uint16_t>(m.lParam));
      break;
    case WM_HUB_STATUS:
      OnHubStatus(static_cast<uint32_t>(w), static_cast<uint32_t>(m.lParam));
      break;
    case WM_HUB_UPDATE_DONE:
      OnUpdateDone();
      break;
    case WM_HUB_STEP:
      OnStep(static_cast<uint32_t>(w));
      break;
    case WM_HUB_RUN_ENDED:
      OnRunEnded();
      break;
    case WM_HUB_TEXT:
      OnText(QString::fromStdString(m.text), m.lParam);
      break;
    case WM_HUB_GANG_HUB:
      if (m.gangHub) OnGangHub(static_cast<size_t>(w), *m.gangHub);
      break;
    case WM_HUB_STATION_SLOT:
      if (m.stationSlot) OnStationSlot(static_cast<size_t>(w), *m.stationSlot);
      break;
    case WM_HUB_RUN_SUMMARY:
      if (m.summary) OnRunSummary(*m.summary);
      break;
    case kWmCommand:
      if (w == dlgres::IDC_UPDATE) OnUpdateButton();
      if (w == dlgres::IDOK || w == dlgres::IDCANCEL) OnClose();
      break;
    case kWmDeviceChange:
      OnDeviceChange();
      break;
    default:
      // Successes (1046) have no handler here.
      break;
  }
}

void CPatchPkgDlg::KeepPaintingFor(uint32_t ms) {
  ++m_nWaitDepth;
  const uint32_t start = platform::TickMs();
  for (;;) {
    // User input stays queued, as it would for a window whose thread sleeps.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const uint32_t waited = platform::TickMs() - start;
    if (waited >= ms) break;
    platform::SleepMs(std::min(kPaintSliceMs, ms - waited));
  }
  if (--m_nWaitDepth == 0) {
    // Each wake takes the oldest message, so the order holds whoever wakes.
    for (; m_nHeldWakes > 0; --m_nHeldWakes) {
      QCoreApplication::postEvent(this, new QEvent(MessageWakeEventType()));
    }
  }
}

void CPatchPkgDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!m_bDefaultSet) {
        // No default button yet: Enter is OK, which closes.
        OnClose();
      } else if (m_update->isEnabled()) {
        OnUpdateButton();
      } else {
        QApplication::beep();
      }
      return;
    case Qt::Key_Escape:
      OnClose();
      return;
    case Qt::Key_F1:
      OnAbout();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void CPatchPkgDlg::closeEvent(QCloseEvent* e) {
  if (m_bEnded) {
    e->accept();
    return;
  }
  // The close box is command 2; the window goes when the worker has ended.
  e->ignore();
  PostCommand(dlgres::IDCANCEL);
}

void CPatchPkgDlg::showEvent(QShowEvent* e) {
  // Marks in the trace when the operator first sees the window.
  TraceScope trace("CPatchPkgDlg::OnShowWindow", kTraceFrontEnd);
  QDialog::showEvent(e);
}

void CPatchPkgDlg::reject() {
  if (m_bEnded) {
    QDialog::reject();
    return;
  }
  PostCommand(dlgres::IDCANCEL);
}

void CPatchPkgDlg::contextMenuEvent(QContextMenuEvent* e) {
  // Linux window managers offer no per-application system menu: the About
  // entry lives in the dialog's own context menu (and on F1).
  const QString about = Text(msg::kAboutMenu);
  if (about.isEmpty()) return;
  QMenu menu(this);
  menu.addAction(about, this, [this] { OnAbout(); });
  menu.exec(e->globalPos());
}

// ---------------------------------------------------------------------------
// Handlers

bool CPatchPkgDlg::OnInitDialog() {
  TraceScope trace("CPatchPkgDlg::OnInitDialog", kTraceFrontEnd);
  Q_INIT_RESOURCE(ambrevo);
  QIcon icon;
  icon.addFile(QStringLiteral(":/ambrevo/icon-32.png"));
  icon.addFile(QStringLiteral(":/ambrevo/icon-64.png"));
  setWindowIcon(icon);
  LoadUserSetting();
  SetUpGangRows();
  m_resultPanel->SetUpFont();
  ShowMembers();
  RefreshUpdateButton();
  if (g_pWorkerThread == nullptr) StartWorkerThread(this);
  return true;
}

void CPatchPkgDlg::LoadUserSetting() {
  TraceScope trace("CPatchPkgDlg::LoadUserSetting", kTraceFrontEnd);
  if (g_pSettingsIni != nullptr) {
    // Blanks around the name are no part of it.
    m_strDownloadFile =
        QString::fromStdString(g_pSettingsIni->GetString("Ambrevo Config", "Download File", ""))
            .trimmed();
    m_strTitle = QString::fromStdString(g_pSettingsIni->GetString("Ambrevo Config", "Title", ""));
  }
  m_nHubCount = GetHubCount();
}

void CPatchPkgDlg::OnDeviceOpened() {
  TraceScope trace("CPatchPkgDlg::OnDeviceOpened", kTraceFrontEnd);
  // Closing was asked for before the worker was ready: the library is on its
  // way out, so nothing here may touch it.
  if (m_bClosing) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  UpdateCaption();
  m_bDefaultSet = true;
  m_update->setDefault(true);
  ShowMembers();
  m_bBusy = 0;
  RefreshUpdateButton();
  m_update->setFocus();
  m_hubs = std::make_unique<HubPresence>(this, g_pDevice);
  if (IsLevelHub() == 0) {
    if (m_strDownloadFile.isEmpty()) FindDownloadFile();
    std::string path;
    if (!ResolveDownloadFile(&path) || g_pDevice == nullptr) {
      TraceLine(trace, "no firmware file: %s\n", m_strFwLookup.toStdString().c_str());
      PostToSelf(WM_HUB_ERROR, msg::kCannotFindFwFile);
      QApplication::restoreOverrideCursor();
      return;
    }
    g_pDevice->SetFirmwarePath(path);
    m_fileState = FileState::kLoading;
    PostToWorker(TM_LOAD_FILE);
  }
  if (IsLevelHub() != 0) {
    m_nHubCount = GetHubCount() & 0xFF;
    if (m_bAutoUpdate == 1) {
      PostCommand(dlgres::IDC_UPDATE);
      m_bAutoUpdate = 0;
    }
  } else {
    WaitForHubCount();
  }
  QApplication::restoreOverrideCursor();
}

void CPatchPkgDlg::FindDownloadFile() {
  const std::vector<platform::FolderEntry> found = platform::ListFolder(GetModuleDir(), "*.bin");
  if (!found.empty()) m_strDownloadFile = QString::fromStdString(GetModuleDir() + found[0].name);
}

bool CPatchPkgDlg::ResolveDownloadFile(std::string* path) {
  if (m_strDownloadFile.isEmpty()) {
    m_strFwLookup = QStringLiteral("No *.bin file in %1, and no Download File in config.ini.")
                        .arg(QString::fromStdString(GetModuleDir()));
    return false;
  }
  *path = m_strDownloadFile.toStdString();
  if (ResolveExistingFile(*path) != 0) return true;
  QString looked = QString::fromStdString(*path);
  auto folderNamed = [](const std::string& candidate) {
    return platform::IsDirectory(candidate) ? QStringLiteral(" %1 is a folder, not a file.")
                                                  .arg(QString::fromStdString(candidate))
                                            : QString();
  };
  // A station started from another folder: a relative name is also looked up
  // beside the program, where the package puts its files.
  if (!path->empty() && (*path)[0] != '/') {
    std::string besideProgram = GetModuleDir() + m_strDownloadFile.toStdString();
    if (ResolveExistingFile(besideProgram) != 0) {
      *path = besideProgram;
      return true;
    }
    const std::string inCurrent = platform::CurrentFolder() + "/" + *path;
    // Started from the program's own folder, the two places are one.
    looked = inCurrent == besideProgram ? QString::fromStdString(besideProgram)
                                        : QStringLiteral("%1 and %2")
                                              .arg(QString::fromStdString(inCurrent),
                                                   QString::fromStdString(besideProgram));
    m_strFwLookup = QStringLiteral("Looked for %1.").arg(looked) + folderNamed(inCurrent);
    if (inCurrent != besideProgram) m_strFwLookup += folderNamed(besideProgram);
    return false;
  }
  m_strFwLookup = QStringLiteral("Looked for %1.").arg(looked) + folderNamed(*path);
  return false;
}

void CPatchPkgDlg::WaitForHubCount() {
  if (NoteGangPresence()) return;
  if (m_gang && m_gang->IsStation()) {
    // Each slot waits for its own board: the station starts at once, and
    // once stopped it starts again by Update alone.
    m_bHubCountOk = 1;
    RefreshUpdateButton();
    if (m_bAutoUpdate == 1) {
      PostCommand(dlgres::IDC_UPDATE);
      m_bAutoUpdate = 0;
    }
    return;
  }
  TraceScope trace("CPatchPkgDlg::WaitForHubCount", kTraceFrontEnd);
  const bool matched = m_hubs->WaitFor(
      m_nHubCount, [this](uint32_t ms) { KeepPaintingFor(ms); }, [this] { return m_bClosing; });
  m_nHubsFound = m_hubs->found();
  m_bHubCountOk = matched ? 1 : 0;
  TraceLine(trace, "expected %d hubs: %s\n", m_nHubCount, matched ? "present" : "not present");
  if (!matched) {
    PostToSelf(WM_HUB_ERROR, msg::kCheckHubCountFail);
  } else if (m_bAutoUpdate == 1) {
    PostCommand(dlgres::IDC_UPDATE);
    m_bAutoUpdate = 0;
  } else {
    // The count is met again after a retry that was not started by itself:
    // Update may run, and a count failure no longer stands.
    if (m_bCountFailShown) {
      m_bCountFailShown = false;
      m_bFailShown = false;
      m_strResult = QStringLiteral("N/A");
      m_strResultDetail = QStringLiteral("%1 present; press Update.").arg(HubsText(m_nHubCount));
    }
    RefreshUpdateButton();
    ShowMembers();
  }
}

bool CPatchPkgDlg::NoteGangPresence() {
  if (!m_gang || m_gang->FailedCount() == 0 || g_pWorkerThread == nullptr) return false;
  TraceScope trace("CPatchPkgDlg::NoteGangPresence", kTraceFrontEnd);
  // What Update retries is the gang's boards that did not pass, and new
  // boards where boards were taken out, of those present: not the profile's
  // count, which passed boards taken off the station no longer meet.
  m_nGangReady = g_pWorkerThread->NoteGangPresence();
  m_bHubCountOk = m_nGangReady > 0 ? 1 : 0;
  TraceLine(trace, "%u hubs to update present\n", static_cast<unsigned>(m_nGangReady));
  if (m_bFailShown) m_strResultDetail = FailureContext(m_nShownError);
  RefreshUpdateButton();
  ShowMembers();
  return true;
}

void CPatchPkgDlg::OnUpdateButton() {
  if (m_bBusy == 1) {
    RequestStop();
    return;
  }
  if (IsLevelHub() == 0 && m_fileState != FileState::kLoaded) {
    // Without a loaded image an update would leave the hub in ROM code with
    // nothing to write; a failed load has said why already.
    if (m_fileState == FileState::kLoading) m_bStartWhenLoaded = true;
    return;
  }
  m_bStartWhenLoaded = false;
  // The lines of the last update have nowhere to go: nothing new starts.
  if (!RecordReady()) return;
  m_strResultDetail.clear();
  m_strCurrentHub.clear();
  m_strNote.clear();
  m_nStep = 0;
  m_bFailShown = false;
  m_bBusy = 1;
  RefreshUpdateButton();
  TakeControlContents();
  SetStopRequest(0);
  m_bPass = 0;
  m_strResult = QStringLiteral("N/A");
  intptr_t unitLimit = 0;
  if (m_gang && m_gang->IsStation()) {
    const size_t sockets = PlaceStationSlots();
    // Unattended, the station ends after its units: the setting's, or one
    // for each slot that has a socket.
    if (m_bUnattended) unitLimit = UnattendedUnits() > 0 ? UnattendedUnits() : sockets;
    m_strResult = QStringLiteral("Station running");
  }
  ShowMembers();
  PostToWorker(TM_UPDATE_HUBS, static_cast<uint32_t>(m_nHubCount), unitLimit);
}

size_t CPatchPkgDlg::PlaceStationSlots() {
  TraceScope trace("CPatchPkgDlg::PlaceStationSlots", kTraceFrontEnd);
  // While nothing runs, the hubs may all be opened to read their places, as
  // the window's count does.
  const size_t count = static_cast<size_t>(std::max(m_nHubCount, 0));
  auto* flash = dynamic_cast<CFlashInfo_USB*>(g_pDevice);
  const SlotAssignment placed = flash != nullptr
                                    ? AssignSlotsToHubsPresent(*flash, SlotLocations(), count)
                                    : AssignSlots(SlotLocations(), {}, count);
  SetSlotLocations(placed.slots);
  // Kept at once: a station that is killed starts again with the same slots.
  WriteSettingsFile();
  m_gang->SetSlotPlaces(placed.slots);
  QStringList notes;
  for (const std::string& refused : placed.refused) {
    notes << QStringLiteral("Slot Locations in config.ini: \"%1\" is no place for a slot.")
                 .arg(QString::fromStdString(refused));
  }
  for (const std::string& extra : placed.unplaced) {
    notes << QStringLiteral("The hub at %1 has no slot (HUB Count is %2).")
                 .arg(QString::fromStdString(extra))
                 .arg(m_nHubCount);
  }
  m_strResultDetail = notes.join(QLatin1Char('\n'));
  size_t sockets = 0;
  for (const std::string& place : placed.slots) sockets += place.empty() ? 0 : 1;
  TraceLine(trace, "%u slots, %u with a socket\n", static_cast<unsigned>(placed.slots.size()),
            static_cast<unsigned>(sockets));
  return sockets;
}

void CPatchPkgDlg::OnProgress(uintptr_t position) {
  m_progress->setValue(
      std::clamp(ClampToInt(position), m_progress->minimum(), m_progress->maximum()));
}

void CPatchPkgDlg::OnProgressRange(uintptr_t upper) {
  m_progress->setRange(0, ClampToInt(upper));
}

void CPatchPkgDlg::OnError(uint32_t id) {
  const QString text = Text(id);
  m_nShownError = id;
  m_bCountFailShown = id == msg::kCheckHubCountFail;
  if (m_gang && m_bBusy == 1) m_nGangReady = m_gang->FailedCount();
  m_strResult = text.isEmpty() ? QString() : QStringLiteral("%1\nFAIL").arg(text);
  m_strResultDetail = FailureContext(id);
  m_bPass = 0;
  m_bFailShown = true;
  if (m_gang && m_bBusy == 1 && m_gang->OnlyStopped()) {
    // An operator's stop is no fault of the hubs: no red verdict for it.
    m_strResult = QStringLiteral("Stopped");
    m_bFailShown = false;
  }
  const bool station =
      m_gang && m_gang->IsStation() && id != msg::kCannotFindFwFile && id != msg::kLoadFileDataFail;
  if (station && !m_bUnattended && StopRequestSet()) {
    // The operator ended the shift: the units that failed were each shown
    // in their slot when they did.
    m_strResult = QStringLiteral("Stopped");
    m_bFailShown = false;
  }
  if (m_fileState == FileState::kLoading && id == msg::kLoadFileDataFail) {
    m_fileState = FileState::kFailed;
    m_bStartWhenLoaded = false;
  }
  ShowMembers();
  if (m_bUnattended && m_gang && !m_gang->runSummary().failures.empty()) {
    // One line per unit or hub that did not pass, then the program's last
    // line, from what the run counted.
    ReportRunAccount(m_gang->runSummary());
  } else if (m_bUnattended) {
    // The worker's line went out when it came.
    QStringList untold = m_strResultDetail.split(QLatin1Char('\n'));
    untold.removeAll(m_strNote);
    TellUnattended(untold.join(QLatin1Char('\n')));
  }
  // A gang's bar goes on showing its rows; one hub's goes back to 0.
  if (m_gang) {
    m_gang->ShowOverall();
  } else {
    PostToSelf(WM_HUB_PROGRESS, 0);
  }
  m_bBusy = 0;
  RefreshUpdateButton();
  // The Update Info box no longer shows a running step.
  ShowMembers();
  if (m_bUnattended && !m_bClosing) {
    // Errors the dialog found itself do not reach the result code on their
    // own; without someone to read the red text they must.
    if (g_dwErrorCode == 0) g_dwErrorCode = id;
    OnClose();
  }
}

void CPatchPkgDlg::OnFatalError(uint32_t id) {
  // What the worker said about it (which library, what to do) goes under the
  // text; in an unattended run it was on standard error already.
  const QString text = Text(id);
  ShowErrorBox(
      m_strNote.isEmpty() || m_bUnattended ? text : text + QStringLiteral("\n\n") + m_strNote,
      MessageBoxCaption());
  PostToSelf(WM_HUB_PROGRESS, 0);
  m_bBusy = 1;
  m_bFatal = true;
  m_update->setEnabled(false);
  m_update->setText(QStringLiteral("Cancel"));
  if (m_bUnattended && !m_bClosing) OnClose();
}

void CPatchPkgDlg::OnFileLoaded(uintptr_t vendorInfoFound, uint16_t version) {
  if (vendorInfoFound != 0 && g_pDevice != nullptr) {
    m_strFwInfo = QString::asprintf("Ver: %04X", version);
    m_strUpdateInfo = QStringLiteral("Firmware Information : ") + m_strFwInfo;
  }
  ShowMembers();
  PostToSelf(WM_HUB_PROGRESS, 0);
  // Level Hub runs announce each level's file too; only the dialog's own
  // load decides whether an update may start.
  if (m_fileState == FileState::kLoading) {
    m_fileState = FileState::kLoaded;
    if (m_bStartWhenLoaded) PostCommand(dlgres::IDC_UPDATE);
    m_bStartWhenLoaded = false;
  }
}

void CPatchPkgDlg::OnHubStatus(uint32_t id, uint32_t value) {
  const int hub = static_cast<int>(value >> 24);
  const unsigned version = value & 0xFFFFu;
  const QString text = Text(id);
  if (m_gang && m_bBusy == 1 && id == msg::kCheckInfoSucceed) {
    // The gang's last notice: every hub passed. The verdict is PASS at once,
    // not a hub's green line while the hubs settle.
    m_strResult = QStringLiteral("PASS");
    m_strResultDetail.clear();
    m_bPass = 1;
  } else if (id == msg::kCheckInfoSucceed || id == msg::kFirmwareUpdateSucceed) {
    m_strResult = QStringLiteral("HUB %1:%2\r\n").arg(hub).arg(text);
    m_strHubInfo = text + QString::asprintf("\n\nCurrent Firmware : %04X", version);
    m_bPass = 1;
  } else if (id == msg::kInitial) {
    m_bPass = 0;
    m_bFailShown = false;
    m_strResult = QStringLiteral("N/A");
  } else if (id == msg::kShowFwVer) {
    m_strHubInfo = QString::asprintf("\n\nCurrent Firmware : %04X", version);
  } else {
    m_bPass = 0;
    m_strHubInfo = QString::asprintf("N/A\n\nCurrent Firmware : %04X", version);
  }
  ShowMembers();
}

void CPatchPkgDlg::OnUpdateDone() {
  m_bPass = 1;
  m_bFailShown = false;
  m_bAutoUpdate = 1;
  m_strResult = QStringLiteral("PASS");
  m_strResultDetail.clear();
  ShowMembers();
  if (m_gang) {
    m_gang->ShowOverall();
  } else {
    m_progress->setValue(0);
  }
  m_bBusy = 0;
  RefreshUpdateButton();
  ShowMembers();
  // Written but not recorded: the operator must see it; the window stays open
  // with it in red. Unattended, the exit status tells it.
  if (!m_bUnattended && ProductionRecordState().Failed()) {
    ShowRecordProblem(ProductionRecordState().reason);
    return;
  }
  // Nobody reads an unattended station's PASS: it ends with its last unit.
  if (!(m_bUnattended && m_gang && m_gang->IsStation())) KeepPaintingFor(kPassShownMs);
  AskWorkerToQuit();
}

void CPatchPkgDlg::OnStep(uint32_t step) {
  m_nStep = step;
  const int floor = static_cast<int>(StepProgressFloor(step));
  if (m_progress->value() < floor) m_progress->setValue(floor);
  ShowMembers();
}

void CPatchPkgDlg::OnText(const QString& text, intptr_t kind) {
  if (kind == kTextCurrentHub) {
    m_strCurrentHub = text;
  } else {
    // Said at once (a hub held by another process, say), not only with the
    // failure it leads to.
    m_strNote = text;
    m_strResultDetail = text;
    if (m_bUnattended) TellUnattended(text);
  }
  ShowMembers();
}

void CPatchPkgDlg::OnRunEnded() {
  // An error or PASS has ended the run in the window already.
  if (m_bBusy == 0) return;
  m_bBusy = 0;
  if (!StopRequestSet()) {
    // A run with nothing to do (no hubs to update) ends as it stands.
    RefreshUpdateButton();
    ShowMembers();
    if (m_bUnattended && !m_bClosing) OnClose();
    return;
  }
  // Stopped without an error of its own: before a further hub or level, or
  // while the updated hub restarted.
  m_bPass = 0;
  m_bFailShown = false;
  m_strResult = QStringLiteral("Stopped");
  QStringList lines{QStringLiteral("The update was stopped by the operator.")};
  if (m_nStep == kStepRestart) {
    lines << QStringLiteral(
        "The new firmware is written and verified; the hub was restarting into it.");
  }
  if (!m_strCurrentHub.isEmpty()) lines << m_strCurrentHub + QLatin1Char('.');
  if (m_gang && m_gang->IsStation()) lines << m_gang->StationSummary() + QLatin1Char('.');
  m_strResultDetail = lines.join(QLatin1Char('\n'));
  ShowMembers();
  PostToSelf(WM_HUB_PROGRESS, 0);
  RefreshUpdateButton();
  if (m_bUnattended) TellUnattended(m_strResultDetail);
  if (m_bUnattended && !m_bClosing) OnClose();
}

void CPatchPkgDlg::OnClose() {
  if (g_pWorkerThread != nullptr) {
    RequestStop();
    AskWorkerToQuit();
  } else {
    PostToSelf(WM_HUB_EXIT, 0);
  }
}

void CPatchPkgDlg::AskWorkerToQuit() {
  if (m_hubs) m_hubs->StopLibraryWatch();
  m_bClosing = true;
  PostToWorker(TM_QUIT);
}

void CPatchPkgDlg::OnWorkerExit() {
  KeepPaintingFor(kCloseDelayMs);
  if (g_pWorkerThread != nullptr) g_pWorkerThread->Join();
  m_bClosing = true;
  m_bEnded = true;
  done(QDialog::Rejected);
}

void CPatchPkgDlg::OnDeviceChange() {
  // After the worker was asked to quit the library is going away.
  if (m_bBusy == 1 || m_bClosing) return;
  if (IsLevelHub() != 0) {
    m_nHubCount = GetHubCount();
    if (m_bAutoUpdate == 1) {
      PostCommand(dlgres::IDC_UPDATE);
      m_bAutoUpdate = 0;
    }
  } else {
    WaitForHubCount();
  }
}

void CPatchPkgDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CPatchPkgDlg::OnDestroy() {
  TakeControlContents();
  m_hubs.reset();
}

// ---------------------------------------------------------------------------
// Helpers

void CPatchPkgDlg::UpdateCaption() {
  if (!m_strTitle.isEmpty()) {
    setWindowTitle(m_strTitle);
    return;
  }
  setWindowTitle(QStringLiteral("Hub%1 %2 (Quelvane %3 HUB)")
                     .arg(Text(msg::kMediumShortName + static_cast<uint32_t>(g_nProjectType)),
                          QString::fromLatin1(g_szVersion),
                          Text(msg::kBusName + static_cast<uint32_t>(g_nBusType))));
}

QString CPatchPkgDlg::MessageBoxCaption() const {
  if (!m_strTitle.isEmpty()) return m_strTitle;
  return QStringLiteral("Hub") +
         Text(msg::kMediumShortName + static_cast<uint32_t>(g_nProjectType));
}

void CPatchPkgDlg::RefreshUpdateButton() {
  if (m_bFatal) return;
  const bool hasFile = g_pDevice != nullptr && !g_pDevice->FirmwarePath().empty() &&
                       m_fileState != FileState::kFailed;
  // Cancel works for as long as something runs, whatever the file path says
  // (Level Hub runs set it level by level).
  m_update->setEnabled(m_bBusy == 1 || (hasFile && m_bHubCountOk == 1));
  m_update->setText(m_bBusy == 1 ? QStringLiteral("Cancel") : QStringLiteral("Update"));
}

void CPatchPkgDlg::ShowMembers() {
  m_hubInfo->setText(ForDisplay(m_strHubInfo));
  m_updateInfo->setText(UpdateInfoShown());
  const Verdict verdict = m_bPass == 1   ? Verdict::kPass
                          : m_bFailShown ? Verdict::kFail
                                         : Verdict::kNone;
  m_resultPanel->Show(m_strResult, m_strResultDetail, verdict);
}

QString CPatchPkgDlg::UpdateInfoShown() const {
  QString shown = ForDisplay(m_strUpdateInfo);
  // The gang's rows tell each hub's step; the box sums them up.
  if (m_gang && m_gang->IsStation()) {
    return shown.isEmpty() ? m_gang->StationSummary()
                           : shown + QLatin1Char('\n') + m_gang->StationSummary();
  }
  if (m_gang && !m_gang->hubs().empty()) {
    return shown.isEmpty() ? m_gang->Summary() : shown + QLatin1Char('\n') + m_gang->Summary();
  }
  if (m_bBusy == 0 || m_nStep == 0) return shown;
  QString activity = StepText(m_nStep);
  activity = m_strCurrentHub.isEmpty() ? activity.left(1).toUpper() + activity.mid(1)
                                       : m_strCurrentHub + QStringLiteral(": ") + activity;
  return shown.isEmpty() ? activity : shown + QLatin1Char('\n') + activity;
}

QString CPatchPkgDlg::FailureContext(uint32_t id) {
  FailureFacts facts;
  facts.running = m_bBusy == 1;
  facts.stoppedByOperator = StopRequestSet() != 0;
  facts.currentHub = m_strCurrentHub;
  facts.step = m_nStep;
  facts.note = m_strNote;
  facts.hubCountFailed = id == msg::kCheckHubCountFail;
  facts.hubsExpected = m_nHubCount;
  facts.hubsFound = m_nHubsFound;
  if (facts.hubCountFailed && m_hubs) {
    for (const std::string& hub : m_hubs->unopenable())
      facts.unopenableHubs << QString::fromStdString(hub);
  }
  facts.fileNotFound = id == msg::kCannotFindFwFile;
  facts.fileLookup = m_strFwLookup;
  if (m_gang && m_gang->IsStation()) {
    facts.gangLine = m_gang->StationFailureLines();
  } else if (m_gang) {
    facts.gangLine = m_gang->FailedLine(m_nGangReady);
    if (!facts.gangLine.isEmpty() && !m_gang->OnlyStopped())
      facts.gangLine = m_gang->FailedHubsLines() + QLatin1Char('\n') + facts.gangLine;
  }
  return ::FailureContext(facts);
}

void CPatchPkgDlg::TellUnattended(const QString& text) const {
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    platform::WriteStderr("ambrevo: " + line.toStdString() + "\n");
  }
}

void CPatchPkgDlg::TakeControlContents() {
  // The controls only ever show the members; reading them back keeps the
  // members' own line ends.
  if (m_hubInfo->text() != ForDisplay(m_strHubInfo)) m_strHubInfo = m_hubInfo->text();
  if (m_updateInfo->text() != UpdateInfoShown()) m_strUpdateInfo = m_updateInfo->text();
  if (m_result->text() != ForDisplay(m_strResult)) m_strResult = m_result->text();
}

void CPatchPkgDlg::ShowErrorBox(const QString& text, const QString& caption) {
  if (m_bUnattended) {
    // No one could press OK: the text goes where an unattended run is read.
    platform::WriteStderr((caption + QStringLiteral(": ") + text).toStdString() + "\n");
    return;
  }
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
  box.exec();
}

void CPatchPkgDlg::RequestStop() {
  SetStopRequest(1);
  if (g_pWorkerThread != nullptr) g_pWorkerThread->StopGang();
}

QLabel* CPatchPkgDlg::resultDetail() const {
  return m_resultPanel->contextLabel();
}

GangRows* CPatchPkgDlg::gangRows() const {
  return m_gang ? m_gang->rows() : nullptr;
}

void CPatchPkgDlg::SetUpGangRows() {
  if (!m_gang && GangView::Wanted(m_nHubCount))
    m_gang = std::make_unique<GangView>(this, m_progress, m_resultPanel.get());
  if (!m_gang && GangView::StationWanted(m_nHubCount)) {
    m_gang = std::make_unique<GangView>(this, m_progress, m_resultPanel.get(), true);
    // The slots as kept, before any hub is looked at.
    std::vector<std::string> places = SlotLocations();
    places.resize(static_cast<size_t>(m_nHubCount));
    m_gang->SetSlotPlaces(places);
  }
}

void CPatchPkgDlg::OnStationSlot(size_t slot, const StationSlot& view) {
  if (!m_gang) return;
  const bool placed = m_gang->ShowSlot(slot, view, m_bBusy == 1);
  ShowRecordProblem(view.recordProblem);
  if (placed && slot < static_cast<size_t>(std::max(m_nHubCount, 0))) {
    // A socket the station placed while it runs keeps its number from now
    // on, even if the program is killed: the settings are written at once.
    std::vector<std::string> places = SlotLocations();
    places.resize(std::max(places.size(), slot + 1));
    places[slot] = view.location;
    SetSlotLocations(places);
    WriteSettingsFile();
  }
  ShowMembers();
}

void CPatchPkgDlg::OnRunSummary(const RunSummary& summary) {
  if (m_gang) m_gang->ShowRunEnded(summary);
}

void CPatchPkgDlg::ShowRecordProblem(const std::string& problem) {
  if (problem.empty()) {
    if (!m_bRecordFailShown) return;
    m_bRecordFailShown = false;
    m_bFailShown = false;
    m_strResult = m_bBusy == 1 && m_gang && m_gang->IsStation() ? QStringLiteral("Station running")
                                                                : QStringLiteral("N/A");
    m_strResultDetail.clear();
    ShowMembers();
    return;
  }
  m_bRecordFailShown = true;
  m_bFailShown = true;
  m_bPass = 0;
  m_strResult = QStringLiteral("Record not written");
  m_strResultDetail = QStringLiteral(
                          "The production record cannot take the lines: %1\nThe hubs written are; "
                          "their lines are kept and written as soon as the record can take them. "
                          "No update starts until then.")
                          .arg(QString::fromStdString(problem));
  ShowMembers();
}

bool CPatchPkgDlg::RecordReady() {
  if (!ProductionRecordState().Failed() && !m_bRecordFailShown) return true;
  const RecordOutcome now = FlushProductionRecord();
  ShowRecordProblem(now.Failed() ? now.reason : std::string());
  return !now.Failed();
}

void CPatchPkgDlg::OnGangHub(size_t hub, const GangHub& view) {
  // The window's own bar shows the gang as a whole while it runs.
  if (!m_gang) return;
  m_gang->Show(hub, view, m_bBusy == 1);
  ShowMembers();
}
