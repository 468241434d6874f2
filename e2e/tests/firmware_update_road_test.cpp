// A firmware update of the demo keyboard through the running suite, as the desktop client starts
// it: the test makes a firmware image of version 1.1.0 and lays it out in the installed core's
// firmware folder, and scripts what the image brings up, a keyboard that answers 1.1.0 where the
// demo's answers 1.0.0. PUT /device/1/firmware with the core API key the hub handed the stand-in
// client makes the real core send the keyboard into its bootloader twin, which the device library
// flashes block by block; the progress pushes reach the client's push socket on the core, the
// bootloader takes exactly the image, and the keyboard comes back reporting the new version.
// A core killed during the demo mouse's update leaves the mouse in its bootloader: the next core
// the hub starts takes the bootloader for the mouse, and the same route flashes it and brings it
// back.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"

namespace firmware_update_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kKeyboardPid[] = "1263972353";  // vendor 0x4B56, product 0xB001
// What the demo keyboard's bootloader twin reports: blocks of 256 bytes, an image of 2048 bytes,
// flashed from address 0x1000.
constexpr std::size_t kImageSize = 2048, kBlock = 256, kStart = 0x1000;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class FirmwareUpdateRoad : public e2e::ClientRoadTest {
 protected:
  FirmwareUpdateRoad() : ClientRoadTest("e2e_firmware_update") {}

  void BeforeHubStarts() override {
    // The image: a header naming it, then bytes that differ from block to block, so that a block
    // flashed twice or out of order shows in the bootloader's trace.
    image_ = "KVDK firmware 1.1.0\n";
    for (std::size_t i = image_.size(); i < kImageSize; ++i) image_ += static_cast<char>((i * 7 + i / kBlock) & 0xFF);
    const fs::path folder = suite_->home() / "apps" / "drevon" / "install" / "firmware" / kKeyboardPid;
    fs::create_directories(folder);
    std::ofstream(folder / "version.json") << R"({"firmware_version": "1.1.0"})";
    std::ofstream(folder / "firmware-1.1.0.bin", std::ios::binary) << image_;

    // What the image brings up: the keyboard as the demo has it, but answering its version query
    // (command 0x26) with 1.1.0; the bootloader starts it in place of the demo's keyboard. Both
    // sit at one USB location, as one keyboard does before and after its update.
    const fs::path file = suite_->home() / "sim" / "devices.json";
    auto doc = nlohmann::json::parse(e2e::Read(file));
    nlohmann::json flashed;
    for (auto& d : doc["devices"]) {
      if (d["id"] == "keyboard") {
        d["locationId"] = 0x00B00100;
        flashed = d;
      }
    }
    ASSERT_TRUE(flashed.is_object()) << "the demo has no keyboard";
    flashed["id"] = "keyboard-1.1.0";
    flashed["connected"] = false;
    bool answers = false;
    for (auto& rule : flashed["script"]) {
      if (rule.value("match", "") == "00 26") {
        rule["reply"] = "00 26 01 01 00";
        answers = true;
      }
    }
    ASSERT_TRUE(answers) << "the demo keyboard answers no version query";
    bool restarts = false;
    for (auto& d : doc["devices"]) {
      if (d["id"] != "keyboard-bootloader") continue;
      for (auto& rule : d["script"]) {
        if (rule.value("match", "") != "00 01") continue;
        rule["plug"] = {"keyboard-1.1.0", "keyboard-input"};
        restarts = true;
      }
    }
    ASSERT_TRUE(restarts) << "the demo keyboard has no bootloader that starts it";
    doc["devices"].push_back(flashed);
    std::ofstream(file.string() + ".new") << doc.dump(2);
    fs::rename(file.string() + ".new", file);
  }

  std::string Keyboard(const std::string& column) const {
    return suite_->CoreText("select cast(" + column + " as text) from physical_devices where product_id = " +
                            kKeyboardPid);
  }

  std::string image_;
};

