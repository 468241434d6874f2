// The League of Legends poller: rules sent at start-up, the probe, the main loop and its polls.
#include "core/utils/league_of_legends/league_of_legends.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/config/config.h"
#include "core/config/league_client_settings.h"
#include "core/game_events/dispatch.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/file.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "lib/web/http_client/http_client.h"
#include "parenth/json.h"
#include "shared/panicprotection/guarded_tasks.h"

namespace core::utils::league_of_legends {

namespace {

enum LeagueControl : int { kStartPolling = 0, kStopPolling = 1, kShutdown = 2 };

class LeagueDispatcherEvents final : public GameEventsI {
 public:
  void Dispatch(std::string_view event, parenth::Data* data) override {
    core::game_events::dispatch(std::string(kGameName), std::string(event), data, true, true, nullptr);
  }
  void DeinitializeGame() override {
    if (auto st = core::game_events::DeinitializeGame(std::string(kGameName)); !st) {
      base::LogDebug("Deinitializing League of Legends failed: %v", st.error());
    }
  }
};

struct LeagueAnswer {
  std::string body;
  bool inactive = false;
};

}  // namespace

std::vector<vyrel_types::AutoclipRuleData> AutoclipRules() {
  return {{"multikill", "Multikill", "multi_kill_event", true},
          {"baron_steal", "Baron Steal", "lol_baron_steal", true},
          {"dragon_steal", "Dragon Steal", "lol_dragon_steal", true},
          {"herald_steal", "Herald Steal", "lol_herald_steal", true},
          {"low_health_kill", "Low Health Kill", "low_health_kill_event", true}};
}

std::vector<vyrel_types::TimelineEventData> TimelineEvents() {
  auto event = [](std::string name, std::string icon, std::int64_t previewable, std::string textKey) {
    vyrel_types::TimelineEventData e;
    e.Event = std::move(name);
    e.IconId = std::move(icon);
    e.Previewable = previewable;
    e.LocalizedTextKey = std::move(textKey);
    return e;
  };
  return {event("CHAMPION-KILLS", "KILL", 1, "reelmark.timelineEvents.killedEnemy"),
          event("CHAMPION-ASSISTS", "COMBAT", 0, ""),
          event("CHAMPION-DEATHS", "DEATH", 0, "reelmark.timelineEvents.died"),
          event("GAME-STARTED", "DEFAULT", 0, ""),
          event("DRAGON-KILL", "STAR", 1, ""),
          event("BARON-KILL", "STAR", 1, ""),
          event("HERALD-KILL", "STAR", 1, "")};
}

void RegisterAutoclipEvents(reelmark_module_ipc::IReelmarkModuleIPC* ipc) {
  std::shared_ptr<reelmark_module_ipc::IReelmarkModuleIPC> held;
  if (ipc == nullptr) {
    held = reelmark_module_ipc::Instance();
    ipc = held.get();
  }
  const std::string game(kGameName);
  if (ipc) {
    std::vector<std::string> handled;
    for (const auto& e : TimelineEvents()) handled.push_back(e.Event);
    if (auto st = reelmark_module_ipc::RegisterBuiltinGame(*ipc, game, "League of Legends", handled); !st) {
      base::LogError("Error registering league with the game events: %s", st.error().Text());
    }
  }
  auto rules = ipc ? ipc->SetAutoclipRulesInTova(game, AutoclipRules()) : base::Fail("no clip module client");
  if (!rules) base::LogError("Error updating autoclip rulelist for league: %v", rules.error().Text());
  auto events = ipc ? ipc->SetTimelineEventsInTova(game, TimelineEvents()) : base::Fail("no clip module client");
  if (!events) base::LogError("Error updating timeline events for league: %v", events.error().Text());
}

std::shared_ptr<GameEventsI> DispatcherGameEvents() { return std::make_shared<LeagueDispatcherEvents>(); }

// The poller record. Fields below `loopOnly` are touched by the main loop only.
struct LeagueClientPoller::lolClientPoller {
  lolClientPoller(const PollerOptions& options, base::Clock& clock, std::stop_token stopping)
      : clock(clock), stopping(std::move(stopping)), address(options.address), events(options.events) {}

