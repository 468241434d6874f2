// Waiting for a local server that is not there (an X server, a sound server, a message bus) to
// come back, for the layer that talks to it: a back-off between attempts that starts at `first`
// and doubles up to `longest`, cut short the moment one of the server's socket paths appears, so
// an absent server costs almost nothing and a returning one is used at once.
//
// Appearance: inotify on the deepest existing folder of each socket path (moved down as the
// missing folders are made, up again when a watched folder goes); the socket's name created,
// moved or linked into its folder makes the watch due. A server without a socket path (TCP, an
// abstract socket) is tried on the back-off alone, as every server is where inotify is refused.
//
// The loop's side: Fd is readable when something happened; Due, called then, says whether an
// attempt is due now (and takes what made Fd readable). The layer tries and says how it went:
// Failed arms the next back-off step, Connected resets the back-off and stops watching (the
// connection's own end tells when the server goes away again). An appearance resets the
// back-off too: a server that came and could not be reached yet is tried again after `first`.
//
//   base::ServerWatch watch({.sockets = {"/run/user/1000/pulse/native"}});
//   watch.Failed();                                  // next try in 5 s, or when the socket appears
//   ... poll(watch.Fd()) ...
//   if (watch.Due()) TryConnect() ? watch.Connected() : watch.Failed();
//
// Threads: one thread calls every member; Fd stays the same for the watch's whole life.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace base {

class ServerWatch {
 public:
  struct Options {
    std::vector<std::string> sockets;  // absolute paths; others are ignored
    std::chrono::nanoseconds first = std::chrono::seconds(5);
    std::chrono::nanoseconds longest = std::chrono::minutes(5);
  };

  explicit ServerWatch(Options options);
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  // Readable when Due has something to look at; -1 only when the system gave no descriptor.
  int Fd() const { return epoll_; }
  // Whether an attempt is due: the back-off ran out or a socket appeared. Never blocks.
  bool Due();
  // The attempt failed: the next one after the current step, which then doubles.
  void Failed();
  // The server answered: no attempt is armed, the back-off starts again from `first`.
  void Connected();
  // The step the last Failed armed (0 before any, and after Connected).
  std::chrono::nanoseconds Armed() const { return armed_; }

 private:
  struct Path {
    std::string socket{};  // the socket's path
    std::string folder{};  // the deepest existing folder on its way, watched
    std::string next{};    // the name under `folder` on the way to the socket
    int wd = -1;
  };
  void Watch();
  void Unwatch();
  void WatchOne(Path& p);
  // Takes inotify's events; true when a socket appeared.
  bool TakeEvents();

  Options options_;
  int epoll_ = -1, timer_ = -1, inotify_ = -1;
  std::vector<Path> paths_;
  bool watching_ = false;
  std::chrono::nanoseconds step_, armed_{0};
};

}  // namespace base