TEST_F(FirmwareUpdateRoad, TheKeyboardIsFlashedWithTheImageAndComesBackOnItsNewVersion) {
  // The keyboard connects on 1.0.0, which its description file drives; the folder's 1.1.0 is newer.
  ASSERT_TRUE(e2e::WaitFor([&] { return Keyboard("firmware_version") == "1.0.0"; })) << Keyboard("firmware_version");
  EXPECT_EQ(Keyboard("fw_incompatible"), "0");
  ASSERT_TRUE(e2e::WaitFor([&] { return Keyboard("fw_update_required") == "1"; })) << Keyboard("fw_update_required");
  // Retried while the core is not listening yet.
  base::Result<std::unique_ptr<e2e::ClientSock>> sock = base::Fail("not tried");
  e2e::WaitFor([&] { return (sock = OpenCoreSock()).has_value(); });
  ASSERT_TRUE(sock) << sock.error().Text();

  auto put = CoreCall("PUT", "/device/1/firmware");
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->body, "{}");

  // Started, one push per block, finished.
  std::vector<nlohmann::json> pushes;
  for (;;) {
    auto push = (*sock)->WaitForEvent("firmwareUpdateProgress", 120s);
    ASSERT_TRUE(push) << push.error().Text() << "\n" << nlohmann::json(pushes).dump();
    pushes.push_back(*push);
    const std::string status = push->value("status", "");
    if (status != "started" && status != "progress") break;
  }
  nlohmann::json want = nlohmann::json::array({{{"progress", 0}, {"status", "started"}}});
  for (std::size_t sent = kBlock; sent <= kImageSize; sent += kBlock) {
    want.push_back({{"progress", sent * 100 / kImageSize}, {"status", "progress"}});
  }
  want.push_back({{"progress", 0}, {"status", "finished"}});
  EXPECT_EQ(nlohmann::json(pushes), want);

  // The keyboard went into its bootloader, which took exactly the image, block after block from
  // its start address, and was then told to start it.
  std::string written, enter, run;
  std::vector<std::string> addresses;
  for (const auto& line : e2e::ReadTrace(suite_->trace())) {
    if (line.device == "keyboard" && line.kind == "output" && line.hex.starts_with("0002")) enter = line.hex.substr(0, 8);
    if (line.device != "keyboard-bootloader") continue;
    if (line.kind == "feature" && line.hex.starts_with("002500")) written += line.hex.substr(6, 2 * kBlock);
    if (line.kind == "output" && line.hex.starts_with("0024")) addresses.push_back(line.hex.substr(4, 6));
    if (line.kind == "output" && line.hex.starts_with("0001")) run = line.hex.substr(0, 4);
  }
  EXPECT_EQ(enter, "00020010");
  EXPECT_EQ(written, Hex(image_));
  std::vector<std::string> wantAddresses;
  for (std::size_t a = kStart; a < kStart + kImageSize; a += kBlock) {
    wantAddresses.push_back(Hex(std::string{'\0', static_cast<char>(a & 0xFF), static_cast<char>(a >> 8)}));
  }
  EXPECT_EQ(addresses, wantAddresses);
  EXPECT_EQ(run, "0001");

  // Back from its bootloader, the keyboard reports the new version: to the core's records, which
  // no longer ask for an update, and to the client calling its version function.
  EXPECT_TRUE(e2e::WaitFor([&] { return Keyboard("firmware_version") == "1.1.0"; })) << Keyboard("firmware_version");
  EXPECT_TRUE(e2e::WaitFor([&] { return Keyboard("fw_update_required") == "0" && Keyboard("fw_update_in_progress") == "0"; }))
      << Keyboard("fw_update_required") << " " << Keyboard("fw_update_in_progress");
  EXPECT_EQ(Keyboard("fw_incompatible"), "0");
  // Answered "{}" until the record is marked connected again, which comes after the version.
  auto version = CoreCall("POST", "/device/1/function/get_fw_version", "[]", [](const web::HttpResponse& a) {
    return a.status == 200 && a.body.find("function_data") != std::string::npos;
  });
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(version->body, R"({"function_data": "1.1.0"})");
}

// The demo mouse (the installation's firmware folder holds its 1.1.0, 1024 bytes in four blocks
// from address 0x0800) whose bootloader stays silent once asked for the second block, so that the
// test kills the core while the update is under way, after the first block.
constexpr char kMousePid[] = "1263972354";

class MouseLeftInItsBootloader : public e2e::ClientRoadTest {
 protected:
  MouseLeftInItsBootloader() : ClientRoadTest("e2e_firmware_bootloader") {}

  void BeforeHubStarts() override {
    EditDevices([](nlohmann::json& d) {
      if (d["id"] != "mouse-bootloader") return;
      d["script"].insert(d["script"].begin(), nlohmann::json::object({{"on", "output"}, {"match", "00 24 00 00 09"}}));
    });
  }

  // The simulated devices' file, each device passed to `edit`, written whole.
  void EditDevices(const std::function<void(nlohmann::json&)>& edit) {
    const fs::path file = suite_->home() / "sim" / "devices.json";
    auto doc = nlohmann::json::parse(e2e::Read(file));
    for (auto& d : doc["devices"]) edit(d);
    std::ofstream(file.string() + ".new") << doc.dump(2);
    fs::rename(file.string() + ".new", file);
  }

