#include "qshublib/capture_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "emulator/capture_format.h"

namespace qshub {
namespace {

namespace p = protocol;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char text[32] = "unknown";
  if (gmtime_r(&now, &tm)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

emu::CaptureHubFields FieldsOf(const HubIdentity& id) {
  emu::CaptureHubFields f;
  f.vid = id.vid;
  f.pid = id.pid;
  f.speed = id.speed;
  f.location_a = id.location_a;
  f.location_b = id.location_b;
  return f;
}

// The time base and file that a capture transport and its devices share.
struct Recorder {
  Recorder(std::shared_ptr<CaptureFile> f, Clock& c) : file(std::move(f)), clock(c) {
    start = clock.NowMs();
  }
  uint64_t Ms() { return clock.NowMs() - start; }

  std::shared_ptr<CaptureFile> file;
  Clock& clock;
  uint64_t start = 0;
};

class CaptureDevice final : public Device {
 public:
  CaptureDevice(std::unique_ptr<Device> inner, std::shared_ptr<Recorder> rec, uint32_t number)
      : inner_(std::move(inner)), rec_(std::move(rec)), number_(number) {}

  p::Status Speed(uint32_t* speed) override {
    const p::Status rc = inner_->Speed(speed);
    Note("speed", rc, rc == p::kOk ? std::to_string(*speed) : std::string());
    return rc;
  }
  p::Status Ids(uint16_t* vid, uint16_t* pid) override {
    const p::Status rc = inner_->Ids(vid, pid);
    char ids[16] = "";
    if (rc == p::kOk) std::snprintf(ids, sizeof ids, "%04X:%04X", *vid, *pid);
    Note("ids", rc, ids);
    return rc;
  }
  p::Status Location(uint32_t* a, uint32_t* b) override {
    const p::Status rc = inner_->Location(a, b);
    Note("location", rc, rc == p::kOk ? std::to_string(*a) + " " + std::to_string(*b) : "");
    return rc;
  }
  // The transfer's line goes out once it has returned, with its result. An OUT transfer's data
  // is copied before it is sent, so that the line holds what left even when the transport used
  // the buffer on its way or the hub was reset by it.
  p::Status Control(const uint8_t setup[8], uint8_t* data) override {
    const p::Setup s = p::DecodeSetup(setup);
    std::vector<uint8_t> sent;
    if (!p::IsDeviceToHost(s) && data) sent.assign(data, data + s.length);
    const p::Status rc = inner_->Control(setup, data);
    rec_->file->Write(emu::CaptureTransfer(rec_->Ms(), number_, setup,
                                           p::IsDeviceToHost(s) ? data : sent.data(), rc));
    return rc;
  }
  p::Status Close() override {
    const p::Status rc = inner_->Close();
    Note("close", rc, std::string());
    return rc;
  }
  uint32_t MaxControlData() const override { return inner_->MaxControlData(); }
  std::string Describe() const override { return inner_->Describe(); }
  std::string LockName() const override { return inner_->LockName(); }
  uint32_t Enumeration() const override { return inner_->Enumeration(); }

 private:
  void Note(const char* call, p::Status rc, const std::string& answer) {
    rec_->file->Write(emu::CaptureCall(rec_->Ms(), number_, call, rc, answer));
  }

  std::unique_ptr<Device> inner_;
  std::shared_ptr<Recorder> rec_;
  uint32_t number_;
};

class CaptureTransport final : public Transport {
 public:
  CaptureTransport(std::shared_ptr<Transport> inner, std::shared_ptr<CaptureFile> file)
      : inner_(std::move(inner)),
        rec_(std::make_shared<Recorder>(std::move(file), inner_->clock())) {}

  // A scan that found what the one before it found is not written again: the dialog's watcher
  // scans four times a second, and its scans would bury the requests.
  std::vector<HubIdentity> Enumerate() override {
    std::vector<HubIdentity> hubs = inner_->Enumerate();
    std::vector<emu::CaptureScanHub> found;
    for (const HubIdentity& id : hubs) found.push_back({FieldsOf(id), id.address});
    const std::string scan = emu::CaptureScan(rec_->Ms(), found);
    // The scan without its time stamp: what two scans found is compared.
    const std::string rows = scan.substr(scan.find('\n'));
    std::lock_guard<std::mutex> lock(mutex_);
    last_hubs_ = hubs;
    if (!scanned_ || rows != last_scan_) {
      rec_->file->Write(scan);
      last_scan_ = rows;
      scanned_ = true;
    }
    return hubs;
  }

  std::unique_ptr<Device> Open(uint32_t index, OpenProblem* problem) override {
    std::unique_ptr<Device> d = inner_->Open(index, problem);
    const uint64_t ms = rec_->Ms();
    if (!d) {
      const OpenProblem::Kind kind = problem ? problem->kind : OpenProblem::kNone;
      const emu::CaptureOpenFailure why =
          kind == OpenProblem::kNoPermission ? emu::CaptureOpenFailure::kNoPermission
          : kind == OpenProblem::kBusy       ? emu::CaptureOpenFailure::kBusy
          : kind == OpenProblem::kFailed     ? emu::CaptureOpenFailure::kFailed
                                             : emu::CaptureOpenFailure::kNoHub;
      rec_->file->Write(emu::CaptureOpenFailed(ms, index, why, problem ? problem->holder : 0,
                                               problem ? problem->hub : std::string()));
      return nullptr;
    }
    // The identity comes from the scan that the index counts in. Asking the hub instead would be
    // calls of its own, which shift a bench's seeded faults and counted drops.
    HubIdentity id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (index < last_hubs_.size()) id = last_hubs_[index];
    }
    if (id.vid == 0) {
      d->Ids(&id.vid, &id.pid);
      d->Speed(&id.speed);
      d->Location(&id.location_a, &id.location_b);
    }
    const uint32_t number = rec_->file->NextDevice();
    rec_->file->Write(emu::CaptureOpened(ms, index, number, FieldsOf(id), d->Describe()));
    return std::make_unique<CaptureDevice>(std::move(d), rec_, number);
  }

  std::string LockFolder() override { return inner_->LockFolder(); }
  std::string Problem() override { return inner_->Problem(); }
  std::string TakeNotice() override { return inner_->TakeNotice(); }
  Clock& clock() override { return inner_->clock(); }
  std::vector<std::string> WatchFolders() override { return inner_->WatchFolders(); }
  bool WatchedName(const std::string& name) override { return inner_->WatchedName(name); }

 private:
  std::shared_ptr<Transport> inner_;
  std::shared_ptr<Recorder> rec_;
  std::mutex mutex_;
  bool scanned_ = false;
  std::string last_scan_;
  std::vector<HubIdentity> last_hubs_;
};

}  // namespace

std::shared_ptr<CaptureFile> CaptureFile::Open(const std::string& path, std::string* error) {
  // Not through a link, not into a device or a pipe: the name comes from the environment, and
  // a process run as root must not empty a file that the name only points at.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = "cannot open the capture file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "the capture file " + path + " is not a regular file";
    return nullptr;
  }
  if (::ftruncate(fd, 0) != 0) {
    *error = "cannot empty the capture file " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<CaptureFile> file(new CaptureFile(fd, path));
  file->Write(emu::CaptureHeader(UtcNow()));
  return file;
}

CaptureFile::~CaptureFile() {
  if (fd_ >= 0) ::close(fd_);
}

void CaptureFile::Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "QsHubLib: the capture to %s stopped, the run goes on without it: %s\n",
                   path_.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
      ::close(fd_);
      fd_ = -1;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

uint32_t CaptureFile::NextDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++devices_;
}

std::shared_ptr<Transport> MakeCaptureTransport(std::shared_ptr<Transport> inner,
                                                std::shared_ptr<CaptureFile> file) {
  return std::make_shared<CaptureTransport>(std::move(inner), std::move(file));
}

}  // namespace qshub
