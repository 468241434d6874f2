// Text on a device screen through the real public API into the real core: a game's handler code
// draws the event's text and a progress bar with the core's screen built-ins and shows it on the
// demo's simulated 128 by 40 screen through the game-integration library. The screen's report
// must hold exactly the bytes the same drawing gives here, with the installed font.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/screen_drawing.h"
#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace screen_text_test {

using e2e::Read;
using e2e::WaitFor;

constexpr const char* kScreenProductId = "1263972355";
// Two text lines' slots on the screen: the event's text on the first, its value as a bar on the
// second, packed in the screen's column layout.
constexpr const char* kDraw =
    "(lambda (text value)"
    " (convert-to-column-packed-byte-format"
    "  (get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data"
    "   (multiline-text-to-rgba-image-data (list {text: text} {progress-bar: #t}) 128 40 0 2 (list value)))"
    "  128 40))";

std::string Hex(const std::vector<int>& bytes) {
  std::string hex;
  for (int b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

class ScreenText : public e2e::ClientRoadTest {
 protected:
  ScreenText() : ClientRoadTest("e2e_screen_text") {}

  void SetUp() override {
    ClientRoadTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] {
      std::map<std::string, std::string> props;
      if (!base::JsonUnmarshal(Read(suite_->home() / "coreProps.json"), props)) return false;
      address_ = props["address"];
      return !address_.empty();
    }));
    auto client = web::HttpClient::New({.timeout = 20 * base::kSecond});
    ASSERT_TRUE(client) << client.error().Text();
    game_ = *client;
  }

  base::Result<web::HttpResponse> Post(const std::string& route, const std::string& body) {
    return game_->Post("http://" + address_ + route, body, {{"Content-Type", "application/json"}});
  }
  // Plugs the simulated screen in: the back end watches its file, replaced whole.
  void PlugScreen() {
    const fs::path file = suite_->home() / "sim" / "devices.json";
    auto devices = nlohmann::json::parse(Read(file));
    for (auto& entry : devices["devices"]) {
      if (entry["id"] == "screen") entry["connected"] = true;
    }
    const fs::path edited = file.string() + ".new";
    std::ofstream(edited) << devices.dump(2);
    fs::rename(edited, file);
  }
  std::vector<std::string> ScreenReports() const {
    std::vector<std::string> out;
    for (const auto& l : e2e::ReadTrace(suite_->trace())) {
      if (l.device == "screen" && l.kind == "output") out.push_back(l.hex);
    }
    return out;
  }

  std::shared_ptr<web::HttpClient> game_;
  std::string address_;
};

// The same drawing in this process, with the installed core's fonts.
std::vector<int> Drawn(const fs::path& coreFolder, const std::string& text, int value) {
  return e2e::DrawnScreenBytes(coreFolder,
                               "(" + std::string(kDraw) + " " + nlohmann::json(text).dump() + " " + std::to_string(value) + ")");
}

TEST_F(ScreenText, AHandlersTextReachesTheScreenAsDrawn) {
  const fs::path coreFolder = suite_->coreProgram().parent_path();
  ASSERT_TRUE(fs::exists(coreFolder / "fonts" / "unifont_all-15.1.04.hex.gz")) << coreFolder;
  const std::vector<int> want = Drawn(coreFolder, "Hello", 50);
  // A whole screen, with the text's and the bar's pixels lit, and another text draws otherwise.
  ASSERT_EQ(want.size(), 640u);
  int lit = 0;
  for (int b : want) lit += b != 0;
  EXPECT_GT(lit, 64);
  EXPECT_NE(Drawn(coreFolder, "World", 50), want);

  PlugScreen();
  const std::string handler = std::string("(handler \"SHOW\" (lambda (data) (vyrel-write-screen ") + kScreenProductId +
                              " (" + kDraw + " (get-slot-or-nil data text:) (get-slot-or-nil data value:)))))";
  const std::string load = nlohmann::json{{"game", "SCREENED"}, {"parenth", handler}}.dump();
  const std::string event = R"({"game":"SCREENED","event":"SHOW","data":{"text":"Hello","value":50}})";
  // Until the core reports ready and the screen is connected, load and post again.
  ASSERT_TRUE(WaitFor([&] {
    auto loaded = Post("/load_parenth_handlers", load);
    if (!loaded || loaded->status != 200) return false;
    auto posted = Post("/game_event", event);
    if (!posted || posted->status != 200) return false;
    return WaitFor([&] { return !ScreenReports().empty(); }, 1s);
  }, 60s)) << Read(suite_->home() / "Logs" / "parenth-log.txt");
  for (const std::string& hex : ScreenReports()) EXPECT_EQ(hex, "0040" + Hex(want));
}

}  // namespace screen_text_test