  std::string Mouse(const std::string& column) const {
    return suite_->CoreText("select cast(" + column + " as text) from physical_devices where product_id = " + kMousePid);
  }
  // The product the core's record of the mouse is connected through (0: none), and its id.
  std::string MouseConnectedAs() const {
    return suite_->CoreText("select cast(connected_product_id as text) from devices where product_id = " +
                            std::string(kMousePid));
  }
  std::string MouseRecord() const {
    return suite_->CoreText("select cast(id as text) from devices where product_id = " + std::string(kMousePid));
  }

  // The bootloader's block addresses and the data it took, from trace line `from` on.
  std::pair<std::vector<std::string>, std::string> Flashed(size_t from) const {
    std::vector<std::string> addresses;
    std::string written;
    const auto trace = e2e::ReadTrace(suite_->trace());
    for (size_t i = from; i < trace.size(); ++i) {
      const auto& line = trace[i];
      if (line.device != "mouse-bootloader") continue;
      if (line.kind == "output" && line.hex.starts_with("0024")) addresses.push_back(line.hex.substr(4, 6));
      if (line.kind == "feature" && line.hex.starts_with("002500")) written += line.hex.substr(6, 2 * 256);
    }
    return {addresses, written};
  }
};

TEST_F(MouseLeftInItsBootloader, TheNextCoresUpdateBringsItBack) {
  ASSERT_TRUE(e2e::WaitFor([&] { return Mouse("fw_update_required") == "1" && MouseConnectedAs() == kMousePid; }, 90s))
      << Mouse("fw_update_required") << " " << MouseConnectedAs();
  const std::string record = MouseRecord();
  ASSERT_FALSE(record.empty());
  std::vector<int> cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
  ASSERT_EQ(cores.size(), 1u);

  auto put = CoreCall("PUT", "/device/" + record + "/firmware");
  ASSERT_TRUE(put) << put.error().Text();
  ASSERT_EQ(put->status, 200) << put->body;
  // The first block went through; the core waits for the bootloader's answer to the second.
  ASSERT_TRUE(e2e::WaitFor([&] { return Flashed(0).first.size() >= 2; }, 60s)) << Flashed(0).first.size();
  const auto first = Flashed(0).first;
  ASSERT_EQ(std::vector<std::string>(first.begin(), first.begin() + 2), (std::vector<std::string>{"000008", "000009"}));
  ASSERT_EQ(::kill(cores[0], SIGKILL), 0);

  // The mouse stays in its bootloader, as a real one does when its host goes away; it answers
  // every block now.
  const size_t before = e2e::ReadTrace(suite_->trace()).size();
  EditDevices([](nlohmann::json& d) {
    const std::string id = d["id"];
    if (id == "mouse" || id == "mouse-input") d["connected"] = false;
    if (id != "mouse-bootloader") return;
    d["connected"] = true;
    d["script"].erase(d["script"].begin());
  });
  ASSERT_NE(NextCore(cores[0]), 0) << "the hub did not start the core again";

  // The next core takes the bootloader for the mouse, whose update is still required.
  ASSERT_TRUE(e2e::WaitFor([&] { return MouseConnectedAs() == kMousePid && Mouse("bootloader_mode") == "1"; }, 90s))
      << MouseConnectedAs() << " " << Mouse("bootloader_mode");
  EXPECT_EQ(Mouse("fw_update_required"), "1");
  EXPECT_EQ(Mouse("fw_update_in_progress"), "0");

  base::Result<std::unique_ptr<e2e::ClientSock>> sock = base::Fail("not tried");
  e2e::WaitFor([&] { return (sock = OpenCoreSock()).has_value(); });
  ASSERT_TRUE(sock) << sock.error().Text();
  put = CoreCall("PUT", "/device/" + record + "/firmware");
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->status, 200) << put->body;
  nlohmann::json last;
  for (;;) {
    auto push = (*sock)->WaitForEvent("firmwareUpdateProgress", 120s);
    ASSERT_TRUE(push) << push.error().Text();
    last = *push;
    const std::string status = push->value("status", "");
    if (status != "started" && status != "progress") break;
  }
  EXPECT_EQ(last, (nlohmann::json{{"progress", 0}, {"status", "finished"}}));

  // The whole image, from its first block, to the bootloader; then the mouse is back.
  const auto [addresses, written] = Flashed(before);
  EXPECT_EQ(addresses, (std::vector<std::string>{"000008", "000009", "00000a", "00000b"}));
  std::string image;
  while (image.size() < 1024) image += "Kelvara Demo Mouse firmware 1.1.0\n";
  image.resize(1024);
  EXPECT_EQ(written, Hex(image));
  EXPECT_TRUE(e2e::WaitFor([&] { return MouseConnectedAs() == kMousePid && Mouse("bootloader_mode") == "0"; }, 60s))
      << MouseConnectedAs() << " " << Mouse("bootloader_mode");
  EXPECT_EQ(Mouse("fw_update_in_progress"), "0");
}

}  // namespace firmware_update_road_test
