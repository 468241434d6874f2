// The process's X11 error handling and its connections that outlive their server, shared by
// every Xlib layer (the workspace, the keyboard layout, the pointer).
//
// Protocol errors: Xlib calls a single handler for the errors of every connection, and its
// default one ends the process. Every X11 layer installs this one before its first request; it
// ends nothing. A layer that must tell whether its own requests failed watches them with an
// ErrorTrap: the errors of requests the trap's thread makes on the trap's connection while the
// trap lives are recorded in it, every other error is ignored (a window that vanished meanwhile is
// expected).
//
//   ErrorTrap trap(display);
//   XChangePointerControl(display, ...);
//   if (int code = trap.Sync()) ...  // the X error code of the first failed request
//
// A lost server: Xlib's default I/O error handling ends the process when a connection breaks
// (the server ended, crashed, or the link failed). A Connection opens its display with the
// process's I/O error handler and an exit handler of its own (XSetIOErrorExitHandler), both of
// which return: Xlib then answers every later request on that display as failed, and the layer
// asks Broken before it uses what it read. Get closes a broken connection, says so in one INFO
// line for the process ("X display :0 went away; ..."; the layers that notice the same loss later
// say nothing), and answers null until Open succeeds again. A layer asked on demand just tries
// Open at its next call; a layer with a loop of its own uses a LoopConnection, which waits for the
// server to come back through a base::ServerWatch on SocketOf(name). Open itself can still end the process if the
// server dies in the middle of the handshake (Xlib's own requests there run before the exit
// handler can be set), a window of a few milliseconds.
//
// Threads: InstallErrorHandler is safe from any thread. A trap belongs to the thread that made it,
// which must be the one that reads its connection's replies (Sync does); an inner trap hides the
// outer one until it ends. A Connection is used by one thread at a time.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/server_watch.h"

struct _XDisplay;

namespace platform::x11_errors {

// Sets the process's protocol and I/O error handlers (again after someone else replaced them:
// they are the same functions).
void InstallErrorHandler();

class ErrorTrap {
 public:
  explicit ErrorTrap(_XDisplay* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the answers to every request made so far (XSync); the first error code seen, 0 for
  // none.
  int Sync();

 private:
  friend int Record(_XDisplay*, int);
  _XDisplay* display_;
  ErrorTrap* outer_;
  int code_ = 0;
};

// The display's socket in the file system for a local display name (":0", ":0.1", "unix:0"):
// "/tmp/.X11-unix/X0"; "" for a name with a host (TCP) or none.
std::string SocketOf(const std::string& display);

class Connection {
 public:
  // `name` "": $DISPLAY, read at each Open.
  explicit Connection(std::string name = "");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the display unless it is open; false when no server answers (or none is named).
  bool Open();
  // The display while its connection holds; null when closed. A broken connection is closed here
  // (with the process's one INFO line).
  _XDisplay* Get();
  // Whether the open connection broke (nothing more comes on it).
  bool Broken() const;
  bool IsOpen() const { return display_ != nullptr; }
  void Close();
  // The name Open uses: `name`, else $DISPLAY now ("" when unset).
  std::string Name() const;

 private:
  std::string name_;
  _XDisplay* display_ = nullptr;
  std::string opened_;  // the name it was opened with
  // Set by the exit handler; its address is the handler's data, so it outlives moves.
  std::unique_ptr<std::atomic<bool>> lost_ = std::make_unique<std::atomic<bool>>(false);
  unsigned long told_ = 0;  // the process's loss count when this one opened
};

// A Connection for a layer with a run loop of its own (the workspace, the keyboard layout): one
// descriptor, the same for the object's life, readable when the display has something for the
// layer or, while the display is away, when it may be back (its socket appeared, or the back-off
// of base::ServerWatch ran out).
class LoopConnection {
 public:
  explicit LoopConnection(std::string name = "");
  ~LoopConnection();
  LoopConnection(const LoopConnection&) = delete;
  LoopConnection& operator=(const LoopConnection&) = delete;

  // Makes the descriptor (once); fails when no display is named ("no X display") or without one.
  base::Status Prepare();
  // -1 before Prepare.
  int Fd() const { return epoll_; }
  Connection& connection() { return connection_; }
  const Connection& connection() const { return connection_; }
  // Opens the display unless it is open, its connection then under Fd; false when no server
  // answers, with the next try armed.
  bool Open();
  // While closed: whether a try is due now (takes what made Fd readable).
  bool Due();
  // The connection broke (Get closed it) or the layer could not use it: closes it and arms the
  // next try.
  void Lost();

 private:
  Connection connection_;
  std::unique_ptr<base::ServerWatch> watch_;
  int epoll_ = -1;
};

}  // namespace platform::x11_errors
