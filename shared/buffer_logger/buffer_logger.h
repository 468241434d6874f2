// Keeping log files small, and the stream that copies a child process's output into the log.
//
// TruncateLog cuts a log file that has grown past a size to its last bytes (programs do it at
// start and at shutdown instead of rotating). Stream is the writer a process host attaches to a
// child's standard output or standard error: complete lines become log lines, named after the
// child.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/log.h"

namespace buffer_logger {

struct TruncateRule {
  // A file larger than this is cut.
  int64_t maxSize = 20'971'519;
  // ... to its last `keep` bytes.
  int64_t keep = 15'728'640;
};
// The hub's rule: cut from 20 MiB on, keep 15 MiB.
inline constexpr TruncateRule kHubRule{20'971'519, 15'728'640};

// Cuts `path` by `rule`. Problems are printed to `outFd` (the process's standard output), never
// logged: this runs while the log is being set up or torn down. A file that cannot be opened for
// the cut is emptied instead. Cuts are retried while interrupted (EINTR).
void TruncateLog(const std::string& path, TruncateRule rule = kHubRule, int outFd = 1);

// Keeps a log file within `rule` while a program writes to it, not only at start and shutdown:
// the writer tells each write's size, and after every (maxSize - keep) / 2 bytes the file's size
// is looked at and a file past maxSize is cut by TruncateLog (kept open for appending, the file
// goes on at its new end). Lines that others can cause at will thus never fill the disk. Safe
// from any task.
class SizeBound {
 public:
  explicit SizeBound(std::string path, TruncateRule rule = kHubRule) : path_(std::move(path)), rule_(rule) {}
  void Wrote(int64_t bytes);
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  const TruncateRule rule_;
  std::mutex mu_;  // guards sinceCheck_; held across the cut, so that one cut runs at a time
  int64_t sinceCheck_ = 0;
};

// The child's name as shown in log lines: upper-cased, then padded with blanks to `width`
// (a longer name is kept whole).
std::string DisplayName(std::string_view appName, size_t width = 11);

struct StreamOptions {
  std::string appName;       // as shown (see DisplayName)
  std::string consoleColor;  // written before the name in the development form
  bool isErr = false;        // the child's standard error
  bool isProd = false;       // installed builds: lines go to the log
  base::Logger* log = nullptr;  // the production form's logger; the process-wide one when null
  int consoleFd = 1;            // the development form's console
};

// One child's output of one kind. Write and Close may be called from different tasks; a lock
// serialises them, so a close overlapping the last write neither loses nor repeats a line.
class Stream {
 public:
  explicit Stream(StreamOptions options);
  // Takes the bytes; every complete line (newline characters stripped from both ends) that is
  // not empty is written at once, an incomplete last line waits for more. Returns data.size().
  size_t Write(std::string_view data);
  // Writes what is left, split at newlines, and empties the buffer.
  void Close();

 private:
  void WriteToLog(std::string_view line);

  StreamOptions options_;
  std::mutex mu_;  // guards buffer_
  std::string buffer_;
};

}  // namespace buffer_logger
