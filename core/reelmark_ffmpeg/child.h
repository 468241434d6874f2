// One ffmpeg child of an encode: a graph written to its standard input by a task of its own,
// its standard output left to the caller (progress) and its standard error collected by a
// second task, so that neither stream can fill up and stall the child while the caller reads
// the other. Belongs to the encode's task; Kill may be called from elsewhere.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "shared/executils/executils.h"

namespace core::reelmark_ffmpeg::detail {

class GraphChild {
 public:
  GraphChild(executils::IExec& exec, std::stop_token ctx, const std::string& program, std::vector<std::string> args);
  ~GraphChild();
  // Starts the child ("error starting ffmpeg: %w") and the graph writer.
  base::Status Start(std::string graph);
  int StdoutFd() const { return cmd_->StdoutFd(); }
  // Waits for the child's end and for both helper tasks; returns the run's result.
  base::Status Wait();
  void Kill();
  // The standard error collected so far (all of it after Wait).
  std::string Stderr() const;

 private:
  std::unique_ptr<executils::Cmd> cmd_;
  bool started_ = false;
  bool waited_ = false;
  mutable std::mutex errMu_;
  std::string errText_;
  base::Task writer_;
  base::Task collector_;
};

// The two texts of a failed run: with the standard error for an exit error, without it else.
base::Error RunFailure(const std::string& prefix, const base::Error& err, const std::string& stderrText);

}  // namespace core::reelmark_ffmpeg::detail
