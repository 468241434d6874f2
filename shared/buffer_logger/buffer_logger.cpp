// The log size rule and the child-output stream.
#include "shared/buffer_logger/buffer_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>

#include "lib/base/file.h"
#include "lib/base/format.h"

namespace buffer_logger {

namespace {

// The result is dropped on purpose: a message that cannot be printed has no other place to go.
void Print(int fd, const std::string& text) { (void)base::WriteAll(fd, text); }

int RetryFtruncate(int fd, off_t size) {
  int r;
  do {
    r = ::ftruncate(fd, size);
  } while (r != 0 && errno == EINTR);
  return r;
}

int RetryTruncate(const std::string& path, off_t size) {
  int r;
  do {
    r = ::truncate(path.c_str(), size);
  } while (r != 0 && errno == EINTR);
  return r;
}

// A text of newlines alone becomes empty, which is how Stream::Write recognises blank lines and
// skips them.
std::string TrimNewlines(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

void SizeBound::Wrote(int64_t bytes) {
  std::lock_guard lock(mu_);
  sinceCheck_ += bytes;
  // With the hub's rule the step is (20971519 - 15728640) / 2 = 2621439 bytes, so the file may
  // pass maxSize by about that much before it is looked at. The lower limit of 1 keeps the step
  // positive when keep is not below maxSize.
  if (sinceCheck_ < std::max<int64_t>(1, (rule_.maxSize - rule_.keep) / 2)) return;
  sinceCheck_ = 0;
  TruncateLog(path_, rule_);
}

void TruncateLog(const std::string& path, TruncateRule rule, int outFd) {
  struct stat st {};
  // A file of exactly maxSize bytes stays. The hub's maxSize is one byte below 20 MiB, so a file
  // of exactly 20 MiB is cut.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size <= rule.maxSize) return;
  int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (writer < 0) {
    Print(outFd, base::Sprintf("Could not open writer for file truncation for path %s: %s\n", path,
                               base::PathError("open", path, errno)));
    RetryTruncate(path, 0);
    return;
  }
  int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) {
    Print(outFd, base::Sprintf("Could not open reader for file truncation for path %s: %s\n", path,
                               base::PathError("open", path, errno)));
    RetryFtruncate(writer, 0);
    ::close(writer);
    return;
  }
  // Two descriptors are needed because each has its own offset: one starts `keep` bytes before the
  // end, the other at the front. If the file is shorter than `keep`, the first seek fails and the
  // file stays as it is.
  if (::lseek(reader, -static_cast<off_t>(rule.keep), SEEK_END) < 0 || ::lseek(writer, 0, SEEK_SET) < 0) {
    ::close(reader);
    ::close(writer);
    return;
  }
  // The kept tail is copied to the front of the same file, then the file is cut after it.
  std::string buf(1 << 20, '\0');
  // The writer stays behind the reader by the number of bytes being dropped, so no byte is
  // overwritten before it was read. Counting down from `keep` also ends the copy when the file
  // grows meanwhile.
  int64_t left = rule.keep;
  while (left > 0) {
    ssize_t n = ::read(reader, buf.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size()))));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0) {
      Print(outFd, base::Sprintf("Error when copying bytes during log truncation for path %s: %s\n", path,
                                 base::PathError("read", path, errno)));
      break;
    }
    // A write may take fewer bytes than offered, so the rest of the block is offered again from
    // `done`.
    ssize_t done = 0;
    bool failed = false;
    while (done < n) {
      ssize_t w = ::write(writer, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Print(outFd, base::Sprintf("Error when copying bytes during log truncation for path %s: %s\n", path,
                                   base::PathError("write", path, errno)));
        failed = true;
        break;
      }
      done += w;
    }
    if (failed) break;
    left -= n;
  }
  // Reached after a failed copy too, so the file is brought down to `keep` bytes in either case.
  RetryFtruncate(writer, static_cast<off_t>(rule.keep));
  ::close(reader);
  ::close(writer);
}

std::string DisplayName(std::string_view appName, size_t width) {
  std::string name;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be as plain char.
  for (char c : appName) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.size() < width) name.append(width - name.size(), ' ');
  return name;
}

Stream::Stream(StreamOptions options) : options_(std::move(options)) {}

size_t Stream::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  // Pieces join across calls: "ab" followed by "c\nd" writes the line "abc" and leaves "d"
  // waiting.
  buffer_.append(data);
  size_t start = 0;  // lines before it have been taken out of the buffer
  try {
    size_t nl;
    while ((nl = buffer_.find('\n', start)) != std::string::npos) {
      std::string line = TrimNewlines(std::string_view(buffer_).substr(start, nl + 1 - start));
      // Moved on before the line is written, so that the erase below also drops a line whose
      // writing throws. Complete lines after that one stay in the buffer until the next Write or
      // Close.
      start = nl + 1;
      if (!line.empty()) WriteToLog(line);
    }
  } catch (const std::exception& e) {
    base::Logger& log = options_.log ? *options_.log : base::DefaultLogger();
    log.Error("Panic recovery trying to write a log message from a hosted application: %s", e.what());
  }
  // A line whose writing failed is not written again with the next bytes.
  buffer_.erase(0, start);
  return data.size();
}

void Stream::Close() {
  std::lock_guard lock(mu_);
  // Taking the text out first makes a second Close find nothing to write. The clear is needed
  // because a moved-from string has no specified content.
  std::string rest = std::move(buffer_);
  buffer_.clear();
  size_t start = 0;
  // The last piece sets `start` to size + 1, which ends the loop. For "a\nb" the pieces are "a"
  // and "b", and `start` goes 0, 2, 4.
  while (start <= rest.size()) {
    size_t nl = rest.find('\n', start);
    if (nl == std::string::npos) nl = rest.size();
    std::string_view piece = std::string_view(rest).substr(start, nl - start);
    if (!piece.empty()) WriteToLog(piece);
    start = nl + 1;
  }
}

// Both callers hold mu_, so lines of one stream cannot mix.
void Stream::WriteToLog(std::string_view line) {
  if (options_.isProd) {
    base::Logger& log = options_.log ? *options_.log : base::DefaultLogger();
    std::string text = options_.appName + " | " + std::string(line);
    log.Log(options_.isErr ? base::LogLevel::kError : base::LogLevel::kInfo, "buffer_logger::Stream", std::move(text));
    return;
  }
  std::string out = options_.consoleColor + options_.appName + "\x1b[0m | ";
  if (options_.isErr) {
    out += "\x1b[31m" + std::string(line) + "\x1b[0m";
  } else {
    out += line;
  }
  out += '\n';
  // Name, line and newline go out as one text in one call, not piece by piece.
  Print(options_.consoleFd, out);
}

}  // namespace buffer_logger
