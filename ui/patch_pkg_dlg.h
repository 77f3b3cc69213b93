// The patch-package dialog of dialog mode: finds the firmware file beside the
// program, has the worker load it, waits for the expected number of hubs,
// starts the update by itself and shows progress, per-hub status and PASS or
// the failure. All device work runs on the worker thread; the dialog posts
// requests to it and reacts to the notifications it gets back. With
// "Parallel Update=1" the hubs are updated at once, each shown in a row of
// its own (ui/gang_rows.h) fed by the hub threads' posted views.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/runs/run_observer.h"
#include "devices/runs/run_views.h"
#include "hubaccess/notify.h"
#include "ui/posted_message.h"
#include "ui/thread_flag.h"

class GangRows;
class GangView;
class HubPresence;
class ResultPanel;
struct PostedMessage;
class QLabel;
class QProgressBar;
class QPushButton;

// String helpers of the dialog; no state.
class CHubStr {};

class CPatchPkgDlg final : public QDialog,
                           public CThreadFlag,
                           public CHubStr,
                           public NotifyWindow,
                           public RunObserver {
 public:
  explicit CPatchPkgDlg(QWidget* parent = nullptr);
  ~CPatchPkgDlg() override;

  // Initialises the dialog (OnInitDialog: settings, font, worker) and shows
  // it. The dialog then lives on the events it receives.
  void Create();
  // Create, then the modal loop until the worker has ended and 1042 closed
  // the dialog, then the window's destruction steps.
  int DoModal();

  // No one watches an unattended run (the offscreen platform): a failure ends
  // it instead of waiting for a retry, message boxes become lines on standard
  // error, and a failure the dialog found itself (no firmware file, wrong hub
  // count) becomes the result code so that the exit status tells it.
  void SetUnattended(bool unattended) { m_bUnattended = unattended; }
  bool IsUnattended() const { return m_bUnattended; }

  // Caption of message boxes: the configured title, else "Hub" and the short
  // medium name.
  QString MessageBoxCaption() const;

  // NotifyWindow: safe from any thread.
  void PostNotification(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool IsStopRequested() override;
  // RunObserver: safe from any thread; each call is posted to the window.
  void HubChanged(size_t hub, const GangHub& view) override;
  void SlotChanged(size_t slot, const StationSlot& view) override;
  void RunEnded(const RunSummary& summary) override;

  // The controls, for whoever inspects the window (tests, screenshots).
  QLabel* hubInfo() const { return m_hubInfo; }
  QLabel* updateInfo() const { return m_updateInfo; }
  QLabel* result() const { return m_result; }
  // The context under the result text: which hub, which step, why.
  QLabel* resultDetail() const;
  QPushButton* updateButton() const { return m_update; }
  QProgressBar* progress() const { return m_progress; }
  // The rows of a gang update ("Parallel Update=1"); null otherwise.
  GangRows* gangRows() const;

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 public Q_SLOTS:
  void reject() override;

 private:
  void BuildFromTemplate();
  void Dispatch(const PostedMessage& m);

  bool OnInitDialog();
  void OnDeviceOpened();
  void OnWorkerExit();
  void OnProgress(uintptr_t position);
  void OnProgressRange(uintptr_t upper);
  void OnError(uint32_t id);
  void OnFatalError(uint32_t id);
  // `version`: the file's firmware version, as the worker read it.
  void OnFileLoaded(uintptr_t vendorInfoFound, uint16_t version);
  void OnHubStatus(uint32_t id, uint32_t value);
  void OnUpdateDone();
  void OnStep(uint32_t step);
  void OnText(const QString& text, intptr_t kind);
  void OnRunEnded();
  void OnGangHub(size_t hub, const GangHub& view);
  void OnStationSlot(size_t slot, const StationSlot& view);
  void OnRunSummary(const RunSummary& summary);
  // Shows in red why the production record cannot take lines (`problem`),
  // or takes that back when it is empty.
  void ShowRecordProblem(const std::string& problem);
  // Whether the record takes lines again (the kept ones are tried first);
  // shows why not.
  bool RecordReady();
  // A continuous station's slots for the hubs present and the places kept,
  // kept again in the settings; how many slots have a socket.
  size_t PlaceStationSlots();
  void OnUpdateButton();
  void OnClose();
  void OnDeviceChange();
  void OnAbout();
  void OnDestroy();

  void LoadUserSetting();
  void FindDownloadFile();
  // The firmware file for "Download File" (or the first bin file): true with
  // `path` its full path; otherwise m_strFwLookup says where it looked.
  bool ResolveDownloadFile(std::string* path);
  void WaitForHubCount();
  // After a gang run in which hubs did not pass: which of them (and of new
  // boards in their places) are present decides whether Update may run.
  // False, doing nothing, when there is no such run.
  bool NoteGangPresence();
  void UpdateCaption();
  void RefreshUpdateButton();
  // Member texts into the controls, and the controls' texts back.
  void ShowMembers();
  void TakeControlContents();
  // The Update Info box: the file's information, and while an update runs
  // the hub and the step it is at.
  QString UpdateInfoShown() const;
  // The lines under a failure's text: stopped by the operator, the hub and
  // the step, what the worker said, what the dialog itself looked for.
  QString FailureContext(uint32_t id);
  // Line for the operator of an unattended run, on standard error.
  void TellUnattended(const QString& text) const;
  void ShowErrorBox(const QString& text, const QString& caption);
  // With "Parallel Update=1" and a hub count, the worker updates the hubs as
  // a gang: the window grows by the rows that show them.
  void SetUpGangRows();
  // The stop request of the window, and of a running gang's every hub.
  void RequestStop();

  // Queues `posted` for the window's thread and wakes it; safe from any thread.
  void QueuePosted(PostedMessage posted);
  void PostToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam = 0);
  void PostCommand(int id);
  // Asks the worker to quit; the library watch ends first, while the library
  // is still loaded.
  void AskWorkerToQuit();
  // Blocks the dialog's own work for `ms` on the platform clock while the
  // window keeps painting: notifications, commands and device changes that
  // arrive meanwhile stay queued and are handled afterwards, in their order.
  void KeepPaintingFor(uint32_t ms);

  // Members of the dialog.
  QString m_strDownloadFile;
  QString m_strFwInfo;
  QString m_strTitle;
  QString m_strHubInfo;
  QString m_strUpdateInfo;
  // The hubs' count and the changes that make it count again (the original's
  // device notification handle).
  std::unique_ptr<HubPresence> m_hubs;
  uint32_t m_bBusy = 0;
  QString m_strResult = QStringLiteral("N/A");
  uint32_t m_bPass = 0;
  uint32_t m_bAutoUpdate = 1;
  int32_t m_nHubCount = 0;
  uint32_t m_bHubCountOk = 1;

  // Controls of the template.
  QLabel* m_hubInfo = nullptr;
  QLabel* m_updateInfo = nullptr;
  QLabel* m_result = nullptr;
  QPushButton* m_update = nullptr;
  QProgressBar* m_progress = nullptr;
  // The Result box: the verdict, its context under it, their font and colours.
  std::unique_ptr<ResultPanel> m_resultPanel;

  // Our own state around the original handlers.
  bool m_bUnattended = false;
  bool m_bCreated = false;
  // 1015 became the default button (on 1041): Enter then means Update.
  bool m_bDefaultSet = false;
  // After a fatal error the button stays disabled whatever else happens.
  bool m_bFatal = false;
  // The worker was asked to quit: the library is about to be unloaded, so
  // nothing may call into it any more.
  bool m_bClosing = false;
  bool m_bEnded = false;
  int m_nWaitDepth = 0;
  // Wake-ups that came during a wait; they are posted again after it.
  int m_nHeldWakes = 0;
  // The firmware file as the worker has it: an update starts only with an
  // image loaded (or in Level Hub mode, where each level loads its own).
  enum class FileState { kNone, kLoading, kLoaded, kFailed };
  FileState m_fileState = FileState::kNone;
  // An update asked for while the file was still loading starts once it is.
  bool m_bStartWhenLoaded = false;
  // The result shows a failure (red); before anything happened it shows none.
  bool m_bFailShown = false;
  QString m_strResultDetail;
  // The hub the running update works on, the step it is at, and the last
  // line the worker sent during the current action.
  QString m_strCurrentHub;
  uint32_t m_nStep = 0;
  QString m_strNote;
  QString m_strFwLookup;
  int32_t m_nHubsFound = 0;
  // The failure the Result box shows, and whether it is the hub count's.
  uint32_t m_nShownError = 0;
  bool m_bCountFailShown = false;
  // The production record cannot take lines: shown in red, and no update or
  // unit starts until it can again.
  bool m_bRecordFailShown = false;
  // Hubs a retry of the gang would update now.
  size_t m_nGangReady = 0;
  // The gang update's rows and the last view of each hub; null without a gang.
  std::unique_ptr<GangView> m_gang;
  std::mutex m_mtxPosted;
  std::deque<PostedMessage> m_posted;
};
