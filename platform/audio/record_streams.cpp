// Moving and muting one process's record streams: a short connection of its own per call, on a
// plain main loop run by the caller, so that no call waits on another's thread.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace platform::audio {

namespace {

// The limit holds for each wait, not for a whole call: connecting, listing and changing each
// stream get a fresh two seconds. With two matching streams a call makes four waits, so it can
// last about eight seconds.
constexpr auto kTimeout = std::chrono::seconds(2);

class Session {
 public:
  explicit Session(const std::string& server) {
    loop_ = pa_mainloop_new();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "kelvara record streams");
    ctx_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), nullptr, props);
    pa_proplist_free(props);
    // An empty name becomes null, which lets libpulse pick its default server. The no-autospawn
    // flag keeps a mere move or mute from starting a daemon.
    if (ctx_ && pa_context_connect(ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      // The wait also ends on a failed or terminated context, so the state is read again
      // afterwards: only READY counts.
      ready_ = Until([&] {
        const auto s = pa_context_get_state(ctx_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      }) && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    }
  }
  ~Session() {
    // The context goes before the loop, because it works through the loop's API.
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_mainloop_free(loop_);
  }
  bool Ready() const { return ready_; }
  pa_context* Context() { return ctx_; }

  // Runs the loop until `done` holds; false after the time-out or a lost connection.
  template <class F>
  bool Until(F done) {
    const auto end = std::chrono::steady_clock::now() + kTimeout;
    // The condition is tested before the clock, so one that already holds succeeds without running
    // the loop.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // One iteration, waiting at most 50 ms for the server.
      if (pa_mainloop_prepare(loop_, 50'000) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }
  // Waits for `op` to finish.
  bool Wait(pa_operation* op) {
    if (!op) return false;
    const bool ok = Until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
    return ok;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool ready_ = false;
};

struct Found {
  int pid = 0;
  std::string name;
  std::vector<uint32_t> indexes;
};

// Runs once per record stream, then a last time with a non-zero eol and no info. It only gathers
// indexes; the changes are requested after the listing has ended.
void OnSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  if (eol || !info) return;
  auto* found = static_cast<Found*>(data);
  const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (!pid || std::atoi(pid) != found->pid) return;
  if (info->name && found->name == info->name) found->indexes.push_back(info->index);
}

void OnSuccess(pa_context*, int success, void* data) {
  if (!success) *static_cast<bool*>(data) = false;
}

// Lists the streams, then applies the change to each match in turn. The callbacks get pointers to
// locals here, which works because they run only while Wait turns the loop on this same thread.
template <class Apply>
base::Status ForEachStream(const std::string& server, int pid, const std::string& streamName, Apply apply) {
  Session s(server);
  if (!s.Ready()) return base::Fail("no sound server");
  Found found{pid, streamName, {}};
  if (!s.Wait(pa_context_get_source_output_info_list(s.Context(), &OnSourceOutput, &found)))
    return base::Fail("the sound server did not list its record streams");
  if (found.indexes.empty())
    return base::Fail("no record stream \"" + streamName + "\" of process " + std::to_string(pid));
  // One process may have several streams of the same name, and all are changed. The first refusal
  // ends the loop, and streams handled before it keep their change.
  for (uint32_t index : found.indexes) {
    bool ok = true;
    // Wait must come first: the flag starts true and OnSuccess can clear it only while the loop
    // runs.
    if (!s.Wait(apply(s.Context(), index, &ok)) || !ok)
      return base::Fail(std::string("the sound server refused: ") + pa_strerror(pa_context_errno(s.Context())));
  }
  return {};
}

}  // namespace

base::Status MoveRecordStream(int pid, const std::string& streamName, const std::string& source,
                              const std::string& server) {
  return ForEachStream(server, pid, streamName, [&](pa_context* c, uint32_t index, bool* ok) {
    return pa_context_move_source_output_by_name(c, index, source.c_str(), &OnSuccess, ok);
  });
}

base::Status MuteRecordStream(int pid, const std::string& streamName, bool mute, const std::string& server) {
  // This mutes the application's stream alone; the source and its other listeners are untouched.
  return ForEachStream(server, pid, streamName, [&](pa_context* c, uint32_t index, bool* ok) {
    return pa_context_set_source_output_mute(c, index, mute ? 1 : 0, &OnSuccess, ok);
  });
}

}  // namespace platform::audio
