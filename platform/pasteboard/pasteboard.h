// The clipboard the core writes text to, in place of the platform's pasteboard service.
//
// Back ends, chosen once at start-up by `FromEnvironment`: under Wayland (WAYLAND_DISPLAY set)
// `wl-copy`, under X11 (DISPLAY set) `xclip -selection clipboard`, each run as a child with a
// fixed argument vector and the text on its standard input (never in its arguments, where
// other users' process lists would show it); without a display, an in-memory pasteboard. The
// text is a secret of the user's: nothing here logs it. Every back end is safe from any task.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::pasteboard {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Replaces the clipboard's contents with `text` up to its terminating NUL: 1 on success, 0 on
  // failure.
  virtual int AddTextToPasteboard(const char* text) = 0;
};

// A clipboard program: started with `program` and `args`, given the text on standard input; a
// run that does not end with status 0 within `timeout` is a failure (the child is then killed).
class CommandPasteboard final : public Pasteboard {
 public:
  CommandPasteboard(std::string program, std::vector<std::string> args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : program_(std::move(program)), args_(std::move(args)), timeout_(timeout) {}
  int AddTextToPasteboard(const char* text) override;
  const std::string& Program() const { return program_; }
  const std::vector<std::string>& Args() const { return args_; }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::chrono::milliseconds timeout_;
};

// Holds the last text given; also the fake of tests.
class MemoryPasteboard final : public Pasteboard {
 public:
  int AddTextToPasteboard(const char* text) override;
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;  // guarded by mu_
};

// The back end for this session's display, from WAYLAND_DISPLAY and DISPLAY (see above).
std::shared_ptr<Pasteboard> FromEnvironment();

}  // namespace platform::pasteboard