  base::Clock& clock;
  const std::stop_token stopping;
  const std::string address;
  const std::shared_ptr<GameEventsI> events;
  // Null when the root could not be read or the client not be made: every request fails.
  std::shared_ptr<web::HttpClient> client;
  std::optional<base::Error> clientError;
  base::Channel<int> controlChannel{0};
  std::mutex sendMu;  // held by the task sending the oldest waiting code, across its send
  std::mutex pendingMu;
  std::deque<int> pendingCodes;  // guarded by pendingMu
  base::WaitGroup mainLoops;
  panicprotection::GuardedTasks tasks;

  // loopOnly
  std::unique_ptr<base::Ticker> pollingTicker;
  bool previouslyInactive = true;
  int consecutiveErrorCount = 0;

  base::Result<web::HttpResponse> Get(std::string_view path) {
    if (!client) return base::Fail(*clientError);
    return client->Get("https://" + address + std::string(path));
  }

  bool probeClient() {
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
      auto answer = Get(kProbePath);
      if (!answer) {
        base::LogDebug("Probing client failed: %s", answer.error().Text());
        if (attempt + 1 == kProbeAttempts) break;
        const base::Duration pause = std::min(kFirstProbePause * (std::int64_t{1} << std::min(attempt, 10)), kMaxProbePause);
        if (!clock.SleepFor(pause, stopping)) return false;
        continue;
      }
      if (answer->status >= 200) {
        base::LogDebug("Probing client succeeded");
        return true;
      }
    }
    return false;
  }

  // Sends a control code from a task of its own; once the loop has ended the queue is closed and
  // the send fails quietly. Codes reach the loop in the order they were sent: a stop followed at
  // once by a start must leave the poller polling, so each task sends the oldest code waiting.
  void send(int code, std::string name, std::string_view line) {
    base::LogDebug("%s", line);
    {
      std::lock_guard g(pendingMu);
      pendingCodes.push_back(code);
    }
    tasks.Start(std::move(name), [this] {
      std::lock_guard sending(sendMu);
      int next = 0;
      {
        std::lock_guard g(pendingMu);
        next = pendingCodes.front();
        pendingCodes.pop_front();
      }
      (void)controlChannel.Send(next);
    });
  }
  void startPolling() { send(kStartPolling, "League of Legends start polling", "LoL Poller start polling"); }
  void stopPolling() { send(kStopPolling, "League of Legends stop polling", "LoL Poller stop polling"); }
  void shutdown() { send(kShutdown, "League of Legends shutdown polling", "LoL Poller shutdown"); }

  void startTicker() {
    pollingTicker.reset();
    pollingTicker = std::make_unique<base::Ticker>(kPollInterval, clock);
  }

  void mainloop() {
    struct Leave {
      lolClientPoller* p;
      ~Leave() {
        p->pollingTicker.reset();
        (void)p->controlChannel.Close();
        p->mainLoops.Done();
      }
    } leave{this};
    for (;;) {
      std::optional<int> code;
      bool tick = false;
      base::Select select;
      select.Recv(controlChannel, [&](std::optional<int> c) { code = c ? *c : kShutdown; });
      if (pollingTicker) select.Recv(pollingTicker->C(), [&] { tick = true; });
      select.Run();
      if (tick) {
        handlePollTick();
        continue;
      }
      switch (*code) {
        case kStartPolling:
          startTicker();
          break;
        case kStopPolling:
          pollingTicker.reset();
          break;
        default:
          return;
      }
    }
  }

