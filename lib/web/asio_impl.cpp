// The one translation unit that compiles Asio, its TLS layer and Beast (separate compilation),
// and the process's I/O context.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>

#include <cstdio>
#include <exception>
#include <thread>

#include "lib/web/detail/beast.h"

namespace web::detail {

namespace {

// The context with the guard that keeps it running while nothing is pending, for the whole
// process (one record, so that leak checks see the guard held through the context).
struct ProcessContext {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
};

}  // namespace

asio::io_context& IoContext() {
  static asio::io_context* context = [] {
    // Two threads, but the hint of one: with a higher hint, the thread that takes a completion
    // from the reactor first wakes the other to wait on the reactor in its place, two thread
    // switches for every socket event. With this hint a thread runs what it took itself, and
    // the second one still serves what other tasks post while the first one is busy. Every
    // queue of the context stays locked either way.
    auto* process = new ProcessContext;
    asio::io_context* ioc = &process->ioc;
    for (int i = 0; i < 2; ++i) {
      std::thread([ioc] {
        pthread_setname_np(pthread_self(), "web io");
        for (;;) {
          try {
            ioc->run();
            return;
          } catch (const std::exception& e) {
            // A completion handler that throws must not take the I/O thread down.
            std::fprintf(stderr, "web: an I/O completion failed: %s\n", e.what());
          } catch (...) {
            std::fprintf(stderr, "web: an I/O completion failed\n");
          }
        }
      }).detach();
    }
    return ioc;
  }();
  return *context;
}

base::Error TransportError(const error_code& ec) { return base::Error(ec.message()); }

}  // namespace web::detail
