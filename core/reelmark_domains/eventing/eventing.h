// The clip service's own hub event socket: a second client of the hub's "/eventing", beside the
// core's main one, with a registry of its own. Clip parts register here (Register) at any time;
// while no clip socket is built, or until the built one has connected, their registrations wait
// in this registry and are taken over by the socket after its read loop has started. Nothing
// registered here reaches the core's main socket, and nothing registered there reaches this one.
//
// The socket itself is the shared event-socket client (token answer, dispatch on tasks of their
// own, 181 dials 1 s apart, the error callback once reconnection fails for good).
#pragma once

#include "core/reelmark_domains/reelmark_domains.h"

#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "shared/eventing/event_manager.h"
#include "shared/eventing/local_event_manager.h"

namespace core::reelmark_domains::eventing {

using IEventManager = ::eventing::IEventManager;
using HandlerFunc = ::eventing::HandlerFunc;
using eventManager = ::eventing::eventManager;

// The clip socket's registry: its process-wide slot and pending list.
::eventing::Registry& ClipRegistry();

// The shared client built against the clip registry (whatever registry the options name), so
// that it becomes the clip socket's manager. Error: "Error parsing socket address: %s".
base::Result<std::shared_ptr<eventManager>> BuildEventManager(const std::string& address, const std::string& certText,
                                                             const std::string& token, bool useToken,
                                                             std::function<void()> onError,
                                                             ::eventing::ClientOptions options = {});

// Registers on the clip socket's manager when one is built, else keeps it pending; returns the
// handler's id.
std::string Register(std::string event, HandlerFunc handler);

// The clip socket's manager; null while none is built.
std::shared_ptr<IEventManager> Manager();

// What the clip parts that also send on the clip socket (uploads, sub-application actions) hold.
class ClipEventSocket {
 public:
  virtual ~ClipEventSocket() = default;
  virtual std::string Register(std::string event, HandlerFunc handler) = 0;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) = 0;
};
// The built clip socket as a ClipEventSocket.
std::shared_ptr<ClipEventSocket> AsClipEventSocket(std::shared_ptr<eventManager> socket);

}  // namespace core::reelmark_domains::eventing
