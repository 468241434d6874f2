// A game's own zone through the real public API into the real core: handler text defines a
// custom zone, and the game's next event lights exactly that zone's keys, read back with
// get-custom-zones and written by the installation's global lighting helper.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace custom_zones_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;

// Z, X and C: keys no shipped zone lights.
const std::vector<int> kZoneKeys = {0x1d, 0x1b, 0x06};

constexpr const char* kHandlers = R"((add-custom-zone '(e2e-zone: 29 27 6))
(handler "SHOW-ZONE"
  (lambda (data)
    (let ((keys (cdr (assoc "e2e-zone" (get-custom-zones)))))
      (for-each (lambda (pid)
                  (when (vyrel-device-has-type? pid "keyboard")
                    (vyrel-show-on-keys pid keys (list 0 (value: data) 0))))
                (unhandled-device-ids LightingType))))))";

TEST(E2eCustomZones, HandlerTextLightsTheKeysOfItsOwnZone) {
  auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_" + std::to_string(::getpid()) + "_custom_zones"));
  ASSERT_TRUE(suite) << suite.error().Text();
  auto started = (*suite)->StartHub();
  ASSERT_TRUE(started) << started.error().Text();
  std::string address;
  ASSERT_TRUE(WaitFor([&] {
    address = (*suite)->PublicAddress();
    return !address.empty();
  }));
  auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
  ASSERT_TRUE(client) << client.error().Text();
  auto post = [&](const std::string& route, const std::string& body) {
    return (*client)->Post("http://" + address + route, body, {{"Content-Type", "application/json"}});
  };
  auto reports = [&](const std::string& hex) {
    int n = 0;
    for (const auto& l : e2e::ReadTrace((*suite)->trace())) n += l.device == "keyboard" && l.kind == "output" && l.hex == hex;
    return n;
  };
  const std::string green = e2e::KeyColors(0, 200, 0, kZoneKeys);
  // Until the core reports ready the hub forwards nothing: load the handlers again until the
  // event lights the zone.
  std::string answers;  // the last answers, for a failure
  const bool lit = WaitFor([&] {
    auto loaded = post("/load_parenth_handlers", nlohmann::json{{"game", "ZONES"}, {"parenth", kHandlers}}.dump());
    answers = loaded ? std::to_string(loaded->status) + " " + loaded->body : loaded.error().Text();
    if (!loaded || loaded->status != 200) return false;
    auto posted = post("/game_event", R"({"game":"ZONES","event":"SHOW-ZONE","data":{"value":200}})");
    answers += posted ? "; " + std::to_string(posted->status) + " " + posted->body : "; " + posted.error().Text();
    if (!posted || posted->status != 200) return false;
    return WaitFor([&] { return reports(green) > 0; }, 2s);
  }, 90s);
  if (!lit) {
    const std::string hubLog = Read((*suite)->home() / "Logs" / "tova-errorlog.txt");
    FAIL() << answers << "\nhandler log:\n" << Read((*suite)->home() / "Logs" / "parenth-log.txt") << "\nhub log:\n"
           << hubLog.substr(hubLog.size() > 6000 ? hubLog.size() - 6000 : 0);
  }
  // The next event shows its own value on the same keys.
  const std::string dim = e2e::KeyColors(0, 40, 0, kZoneKeys);
  auto posted = post("/game_event", R"({"game":"ZONES","event":"SHOW-ZONE","data":{"value":40}})");
  ASSERT_TRUE(posted) << posted.error().Text();
  EXPECT_EQ(posted->status, 200) << posted->body;
  EXPECT_TRUE(WaitFor([&] { return reports(dim) > 0; }, 20s)) << Read((*suite)->trace());
  (*suite)->KillAll();
}

}  // namespace custom_zones_test
