/*
 * Passes announcements to a target either at once or from a per-thread list. BroadcastEvent
 * appends to the list while the thread's depth is above zero, and the outermost
 * AnnouncesAfterDispatch destructor walks it through Send. Each held entry shares ownership of its
 * broadcaster's Shared, so it can outlive the HeldBroadcaster, and one list serves several
 * broadcasters. The shutdown flag is read when announcing and again when sending.
 */
#include "core/game_events/held_broadcaster.h"

#include <utility>
#include <vector>

#include "lib/base/log.h"

namespace core::game_events {
namespace {

struct Held {
  std::shared_ptr<HeldBroadcaster::Shared> to;
  std::string event;
  std::string payload;
};

struct HeldOnThread {
  int depth = 0;
  std::vector<Held> announcements;
};
thread_local HeldOnThread held;

// Runs from a destructor too: nothing may escape.
void Send(const HeldBroadcaster::Shared& to, std::string_view event, const std::string& payload) noexcept {
  if (to.shutDown.load(std::memory_order_acquire) || !to.target) return;
  try {
    to.target->BroadcastEvent(event, payload);
  } catch (const std::exception& e) {
    base::LogError("Error broadcasting %s: %s", std::string(event), e.what());
  }
}

}  // namespace

HeldBroadcaster::HeldBroadcaster(std::shared_ptr<EventBroadcasterI> target) { shared_->target = std::move(target); }

void HeldBroadcaster::BroadcastEvent(std::string_view event, const std::string& payloadJson) {
  if (held.depth > 0) {
    if (!shared_->shutDown.load(std::memory_order_acquire)) {
      held.announcements.push_back({shared_, std::string(event), payloadJson});
    }
    return;
  }
  Send(*shared_, event, payloadJson);
}

bool HeldBroadcaster::Listened(std::string_view event) const {
  return !shared_->shutDown.load(std::memory_order_acquire) && shared_->target && shared_->target->Listened(event);
}

void HeldBroadcaster::Shutdown() { shared_->shutDown.store(true, std::memory_order_release); }

AnnouncesAfterDispatch::AnnouncesAfterDispatch() { ++held.depth; }

AnnouncesAfterDispatch::~AnnouncesAfterDispatch() {
  if (held.depth > 1) {
    --held.depth;
    return;
  }
  // Still counted while the targets run: whatever they announce meanwhile joins the list and goes
  // out after what was held before it.
  for (size_t i = 0; i < held.announcements.size(); ++i) {
    // Moved out by value because the target may announce again during Send, and the vector may
    // then reallocate under a reference. The loop reads size() afresh on each turn for the same
    // reason.
    Held h = std::move(held.announcements[i]);
    Send(*h.to, h.event, h.payload);
  }
  held.announcements.clear();
  --held.depth;
}

}  // namespace core::game_events
