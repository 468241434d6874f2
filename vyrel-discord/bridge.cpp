// The voice state, the burst counters with their reset tasks, and the program's start-up.
#include "vyrel-discord/bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>

#include "lib/base/atomic_file.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/strings.h"
#include "shared/singleinstance/singleinstance.h"
#include "vyrel-discord/vyrel/vyrel.h"

namespace vyrel_discord {

using nlohmann::json;

namespace {

const char* const kVoiceEvents[] = {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START",
                                    "SPEAKING_STOP"};

// A text field: absent or null reads as empty; any other type makes the data undecodable.
bool TextField(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool BoolField(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

json ChannelFrame(int value, const std::string& channel, const std::string& user) {
  return json{{"value", value}, {"frame", {{"channel", channel}, {"user", user}}}};
}

json MessageFrame(int value, const std::string& title, const std::string& message) {
  return json{{"value", value}, {"frame", {{"title", title}, {"message", message}}}};
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// On this system the hub keeps its legacy copy of coreProps.json in the user's runtime folder;
// without one, the folder of the other systems.
std::string LegacySharedFolder() {
  if (auto folder = base::RuntimeFolder()) return *folder;
  return base::path::Join("/", "Library", "Application Support", "Kelvara Drevon 3");
}

struct Bridge::voiceUser {
  std::string nick;
  std::string userId;
  bool selfMute = false;
  bool selfDeaf = false;  // Discord's deafen mutes too
  bool Muted() const { return selfMute || selfDeaf; }

  static std::optional<voiceUser> Decode(const json& data) {
    if (!data.is_object()) return std::nullopt;
    voiceUser u;
    if (!TextField(data, "nick", u.nick)) return std::nullopt;
    if (auto it = data.find("user"); it != data.end() && !it->is_null()) {
      if (!it->is_object() || !TextField(*it, "id", u.userId)) return std::nullopt;
    }
    if (auto it = data.find("voice_state"); it != data.end() && !it->is_null()) {
      if (!it->is_object() || !BoolField(*it, "self_mute", u.selfMute) || !BoolField(*it, "self_deaf", u.selfDeaf)) {
        return std::nullopt;
      }
    }
    return u;
  }
};

struct Bridge::voiceChannelUser {
  voiceUser User;
  bool Talking = false;
};

Bridge::Bridge(Ports ports, base::Duration resetDelay, base::Clock* clock)
    : ports_(std::move(ports)), resetDelay_(resetDelay), clock_(clock ? *clock : base::SystemClock()) {
  for (size_t i = 0; i < bursts_.size(); ++i) bursts_[i].name = kBurstEvents[i];
}

Bridge::~Bridge() {
  for (auto& b : bursts_) b.trigger.Close();
  for (auto& t : resetTasks_) t.Join();
}

Bridge::Burst& Bridge::burst(std::string_view name) {
  for (auto& b : bursts_) {
    if (name == b.name) return b;
  }
  return bursts_[0];
}

void Bridge::StartResetTasks() {
  for (auto& b : bursts_) {
    resetTasks_.push_back(base::StartTask(std::string("reset-") + b.name, [this, &b] { resetEvent(b); }));
  }
}

void Bridge::resetEvent(Burst& b) {
  while (b.trigger.Receive()) {
    // Five seconds after the last trigger of the burst.
    while (true) {
      auto next = b.trigger.ReceiveFor(resetDelay_, clock_);
      if (next.status == base::RecvStatus::kClosed) return;
      if (!next.ok()) break;
    }
    b.counter.exchange(0);
    ports_.sendEvent(b.name, MessageFrame(0, "", ""));
  }
}

void Bridge::sendBurst(Burst& b, const json& frame) {
  int value = b.counter.fetch_add(1) + 1;
  json data = frame;
  data["value"] = value;
  ports_.sendEvent(b.name, data);
  // Waits until the reset task has taken the trigger.
  (void)b.trigger.Send(discordrpc::Empty{});
}

void Bridge::channelEvent(const std::string& event, int value, const std::string& channel, const std::string& user) {
  ports_.sendEvent(event, ChannelFrame(value, channel, user));
}

void Bridge::post(const std::vector<Post>& posts) {
  for (const auto& p : posts) channelEvent(p.event, p.value, p.channel, p.user);
}

void Bridge::Authenticated() {
  {
    std::lock_guard lock(mu_);
    voiceMap_.clear();
    slots_ = {};
    talking_.clear();
    newestTalker_.reset();
    muteKnown_ = false;
  }
  // The user's own mute is left out: it is sent as it is, once the client has told it.
  ports_.sendEvent("NOTIFICATION", MessageFrame(0, "", ""));
  for (int n = 1; n <= 10; ++n) channelEvent(base::Sprintf("USER_TALKING_%d", n), 0, "", "");
  for (const char* e : {"USER_TALKING_ANY", "USER_TALKING_SELF", "USER_JOINED_VOICE", "USER_LEFT_VOICE",
                        "SELF_JOINED_VOICE", "SELF_LEFT_VOICE"}) {
    channelEvent(e, 0, "", "");
  }
  ports_.sendMessage("GET_VOICE_SETTINGS", json(),
                     [this](const json& data, const std::optional<base::Error>& err) { voiceSettingsCallback(data, err); });
  ports_.sendMessage("GET_SELECTED_VOICE_CHANNEL", json(),
                     [this](const json& data, const std::optional<base::Error>& err) { getSelectedChannel(data, err); });
}

// The client's own mute and deafen, in or out of a voice channel. Refused or undecodable, the
// user's entry in the channel tells instead.
void Bridge::voiceSettingsCallback(const json& data, const std::optional<base::Error>& err) {
  if (err || !data.is_object()) return;
  bool mute = false, deaf = false;
  if (!BoolField(data, "mute", mute) || !BoolField(data, "deaf", deaf)) return;
  {
    std::lock_guard lock(mu_);
    lastSelfMute_ = mute || deaf;
    muteKnown_ = true;
  }
  channelEvent("USER_MUTED_SELF", mute || deaf ? 1 : 0, "", "");
}

void Bridge::announceMuteUnlessKnown() {
  {
    std::lock_guard lock(mu_);
    if (muteKnown_) return;
    lastSelfMute_ = false;
    muteKnown_ = true;
  }
  channelEvent("USER_MUTED_SELF", 0, "", "");
}

void Bridge::getSelectedChannel(const json& data, const std::optional<base::Error>& err) {
  std::string id;
  if (err || !data.is_object() || !TextField(data, "id", id) || id.empty()) {
    // In no channel, or not told: nothing says the user is muted.
    announceMuteUnlessKnown();
    return;
  }
  ports_.sendMessage("GET_CHANNEL", json{{"channel_id", id}},
                     [this](const json& d, const std::optional<base::Error>& e) { populateVoiceChannel(d, e); });
}

void Bridge::registerVoice(const std::string& channelId) {
  json args = {{"channel_id", channelId}};
  ports_.registerHandler("VOICE_STATE_CREATE", args, [this](const json& d) { voiceStateCreateCallback(d); });
  ports_.registerHandler("VOICE_STATE_UPDATE", args, [this](const json& d) { voiceStateUpdateCallback(d); });
  ports_.registerHandler("VOICE_STATE_DELETE", args, [this](const json& d) { voiceStateDeleteCallback(d); });
  ports_.registerHandler("SPEAKING_START", args, [this](const json& d) { speakingStartCallback(d); });
  ports_.registerHandler("SPEAKING_STOP", args, [this](const json& d) { speakingStopCallback(d); });
}

void Bridge::unregisterVoice() {
  for (const char* e : kVoiceEvents) ports_.unregisterHandler(e);
}

void Bridge::upsert(const voiceUser& u) {
  auto it = voiceMap_.find(u.userId);
  if (it != voiceMap_.end()) {
    it->second->User = u;
  } else {
    voiceMap_[u.userId] = std::make_shared<voiceChannelUser>(voiceChannelUser{u, false});
  }
}

void Bridge::populateVoiceChannel(const json& data, const std::optional<base::Error>& err) {
  // Whatever this reply says, the mute goes out once it is read.
  struct AnnounceAtEnd {
    Bridge* self;
    ~AnnounceAtEnd() { self->announceMuteUnlessKnown(); }
  } announce{this};
  if (err || !data.is_object()) return;
  std::string id, name;
  if (!TextField(data, "id", id) || !TextField(data, "name", name)) return;
  std::vector<voiceUser> members;
  if (auto it = data.find("voice_states"); it != data.end() && !it->is_null()) {
    if (!it->is_array()) return;
    for (const auto& v : *it) {
      auto u = voiceUser::Decode(v);
      if (!u) return;
      members.push_back(*u);
    }
  }
  registerVoice(id);
  std::string channel, self;
  {
    std::lock_guard lock(mu_);
    for (const auto& m : members) upsert(m);
    if (auto own = voiceMap_.find(ports_.selfId()); own != voiceMap_.end()) selfName_ = own->second->User.nick;
    channelName_ = name;
    channel = channelName_;
    self = selfName_;
  }
  sendBurst(burst("SELF_JOINED_VOICE"), ChannelFrame(0, channel, self));
  std::vector<Post> posts;
  {
    std::lock_guard lock(mu_);
    posts = outputTalkingUsers();
  }
  post(posts);
}

void Bridge::voiceSelectCallback(const json& data) {
  if (!data.is_object()) return;
  std::string channelId;
  if (!TextField(data, "channel_id", channelId)) return;
  std::vector<Post> posts;
  std::string channel, self;
  {
    std::lock_guard lock(mu_);
    voiceMap_.clear();
    posts = outputTalkingUsers();
    channel = channelName_;
    self = selfName_;
  }
  post(posts);
  if (!channelId.empty()) {
    // A move to another channel: no "SELF_LEFT_VOICE".
    ports_.sendMessage("GET_CHANNEL", json{{"channel_id", channelId}},
                       [this](const json& d, const std::optional<base::Error>& e) { populateVoiceChannel(d, e); });
    return;
  }
  unregisterVoice();
  sendBurst(burst("SELF_LEFT_VOICE"), ChannelFrame(0, channel, self));
}

void Bridge::voiceStateCreateCallback(const json& data) {
  auto u = voiceUser::Decode(data);
  if (!u) return;
  std::string channel;
  bool own;
  {
    std::lock_guard lock(mu_);
    upsert(*u);
    channel = channelName_;
  }
  own = u->userId == ports_.selfId();
  if (!own) sendBurst(burst("USER_JOINED_VOICE"), ChannelFrame(0, channel, u->nick));
  std::vector<Post> posts;
  {
    std::lock_guard lock(mu_);
    posts = outputTalkingUsers();
  }
  post(posts);
}

void Bridge::voiceStateUpdateCallback(const json& data) {
  auto u = voiceUser::Decode(data);
  if (!u) return;
  std::vector<Post> posts;
  {
    std::lock_guard lock(mu_);
    upsert(*u);
    posts = outputTalkingUsers();
  }
  post(posts);
}

void Bridge::voiceStateDeleteCallback(const json& data) {
  auto u = voiceUser::Decode(data);
  if (!u) return;
  std::vector<Post> posts;
  std::string channel;
  {
    std::lock_guard lock(mu_);
    voiceMap_.erase(u->userId);
    posts = outputTalkingUsers();
    channel = channelName_;
  }
  post(posts);
  if (u->userId != ports_.selfId()) sendBurst(burst("USER_LEFT_VOICE"), ChannelFrame(0, channel, u->nick));
}

void Bridge::speakingStartCallback(const json& data) { speaking(data, true); }
void Bridge::speakingStopCallback(const json& data) { speaking(data, false); }

void Bridge::speaking(const json& data, bool talking) {
  if (!data.is_object()) return;
  std::string userId;
  if (!TextField(data, "user_id", userId)) return;
  std::vector<Post> posts;
  {
    std::lock_guard lock(mu_);
    auto it = voiceMap_.find(userId);
    if (it == voiceMap_.end()) return;
    it->second->Talking = talking;
    posts = outputTalkingUsers();
  }
  post(posts);
}

void Bridge::notificationCallback(const json& data) {
  if (!data.is_object()) return;
  std::string title, body;
  if (!TextField(data, "title", title) || !TextField(data, "body", body)) return;
  sendBurst(burst("NOTIFICATION"), MessageFrame(0, title, body));
}

std::vector<Bridge::Post> Bridge::outputTalkingUsers() {
  std::vector<Post> posts;
  std::vector<std::shared_ptr<voiceChannelUser>> sorted;
  for (const auto& [id, entry] : voiceMap_) sorted.push_back(entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return Lower(a->User.nick) < Lower(b->User.nick); });
  std::array<Slot, 10> next{};
  for (size_t n = 0; n < next.size() && n < sorted.size(); ++n) next[n] = Slot{sorted[n]->User.nick, sorted[n]->Talking};
  for (size_t n = 0; n < next.size(); ++n) {
    if (!(next[n] == slots_[n])) {
      posts.push_back({base::Sprintf("USER_TALKING_%d", n + 1), next[n].Talking ? 1 : 0, channelName_, next[n].Name});
    }
  }
  slots_ = next;

  for (const auto& e : sorted) {
    if (e->Talking && std::find(talking_.begin(), talking_.end(), e) == talking_.end()) talking_.push_back(e);
  }
  // An entry that left the channel leaves the list too, talking or not.
  std::erase_if(talking_, [&](const auto& e) {
    return !e->Talking || std::find(sorted.begin(), sorted.end(), e) == sorted.end();
  });
  std::shared_ptr<voiceChannelUser> newest = talking_.empty() ? nullptr : talking_.back();
  if (newest != newestTalker_) {
    posts.push_back({"USER_TALKING_ANY", static_cast<int>(talking_.size()), channelName_,
                     newest ? newest->User.nick : std::string()});
    newestTalker_ = newest;
  }

  if (auto own = voiceMap_.find(ports_.selfId()); own != voiceMap_.end()) {
    selfName_ = own->second->User.nick;
    if (own->second->Talking != lastSelfTalking_) {
      lastSelfTalking_ = own->second->Talking;
      posts.push_back({"USER_TALKING_SELF", lastSelfTalking_ ? 1 : 0, channelName_, selfName_});
    }
    if (!muteKnown_ || own->second->User.Muted() != lastSelfMute_) {
      lastSelfMute_ = own->second->User.Muted();
      muteKnown_ = true;
      posts.push_back({"USER_MUTED_SELF", lastSelfMute_ ? 1 : 0, channelName_, selfName_});
    }
  }
  return posts;
}

Options BuiltInOptions() {
  Options o;
  o.clientID = KV_DISCORD_APPLICATION_ID;
  o.origin = KV_DISCORD_ORIGIN;
  // No token service set: no token URL, and the bridge never asks Discord to authorise.
  if (const std::string host = KV_DISCORD_TOKEN_HOST; !host.empty()) o.tokenURL = host + "/discord/auth";
  return o;
}

namespace {

// A Discord application id: a decimal number (a snowflake, at most 20 digits). It goes into the
// hand-shake's URL, so nothing else passes.
bool ApplicationId(std::string_view id) {
  return !id.empty() && id.size() <= 20 && id.find_first_not_of("0123456789") == std::string_view::npos;
}

bool HasControlCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

base::Status ApplySettingsFile(const std::string& path, Options& options) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  const json doc = base::NlohmannParseOrDiscarded(*text);
  if (!doc.is_object()) return base::Fail(base::Sprintf("%s is not a JSON object", path));
  std::string id, origin, host;
  if (!TextField(doc, "applicationId", id) || !TextField(doc, "origin", origin) || !TextField(doc, "tokenHost", host)) {
    return base::Fail(base::Sprintf("%s: applicationId, origin and tokenHost are texts", path));
  }
  if (!id.empty() && !ApplicationId(id)) return base::Fail(base::Sprintf("%s: applicationId is not a decimal number", path));
  if (HasControlCharacter(origin)) return base::Fail(base::Sprintf("%s: origin holds a control character", path));
  if (!host.empty() && (!host.starts_with("https://") || HasControlCharacter(host) ||
                        host.find_first_of("/?#", 8) != std::string::npos)) {
    return base::Fail(base::Sprintf("%s: tokenHost is not \"https://\" and a host", path));
  }
  if (!id.empty()) options.clientID = id;
  if (!origin.empty()) options.origin = origin;
  if (!host.empty()) options.tokenURL = host + "/discord/auth";
  return {};
}

namespace {

// Every line of the program goes to its descriptor here (the log file once redirected), counted,
// so that the log keeps its bound. Safe from any task.
class Output {
 public:
  void Bound(const std::string& path, buffer_logger::TruncateRule rule) {
    bound_ = std::make_unique<buffer_logger::SizeBound>(path, rule);
  }
  void Write(int fd, std::string_view text) {
    (void)base::WriteAll(fd, text);
    if (bound_) bound_->Wrote(static_cast<int64_t>(text.size()));
  }
  // A line of the bridge's own, after the date and time.
  void Say(const std::string& line) { Write(2, base::Time::Now().Local().Format("2006/01/02 15:04:05 ") + line); }

 private:
  std::unique_ptr<buffer_logger::SizeBound> bound_;  // set before any task writes
};

// The data folder and its Logs, the user's alone; a link in their place is not followed.
base::Status MakeDataFolder(const std::string& folder) {
  const std::string logs = base::path::Join(folder, "Logs");
  if (auto made = base::MakePrivateFolders(logs); !made) return made;
  for (const std::string& p : {folder, logs}) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", p, errno));
    if (!S_ISDIR(st.st_mode)) return base::Fail(base::PathError("mkdir", p, ENOTDIR));
  }
  return {};
}

// The log, cut to the rule first as the hub cuts its own at start; false when it cannot be opened.
bool RedirectOutput(const std::string& path, buffer_logger::TruncateRule rule) {
  buffer_logger::TruncateLog(path, rule);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, base::kPrivateFileMode);
  if (fd >= 0) (void)base::KeepPrivate(fd, path);
  if (fd < 0) {
    std::printf("Could not open log file for redirecting: %s\n", base::PathError("open", path, errno).Text().c_str());
    std::fflush(stdout);
    return false;
  }
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  return true;
}

// Moves a token file an earlier version kept in the runtime folder (emptied at log-out) to the
// data folder, once: a token already there wins.
void MoveEarlierToken(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return;
  auto text = base::ReadFile(from);
  if (!text) return;
  if (base::WriteFileAtomic(to, *text, base::kPrivateFileMode)) (void)::unlink(from.c_str());
}

}  // namespace

int Run(const Options& given) {
  Options options = given;
  // The lock first, so that a second bridge's line reaches its caller's standard error: each
  // would post every Discord event once more.
  singleinstance::SingleInstance instance(options.legacyFolder);
  if (!instance.IsSingleInstance("vyrel-discord.lock")) {
    (void)base::WriteAll(2, singleinstance::DuplicateNotice("vyrel-discord", instance) + "\n");
    return 0;
  }
  Output out;
  const base::Status dataFolder = options.dataFolder.empty() ? base::Status(base::Fail("no data folder"))
                                                             : MakeDataFolder(options.dataFolder);
  if (options.redirectOutput && dataFolder) {
    const std::string log = base::path::Join(options.dataFolder, "Logs", "discord_logs.txt");
    if (RedirectOutput(log, options.logRule)) out.Bound(log, options.logRule);
  }
  if (!dataFolder) out.Say(base::Sprintf("the data folder cannot be used: %v\n", dataFolder.error()));
  const std::string tokenPath = dataFolder ? base::path::Join(options.dataFolder, "discordTokens.json") : std::string();
  if (dataFolder) MoveEarlierToken(base::path::Join(options.legacyFolder, "discordTokens.json"), tokenPath);
  if (dataFolder) {
    if (auto st = ApplySettingsFile(base::path::Join(options.dataFolder, kSettingsFile), options); !st) {
      out.Say(base::Sprintf("WARNING the settings file is not used: %s\n", base::EscapeLogText(base::strings::Excerpt(st.error().Text()))));
    }
  }
  // Nothing to show the client: a hand-shake without an id is refused, again and again.
  if (!ApplicationId(options.clientID)) {
    out.Say(options.clientID.empty() ? "INFO Discord bridge off: no Discord application id is set\n"
                                     : "INFO Discord bridge off: the Discord application id is not a decimal number\n");
    std::fflush(nullptr);
    return 0;
  }
  options.rpc.writeLine = [&out](std::string_view line) { out.Write(2, line); };

  vyrel::GameOptions gameOptions{base::path::Join(options.legacyFolder, "coreProps.json")};
  gameOptions.writeLine = [&out](int fd, std::string_view line) { out.Write(fd, line); };
  gameOptions.clock = options.rpc.clock;
  gameOptions.retryDelay = options.gameRetryDelay;
  vyrel::Game game("DISCORD", std::move(gameOptions));
  // The bridge registers no metadata, events or handlers: a first look-up only.
  game.reconnectToDrevon();

  base::Task signals;
  if (options.handleSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals = base::StartTask("signals", [set, &game](std::stop_token stop) {
      const timespec slice{0, 200'000'000};
      while (!stop.stop_requested()) {
        if (::sigtimedwait(&set, nullptr, &slice) < 0) continue;
        game.Stop();
        std::fflush(nullptr);
        std::_Exit(1);
      }
    });
  }

  std::optional<discordrpc::OAuthToken> held;
  if (auto text = tokenPath.empty() ? base::Result<std::string>(base::Fail("")) : base::ReadFile(tokenPath)) {
    if (auto token = discordrpc::UnmarshalToken(*text)) held = *token;
  }
  if (!held && options.tokenURL.empty()) {
    out.Say("DEBUG no token service is set and no token is held: Discord is not asked to authorise\n");
    std::fflush(nullptr);
    return 0;
  }

  auto conn = discordrpc::DiscordRpcConnection::Create(options.clientID, "", options.origin,
                                                       {"rpc", "rpc.notifications.read"}, options.rpc);
  conn->SetToken(held);
  conn->SetDisconnectCallback([&game] { game.Stop(); });
  conn->SetOAuthConfig(discordrpc::OAuthConfig{options.clientID, "", options.rpc.discordHost + "/api/oauth2/authorize",
                                               options.tokenURL, {"rpc", "rpc.notifications.read"},
                                               options.tokenPinnedPem});
  conn->Start();

  Ports ports;
  ports.sendMessage = [&conn](const std::string& c, const json& a, discordrpc::CommandHandler h) {
    conn->SendMessage(c, a, std::move(h));
  };
  ports.registerHandler = [&conn](const std::string& e, const json& a, discordrpc::EventHandler h) {
    conn->RegisterEventHandler(e, a, std::move(h));
  };
  ports.unregisterHandler = [&conn](const std::string& e) { conn->UnregisterEventHandler(e); };
  ports.selfId = [&conn] { return conn->User().id; };
  ports.sendEvent = [&game](const std::string& e, const json& d) { game.SendEventWithFrame(e, d); };
  Bridge bridge(ports, options.resetDelay, options.rpc.clock);

  conn->RegisterEventHandler("NOTIFICATION_CREATE", json(), [&bridge](const json& d) { bridge.notificationCallback(d); });
  conn->RegisterEventHandler("VOICE_CHANNEL_SELECT", json(), [&bridge](const json& d) { bridge.voiceSelectCallback(d); });

  bridge.StartResetTasks();
  base::Clock& clock = options.rpc.clock ? *options.rpc.clock : base::SystemClock();
  std::stop_source done;
  base::Task heartbeat = base::StartTask("heartbeat", [&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto got = conn->Authenticated.Receive(stop);
      if (!got) return;
      if (!clock.SleepFor(options.heartbeatDelay, stop)) return;
      if (conn->Connected()) game.Heartbeat();
    }
  });
  std::atomic<int> status{0};
  base::Task refusal = base::StartTask("refusal", [&](std::stop_token stop) {
    if (!conn->Rejected.Receive(stop)) return;
    game.Stop();
    status = 40;
    done.request_stop();
  });
  // The held token was refused and no token service can make another.
  base::Task noTokenService = base::StartTask("no-token-service", [&](std::stop_token stop) {
    if (!conn->NoTokenService.Receive(stop)) return;
    out.Say("DEBUG no token service is set: Discord is not asked to authorise\n");
    game.Stop();
    done.request_stop();
  });

  // The authentication loop.
  while (!done.stop_requested()) {
    auto got = conn->Reconnect.Receive(done.get_token());
    if (!got) break;
    if (auto token = conn->Token(); token && !tokenPath.empty()) {
      (void)base::WriteFileAtomic(tokenPath, discordrpc::MarshalToken(*token), base::kPrivateFileMode);
    }
    bridge.Authenticated();
  }
  heartbeat.RequestStop();
  heartbeat.Join();
  refusal.RequestStop();
  refusal.Join();
  noTokenService.RequestStop();
  noTokenService.Join();
  std::fflush(nullptr);
  return status.load();
}

}  // namespace vyrel_discord