  // The answer's body and whether it says that no match runs, or the error.
  static base::Result<LeagueAnswer> readResponse(const web::HttpResponse& answer) {
    if (answer.status == 200) return LeagueAnswer{answer.body, false};
    if (answer.status == 404) return LeagueAnswer{{}, true};
    return base::Fail(base::Sprintf("League client API response code %d instead of 200", answer.status));
  }

  void handlePollTick() {
    auto answer = Get(kPollPath);
    if (!answer) {
      base::LogInfo("Error fetching live client data URL: %s", answer.error().Text());
      failed();
      return;
    }
    auto read = readResponse(*answer);
    // A body that is not JSON is no state: it counts as a failed read and is never dispatched.
    base::Result<parenth::DataPtr> data = parenth::DataPtr();
    if (read && !read->inactive) data = parenth::JsonStringToLispWithFrames(read->body);
    if (!read || !data) {
      base::LogInfo("Error reading live client data response: %s", (!read ? read.error() : data.error()).Text());
      failed();
      return;
    }
    consecutiveErrorCount = 0;
    if (read->inactive) {
      previouslyInactive = true;
      events->DeinitializeGame();
      return;
    }
    events->Dispatch(previouslyInactive ? kFirstUpdateEvent : kStateUpdateEvent, data->get());
    previouslyInactive = false;
  }

  void failed() {
    if (++consecutiveErrorCount >= kFailuresBeforeStop) stopPolling();
  }
};

LeagueClientPoller::LeagueClientPoller(PollerOptions options) : options_(std::move(options)) {}

LeagueClientPoller::~LeagueClientPoller() { Stop(); }

LeagueClientPoller::lolClientPoller* LeagueClientPoller::poller() {
  std::lock_guard g(mu_);
  if (poller_) return poller_.get();
  base::LogDebug("First time League of Legends polling instance creation...");
  PollerOptions o = options_;
  if (!o.events) o.events = DispatcherGameEvents();
  auto p = std::make_shared<lolClientPoller>(o, o.clock ? *o.clock : base::SystemClock(), stopping_.get_token());
  auto pem = base::ReadFile(o.rootCertificatePath);
  if (!pem) {
    p->clientError = base::Errorf("reading the League client root certificate %s: %w", o.rootCertificatePath, pem.error());
  } else {
    web::HttpClientOptions http;
    http.pinnedPem = *pem;
    http.verifyHost = false;
    http.timeout = kRequestTimeout;
    http.protocols = "https";
    auto client = web::HttpClient::New(std::move(http));
    if (client) {
      p->client = *client;
    } else {
      p->clientError = client.error();
    }
  }
  if (p->clientError) base::LogError("League of Legends client poller: %v", *p->clientError);
  p->mainLoops.Add(1);
  lolClientPoller* raw = p.get();
  p->tasks.Start("League of Legends main polling", [raw] { raw->mainloop(); });
  poller_ = std::move(p);
  return poller_.get();
}

void LeagueClientPoller::Start() {
  lolClientPoller* p = poller();
  if (p->probeClient()) p->startPolling();
}

void LeagueClientPoller::Stop() {
  std::shared_ptr<lolClientPoller> p;
  {
    std::lock_guard g(mu_);
    p = poller_;
  }
  if (!p) return;
  stopping_.request_stop();
  p->shutdown();
  p->mainLoops.Wait();
}

namespace {

LeagueClientPoller& LeagueProcess() {
  static auto* poller = [] {
    PollerOptions o;
    auto config = core::config::Get();
    o.rootCertificatePath = config ? core::config::LeagueClientRootCertificatePath(*config)
                                   : std::string(core::config::kDefaultLeagueClientRootCertificate);
    return new LeagueClientPoller(std::move(o));
  }();
  return *poller;
}

std::atomic<bool> leagueProcessMade{false};

}  // namespace

void Start() {
  leagueProcessMade = true;
  LeagueProcess().Start();
}

void Stop() {
  if (leagueProcessMade) LeagueProcess().Stop();
}

}  // namespace core::utils::league_of_legends
