// The Discord bridge: follows the user's voice channel and Discord notifications through the
// RPC connection and turns them into game events of "DISCORD".
//
// The Discord callbacks run one at a time on the connection's reading task; the main task
// empties the voice state after each authentication. One lock guards the voice state; it is
// never held while an event is posted.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "shared/buffer_logger/buffer_logger.h"
#include "vyrel-discord/discordrpc/discordrpc.h"

namespace vyrel_discord {

// The legacy shared folder where the hub keeps its copy of coreProps.json: on this system the
// user's runtime folder, where the bridge's lock lives too.
std::string LegacySharedFolder();

// What the bridge uses of the RPC connection and of the game.
struct Ports {
  std::function<void(const std::string& command, const nlohmann::json& args, discordrpc::CommandHandler)> sendMessage;
  std::function<void(const std::string& event, const nlohmann::json& args, discordrpc::EventHandler)> registerHandler;
  std::function<void(const std::string& event)> unregisterHandler;
  std::function<std::string()> selfId;  // the authenticated user's id
  // Posts {"value", "frame"} as the event's data.
  std::function<void(const std::string& event, const nlohmann::json& data)> sendEvent;
};

class Bridge {
 public:
  static constexpr std::array<const char*, 5> kBurstEvents = {"NOTIFICATION", "USER_JOINED_VOICE", "USER_LEFT_VOICE",
                                                              "SELF_JOINED_VOICE", "SELF_LEFT_VOICE"};

  Bridge(Ports ports, base::Duration resetDelay = std::chrono::seconds(5), base::Clock* clock = nullptr);
  ~Bridge();  // ends the reset tasks

  // The five reset tasks, in the order of kBurstEvents.
  void StartResetTasks();
  // Steps 2 to 4 after an authentication: a fresh voice state, the zero events, the user's
  // voice settings and channel asked for. The user's own mute is sent once it is known (the
  // client's voice settings, else the user's entry in the channel, else 0): a reconnection while
  // muted says 1, never a 0 first.
  void Authenticated();

  void notificationCallback(const nlohmann::json& data);
  void voiceSelectCallback(const nlohmann::json& data);
  void voiceSettingsCallback(const nlohmann::json& data, const std::optional<base::Error>& err);
  void getSelectedChannel(const nlohmann::json& data, const std::optional<base::Error>& err);
  void populateVoiceChannel(const nlohmann::json& data, const std::optional<base::Error>& err);
  void voiceStateCreateCallback(const nlohmann::json& data);
  void voiceStateUpdateCallback(const nlohmann::json& data);
  void voiceStateDeleteCallback(const nlohmann::json& data);
  void speakingStartCallback(const nlohmann::json& data);
  void speakingStopCallback(const nlohmann::json& data);

 private:
  struct voiceUser;
  struct voiceChannelUser;
  struct Slot {
    std::string Name;
    bool Talking = false;
    bool operator==(const Slot&) const = default;
  };
  struct Burst {
    const char* name;
    std::atomic<int32_t> counter{0};
    base::Channel<discordrpc::Empty> trigger{0};
  };
  struct Post {
    std::string event;
    int value;
    std::string channel, user;
  };

  Burst& burst(std::string_view name);
  void sendBurst(Burst& b, const nlohmann::json& frame);
  void resetEvent(Burst& b);
  void registerVoice(const std::string& channelId);
  void unregisterVoice();
  // With mu_ held: the update after a change of the voice map; the posts it makes.
  std::vector<Post> outputTalkingUsers();
  void upsert(const voiceUser& u);
  void speaking(const nlohmann::json& data, bool talking);
  void post(const std::vector<Post>& posts);
  void channelEvent(const std::string& event, int value, const std::string& channel, const std::string& user);
  // "USER_MUTED_SELF" once after an authentication while nothing told the mute yet.
  void announceMuteUnlessKnown();

  Ports ports_;
  base::Duration resetDelay_;
  base::Clock& clock_;
  std::array<Burst, 5> bursts_;
  std::vector<base::Task> resetTasks_;

  std::mutex mu_;  // guards the voice state below
  std::map<std::string, std::shared_ptr<voiceChannelUser>> voiceMap_;
  std::array<Slot, 10> slots_{};
  std::vector<std::shared_ptr<voiceChannelUser>> talking_;
  std::shared_ptr<voiceChannelUser> newestTalker_;
  std::string channelName_, selfName_;
  bool lastSelfTalking_ = false, lastSelfMute_ = false;
  // "USER_MUTED_SELF" was sent since the last authentication (before the first, the flag above
  // stands as sent).
  bool muteKnown_ = true;
  bool voiceRegistered_ = false;
};

// Files: coreProps.json (the hub's) and the lock "vyrel-discord.lock" in the runtime folder;
// discordTokens.json (0600), Logs/discord_logs.txt (0600, kept within the hub's bound: cut to
// its last 15 MiB past 20 MiB, at start and while it is written) and the user's own
// discordSettings.json in the user's data folder, the one the hub uses without -dataPath. A token
// an earlier version left in the runtime folder is moved over once, when the data folder has
// none.
//
// discordSettings.json replaces the built-in settings, each by a key holding a non-empty text:
// "applicationId" (the Discord application id, a decimal number), "origin" (the Origin of the
// hand-shake) and "tokenHost" (the token-exchange service, "https://" and a host).
inline constexpr const char* kSettingsFile = "discordSettings.json";

struct Options {
  std::string legacyFolder = LegacySharedFolder();
  std::string dataFolder = base::SuiteDataFolder();
  std::string clientID;
  std::string origin;
  std::string tokenURL;
  std::optional<std::string> tokenPinnedPem{};
  discordrpc::ConnectionOptions rpc{};
  base::Duration resetDelay = std::chrono::seconds(5);
  base::Duration heartbeatDelay = std::chrono::seconds(10);
  // How long events the hub did not take wait before they are posted again.
  base::Duration gameRetryDelay = std::chrono::seconds(1);
  // Send the standard output and error to Logs/discord_logs.txt; tests keep their own.
  bool redirectOutput = true;
  buffer_logger::TruncateRule logRule = buffer_logger::kHubRule;
  // End the process with 1 on SIGINT or SIGTERM; tests run without.
  bool handleSignals = true;
};

// The built-in settings.
Options BuiltInOptions();

// Replaces what `options` names by the keys of the settings file at `path`; a missing file
// changes nothing. Error: the file is there but cannot be used (it then changes nothing).
base::Status ApplySettingsFile(const std::string& path, Options& options);

// Runs the bridge until it is refused (40) or signalled (the process ends with 1). Ends with 0
// at once when another bridge holds the lock, without an application id ("Discord bridge off:
// no Discord application id is set", nothing dialled), and where "AUTHORIZE" would have to be
// sent with no token service set (its code could never become a token).
int Run(const Options& options);

}  // namespace vyrel_discord
