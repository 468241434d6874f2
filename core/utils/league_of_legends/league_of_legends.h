// The League of Legends live-client poller: while a match runs, the game client answers HTTPS
// requests on 127.0.0.1:2999 with its whole game state; this package polls it twice a second from
// the time the game comes to the foreground until it stops answering, and dispatches each state
// as an event of the game "LEAGUE_OF_LEGENDS" (the game's integration handlers act on it). At
// start-up it also gives the hub the game's automatic-clip rules and timeline events.
//
// Trust: the client presents a certificate of its maker's own authority, whose root the core
// setting "leagueClientRootCertificate" names (a PEM file, relative to the installation folder).
// That root is the only certificate trusted; a missing or unreadable file makes every request fail
// as a transport error. The host name is not checked: the address is fixed and on loopback.
//
// Tasks: one main loop per poller owns the ticker, the failure count and the inactive flag, and is
// the only task that polls and dispatches; control codes reach it through an unbuffered queue,
// each sent from a task of its own so that callers never wait for the loop. `Start` probes on its
// caller's task. `Stop` ends the loop and waits for it; afterwards no control code is taken.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/time.h"
#include "lib/base/timer.h"
#include "parenth/data.h"
#include "shared/types/vyrel_types/types.h"

namespace core::reelmark_module_ipc {
class IReelmarkModuleIPC;
}

namespace core::utils::league_of_legends {

inline constexpr std::string_view kGameName = "LEAGUE_OF_LEGENDS";
inline constexpr std::string_view kLiveClientAddress = "127.0.0.1:2999";
inline constexpr std::string_view kProbePath = "/liveclientdata/gamestats";
inline constexpr std::string_view kPollPath = "/liveclientdata/allgamedata";
inline constexpr std::string_view kFirstUpdateEvent = "FIRST-UPDATE";
inline constexpr std::string_view kStateUpdateEvent = "STATE-UPDATE";
inline constexpr base::Duration kPollInterval = 500 * base::kMillisecond;
inline constexpr base::Duration kRequestTimeout = 10 * base::kSecond;
inline constexpr int kProbeAttempts = 11;
inline constexpr base::Duration kFirstProbePause = 200 * base::kMillisecond;
inline constexpr base::Duration kMaxProbePause = 3200 * base::kMillisecond;
// Polling stops once this many polls in a row have failed.
inline constexpr int kFailuresBeforeStop = 5;

// The game's rules and timeline events, as the hub keeps them for the clip service.
std::vector<vyrel_types::AutoclipRuleData> AutoclipRules();
std::vector<vyrel_types::TimelineEventData> TimelineEvents();

// Sends both lists to the hub through `ipc` (the process-wide clip module client when null; with
// none, both are logged as failures). Each failure is logged and does not stop the other.
void RegisterAutoclipEvents(reelmark_module_ipc::IReelmarkModuleIPC* ipc = nullptr);

// Where the polled states go. Called from the poller's main loop only.
class GameEventsI {
 public:
  virtual ~GameEventsI() = default;
  // A primary dispatch of `event` of "LEAGUE_OF_LEGENDS" with a new dispatch id.
  virtual void Dispatch(std::string_view event, parenth::Data* data) = 0;
  virtual void DeinitializeGame() = 0;
};
// The core's game-event dispatcher (failures are logged, never returned).
std::shared_ptr<GameEventsI> DispatcherGameEvents();

struct PollerOptions {
  // host:port of the game client's API; fixed in production, another port in tests.
  std::string address = std::string(kLiveClientAddress);
  // The PEM file of the one root trusted, read once when the poller is made.
  std::string rootCertificatePath;
  std::shared_ptr<GameEventsI> events;  // default: DispatcherGameEvents()
  base::Clock* clock = nullptr;         // ticker and probe pauses; default: the system clock
};

// The poller service. The poller itself (its client, queue and main loop) is made on the first
// `Start` and lives until `Stop`. Safe from any task.
class LeagueClientPoller {
 public:
  explicit LeagueClientPoller(PollerOptions options);
  // Stops the poller and waits for its tasks.
  ~LeagueClientPoller();
  LeagueClientPoller(const LeagueClientPoller&) = delete;
  LeagueClientPoller& operator=(const LeagueClientPoller&) = delete;

  // Makes the poller on the first call, probes the client's API (up to 11 attempts with pauses
  // growing from 0.2 s to at most 3.2 s) and, when it answers with any status, (re)starts polling.
  // Returns once the probe has ended.
  void Start();
  // Sends the shut-down code and waits until the main loop has ended; at once when no poller was
  // made. A probe still pausing gives up.
  void Stop();

  struct lolClientPoller;

 private:
  lolClientPoller* poller();

  const PollerOptions options_;
  std::stop_source stopping_;
  std::mutex mu_;                            // guards the making of poller_
  std::shared_ptr<lolClientPoller> poller_;  // set once, under mu_
};

// The process's poller, made on first use with the core configuration's certificate setting and
// the dispatcher; `Start` and `Stop` act on it (`Stop` makes none).
void Start();
void Stop();

}  // namespace core::utils::league_of_legends
