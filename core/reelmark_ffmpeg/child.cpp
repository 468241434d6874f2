// The encode child: graph writer and standard-error collector.
#include "core/reelmark_ffmpeg/child.h"

#include <unistd.h>

#include <cerrno>

#include "lib/base/format.h"
#include "lib/base/process.h"

namespace core::reelmark_ffmpeg::detail {

// All three streams are set to pipes before Start, which takes the stdin and stderr descriptors
// from the command.
GraphChild::GraphChild(executils::IExec& exec, std::stop_token ctx, const std::string& program,
                       std::vector<std::string> args)
    : cmd_(exec.CommandContext(std::move(ctx), program, std::move(args))) {
  cmd_->Stdin = executils::Stream::Pipe;
  cmd_->Stdout = executils::Stream::Pipe;
  cmd_->Stderr = executils::Stream::Pipe;
}

// A child still running is killed and waited for, because the collector task writes to this
// object's members and has to end before they are destroyed.
GraphChild::~GraphChild() {
  if (started_ && !waited_) {
    Kill();
    (void)Wait();
  }
}

base::Status GraphChild::Start(std::string graph) {
  if (auto st = cmd_->Start(); !st) return base::Fail(base::Errorf("error starting ffmpeg: %w", st.error()));
  started_ = true;
  // The helpers read and write descriptors of their own, so that Wait closing the command's
  // ends never races with them.
  int in = dup(cmd_->StdinFd());
  int err = dup(cmd_->StderrFd());
  // Closes the command's own write end. The child sees the end of the graph only when the writer
  // has closed the duplicate as well.
  cmd_->CloseStdin();
  writer_ = base::StartTask("ffmpeg graph", [in, graph = std::move(graph)] {
    if (in < 0) return;
    (void)base::WriteToPipe(in, graph);  // a child that stops reading ends the write; ignored
    close(in);
  });
  collector_ = base::StartTask("ffmpeg stderr", [this, err] {
    if (err < 0) return;
    char buf[8192];
    for (;;) {
      ssize_t n = read(err, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Held just for the append and not for the blocking read, so Stderr() can be called while
      // the child runs.
      std::lock_guard lock(errMu_);
      errText_.append(buf, static_cast<size_t>(n));
    }
    close(err);
  });
  return {};
}

// After it returns both helpers have ended and Stderr() no longer changes. Setting waited_ first
// keeps the destructor from waiting again.
base::Status GraphChild::Wait() {
  waited_ = true;
  base::Status st = cmd_->Wait();
  writer_.Join();
  collector_.Join();
  return st;
}

void GraphChild::Kill() { (void)cmd_->Kill(); }

std::string GraphChild::Stderr() const {
  std::lock_guard lock(errMu_);
  return errText_;
}

base::Error RunFailure(const std::string& prefix, const base::Error& err, const std::string& stderrText) {
  // Only an exit error brings the collected output along: prefix P, error E and output S give "P:
  // E, with stderr output: S"; other errors give "P: E".
  if (err.As<executils::ExitError>() != nullptr) {
    return base::Error(base::Sprintf("%s: %s, with stderr output: %s", prefix, err.Text(), stderrText));
  }
  return base::Error(base::Sprintf("%s: %s", prefix, err.Text()));
}

}  // namespace core::reelmark_ffmpeg::detail
