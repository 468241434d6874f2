// The settings-page, analytics and Spotify routes and their handlers.
#include "core/frontend/settings_routes/settings_routes.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/config/config.h"
#include "core/db/device_tables.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/cloud_setting/cloud_setting.h"
#include "core/models/cloud_sync_info/cloud_sync_info.h"
#include "core/models/color_sequence/color_sequence.h"
#include "core/models/feature_splash_info/feature_splash_info.h"
#include "core/utils/spotify_auth_status/spotify_auth_status.h"
#include "lib/base/log.h"

namespace core::frontend::settings_routes {

base::JsonFields AnalyticsTrackRequest::JsonDecl() {
  using T = AnalyticsTrackRequest;
  return {"AnalyticsTrackRequest", {base::JsonField<&T::Event>("Event"), base::JsonField<&T::Properties>("Properties")}};
}

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;

struct ApplicationSetting {
  std::string Key;
  std::string Value;
  static base::JsonFields JsonDecl() {
    return {"ApplicationSetting",
            {base::JsonField<&ApplicationSetting::Key>("key"), base::JsonField<&ApplicationSetting::Value>("value")}};
  }
};

struct SpotifyAuthenticationStatus {
  bool Authenticated = false;
  static base::JsonFields JsonDecl() {
    return {"SpotifyAuthenticationStatus", {base::JsonField<&SpotifyAuthenticationStatus::Authenticated>("authenticated")}};
  }
};

// The account page addresses: nothing in the core sets them, so the client gets empty texts.
const std::map<std::string, std::string>& accountUrls() {
  static const std::map<std::string, std::string> urls = {{"signUp", ""}, {"resetPassword", ""}, {"myAccount", ""}};
  return urls;
}

void registerNoticesAndSequences(web::Server& server) {
  server.addRoute("/featureSplashInfos", "GET", comm::noParamsHandler([] {
                    return keyed("feature_splash_info", models::feature_splash_info::GetFeatureSplashInfos());
                  }));
  server.addRoute("/featureSplashInfo", "POST",
                  comm::domainHandler<domains::FeatureSplashInfo>([](domains::FeatureSplashInfo& body) -> comm::Outcome {
                    return {"", {}, errorOf(db::UpdateFeatureSplashInfo(body.Feature, body.Shown, body.Version))};
                  }));
  server.addRoute("/color_sequences", "GET", comm::noParamsHandler([] {
                    return keyed("sequences", models::color_sequence::GetAllColorSequences());
                  }));
  server.addRoute("/breathe_sequences", "GET", comm::noParamsHandler([] {
                    return keyed("sequences", models::color_sequence::GetAllBreatheSequences());
                  }));
}

void registerSettings(web::Server& server, std::shared_ptr<const Services> s) {
  // Only the saved settings are listed or set here; the secrets the core holds (the hub token,
  // the core API key, the device-file pass phrase) are never saved settings.
  server.addRoute("/application_setting", "GET", comm::noParamsHandler([s]() -> comm::Outcome {
                    std::map<std::string, nlohmann::json> values;
                    for (const auto& [key, value] : config::GetAppSettingValues(s->Config.get())) {
                      values[key] = std::visit([](const auto& v) { return nlohmann::json(v); }, value);
                    }
                    return {"application_settings", values, {}};
                  }));
  server.addRoute("/application_setting", "POST",
                  comm::domainHandler<ApplicationSetting>([s](ApplicationSetting& body) -> comm::Outcome {
                    auto setter = config::GetAppSettingStringSetterByKey(body.Key, s->Config.get());
                    if (!setter) return {"", {}, setter.error()};
                    return {"", {}, errorOf((*setter)->SetValueFromString(body.Value))};
                  }));
  // The cloud routes answer for user 0 when the user cannot be read.
  auto userId = [s]() -> std::int64_t {
    auto user = s->CurrentUser ? s->CurrentUser() : base::Result<models::user::User>(base::Fail("no user service"));
    return user ? user->Id : 0;
  };
  server.addRoute("/cloud_settings", "GET", comm::noParamsHandler([userId]() -> comm::Outcome {
                    auto [settings, st] = models::cloud_setting::GetCloudSettings(userId());
                    return {"cloud_settings", settings, errorOf(st)};
                  }));
  server.addRoute("/cloud_settings", "POST",
                  comm::domainHandler<models::cloud_setting::CloudSetting>(
                      [userId](models::cloud_setting::CloudSetting& body) -> comm::Outcome {
                        return {"", {}, errorOf(models::cloud_setting::SaveCloudSetting(userId(), body))};
                      }));
  server.addRoute("/cloudSyncInfo", "GET", comm::noParamsHandler([s, userId]() -> comm::Outcome {
                    // A user without a row gets the empty record.
                    auto found = s->CloudSyncInfo->FindSyncInfoByUserId(userId());
                    return {"cloud_sync_info", found.info, errorOf(found.status)};
                  }));
  server.addRoute("/resetAndRegisterUrls", "GET",
                  comm::noParamsHandler([]() -> comm::Outcome { return {"urls", accountUrls(), {}}; }));
  server.addRoute("/isHpHost", "GET", comm::noParamsHandler([]() -> comm::Outcome { return {"is_hp_host", false, {}}; }));
}

void registerAnalyticsAndSpotify(web::Server& server, std::shared_ptr<const Services> s) {
  server.addRoute("/analytics/track", "POST",
                  comm::domainHandler<AnalyticsTrackRequest>([s](AnalyticsTrackRequest& body) -> comm::Outcome {
                    if (!s->Track) return {"", {}, base::Error("drevon analytics not initialized")};
                    return {"", {}, errorOf(s->Track(utils::analytics::Event{body.Event, "", body.Properties}))};
                  }));
  server.addRoute("/spotify_auth_status", "POST",
                  comm::domainHandler<SpotifyAuthenticationStatus>([s](SpotifyAuthenticationStatus& body) -> comm::Outcome {
                    utils::spotify_auth_status::SetSpotifyAuthStatus(body.Authenticated);
                    auto outgoing = s->Outgoing ? s->Outgoing : std::make_shared<outgoing::OutgoingModel>();
                    if (auto st = outgoing->SpotifyAuthStatus(body.Authenticated); !st) {
                      base::LogError("Error pushing the Spotify status: %v", st.error());
                    }
                    return {};
                  }));
  server.addRoute("/spotify_auth_status", "GET", comm::noParamsHandler([]() -> comm::Outcome {
                    return {"authenticated", utils::spotify_auth_status::SpotifyAuthStatus(), {}};
                  }));
  server.addRoute("/spotify_auth_status", "DELETE", comm::noParamsHandler([s]() -> comm::Outcome {
                    // This platform keeps no token file.
                    return {"", {}, errorOf(utils::spotify_auth_status::DeleteSpotifyToken(s->Outgoing))};
                  }));
}

}  // namespace

Services ProcessServices(std::function<base::Status(const utils::analytics::Event&)> track) {
  Services s;
  s.CurrentUser = []() -> base::Result<models::user::User> {
    auto users = models::user::Service();
    if (!users) return base::Fail("no user service");
    return users->GetCurrent();
  };
  s.CloudSyncInfo = std::make_shared<models::cloud_sync_info::CloudSyncInfoModel>();
  s.Track = std::move(track);
  return s;
}

void RegisterRoutes(web::Server& server, Services services) {
  auto s = std::make_shared<const Services>(std::move(services));
  registerNoticesAndSequences(server);
  registerSettings(server, s);
  registerAnalyticsAndSpotify(server, s);
}

}  // namespace core::frontend::settings_routes
