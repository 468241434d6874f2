// Log writers: the console, rotating files and the in-memory recorder for tests.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/private_file.h"

namespace base {
namespace {

// Console and file writers turn a record into one line of text, while the recorder keeps the
// records themselves. The file writer checks its line, size and day limits before it writes, so a
// rotation falls between records and never inside one. OpenFile sets the line and size counts
// afresh, LogWrite advances them, and a descriptor of -1 makes LogWrite open the file again. The
// recorder guards its list and closed flag with a mutex.
int64_t DayKey(const Time& t) { return static_cast<int64_t>(t.Year()) * 10000 + t.Month() * 100 + t.Day(); }

// Uses lstat so that a symbolic link without a target still counts as taken; rename would replace
// it.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- Console ----

std::string ConsoleLogWriter::FormatLine(const LogRecord& rec) {
  std::string line = "[";
  line += rec.created.Format(kShortDateTime);
  line += "] [";
  line += LogLevelShort(rec.level);
  line += "] ";
  line += rec.message;
  line += '\n';
  return line;
}

std::shared_ptr<ConsoleLogWriter> ConsoleLogWriter::OnCopies(int outFd, int errFd) {
  const int out = ::fcntl(outFd, F_DUPFD_CLOEXEC, 0);
  const int err = errFd >= 0 ? ::fcntl(errFd, F_DUPFD_CLOEXEC, 0) : -1;
  auto w = std::make_shared<ConsoleLogWriter>(out >= 0 ? out : outFd, err >= 0 ? err : errFd);
  // Ownership is all or nothing, since one flag decides whether the destructor closes the
  // descriptors, so one failed duplicate gives up the other too. A negative errFd means no error
  // stream, not a failure.
  w->owned_ = out >= 0 && (errFd < 0 || err >= 0);
  if (!w->owned_) {
    // Fall back to the descriptors themselves rather than to none.
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    w->outFd_ = outFd;
    w->errFd_ = errFd;
  }
  return w;
}

ConsoleLogWriter::~ConsoleLogWriter() {
  if (owned_) {
    ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
  }
}

void ConsoleLogWriter::LogWrite(const LogRecord& rec) {
  const bool toErr = errFd_ >= 0 && rec.level >= LogLevel::kError;
  (void)WriteAll(toErr ? errFd_ : outFd_, FormatLine(rec));
}

// ---- Files ----

Result<std::shared_ptr<FileLogWriter>> FileLogWriter::Open(std::string path, Options options) {
  std::shared_ptr<FileLogWriter> w(new FileLogWriter(std::move(path), std::move(options)));
  if (w->RotationOn()) {
    struct stat st {};
    // Content left from before is moved aside, so with rotation on a new writer starts a fresh
    // file, which Rotate also opens.
    if (::stat(w->path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (auto r = w->Rotate(); !r) return Fail(r.error());
      return w;
    }
  }
  if (auto r = w->OpenFile(); !r) return Fail(r.error());
  return w;
}

FileLogWriter::~FileLogWriter() { Close(); }

Status FileLogWriter::OpenFile() {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, options_.mode);
  if (fd < 0) return Fail(Sprintf("open %s: %s", path_, std::strerror(errno)));
  // The mode given to open counts only when the file is created, so an existing one is narrowed
  // here. 0600 & 077 is 0 and enters; 0644 & 077 is 044 and does not.
  if ((options_.mode & 077) == 0) {
    if (auto narrowed = KeepPrivate(fd, path_); !narrowed) {
      ::close(fd);
      return Fail(narrowed.error());
    }
  }
  struct stat st {};
  size_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  lines_ = 0;
  fd_ = fd;
  return {};
}

Status FileLogWriter::Rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::string target;
  // The lowest free suffix from .001 to .999 is taken, so once a gap is filled the numbers no
  // longer follow age.
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = Sprintf("%s.%03d", path_, n);
    if (!Exists(candidate)) {
      target = std::move(candidate);
      break;
    }
  }
  Status moved;
  if (target.empty()) {
    moved = Fail("rotate: no free log number for " + path_);
  } else if (::rename(path_.c_str(), target.c_str()) != 0) {
    moved = Fail(Sprintf("rotate %s: %s", path_, std::strerror(errno)));
  }
  // Logging goes on in the same file when it cannot be moved away.
  if (auto r = OpenFile(); !r) return r;
  if (!moved) Report(moved.error().Text());
  return {};
}

void FileLogWriter::Report(const std::string& what) {
  if (reported_) return;
  reported_ = true;
  const std::string line = Sprintf("FileLogWriter(%q): %s\n", path_, what);
  (void)WriteAll(2, line);
}

void FileLogWriter::LogWrite(const LogRecord& rec) {
  std::string line = FormatLogRecord(options_.format, rec);
  line += '\n';
  const int64_t day = DayKey(rec.created);
  if (openDay_ == 0) openDay_ = day;
  // An empty file is not rotated, so a line longer than maxSize still gets written.
  if (RotationOn() && fd_ >= 0 && (lines_ > 0 || size_ > 0)) {
    // With maxSize 1000 and size_ 980, a 30-byte line would make 1010, so the file is rotated
    // before that line is written.
    const bool full = (options_.maxLines > 0 && lines_ >= options_.maxLines) ||
                      (options_.maxSize > 0 && size_ + static_cast<int64_t>(line.size()) > options_.maxSize) ||
                      (options_.daily && day != openDay_);
    if (full) {
      if (auto r = Rotate(); !r) Report(r.error().Text());
      // Set even when the rotation failed, so that one day change does not ask for a rotation at
      // every later record.
      openDay_ = day;
    }
  }
  if (fd_ < 0) {
    // Reopen after a failed rotation or a close; the record is kept if that works.
    if (auto r = OpenFile(); !r) {
      Report(r.error().Text());
      return;
    }
  }
  if (!WriteAll(fd_, line)) {
    Report(std::strerror(errno));
    return;
  }
  // A good write rearms Report, which otherwise stays silent after its first message.
  reported_ = false;
  ++lines_;
  size_ += static_cast<int64_t>(line.size());
}

void FileLogWriter::Close() {
  if (fd_ >= 0) {
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
  }
}

// ---- Recorder ----

void RecordingLogWriter::LogWrite(const LogRecord& record) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
}

void RecordingLogWriter::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// logging.
std::vector<LogRecord> RecordingLogWriter::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> RecordingLogWriter::Messages() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

bool RecordingLogWriter::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace base
