// The device command and device-function routes on the real UI API server with the core key,
// over recording fakes of the device records, the device layer and the lighting-sync run loop.
#include "core/frontend/device_command_routes/device_command_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "lib/base/format.h"

namespace device_command_routes_test {

namespace routes = core::frontend::device_command_routes;
using core::domains::Device;
using core::domains::PhysicalDevice;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);

struct Evaluation {
  std::uint32_t pid = 0;
  std::string name;
  json args;
};

struct World {
  std::mutex mu;
  std::map<std::int64_t, Device> devices;
  std::map<std::int64_t, PhysicalDevice> physical;  // by product id
  std::vector<std::string> trace;                   // commands and run-loop events in order
  std::vector<Evaluation> evaluations;
  core::device::JsonValueResult result{json(7), std::nullopt};
  std::optional<base::Error> commandError;
  bool commandThrows = false;

  void Trace(std::string line) {
    std::lock_guard g(mu);
    trace.push_back(std::move(line));
  }
};

Device Connected(std::int64_t id, std::int64_t pid) {
  Device d;
  d.Id = id;
  d.ProductId = pid;
  d.ConnectedProductId = pid;
  d.Connected = 1;
  return d;
}

routes::Services FakeServices(World& w) {
  routes::Services s;
  s.find = [&w](std::int64_t id) -> base::Result<Device> {
    std::lock_guard g(w.mu);
    auto it = w.devices.find(id);
    if (it == w.devices.end()) return base::Fail("sql: no rows in result set");
    return it->second;
  };
  auto command = [&w](std::string kind) {
    return [&w, kind](std::int64_t id, const std::string& c) -> base::Result<std::string> {
      w.Trace(base::Sprintf("%s %d %s", kind, id, c));
      if (w.commandThrows) throw std::runtime_error("device vanished");
      if (w.commandError) return base::Fail(*w.commandError);
      return std::string("answer-of-") + kind;
    };
  };
  s.executeCommand = command("command");
  s.executeWriteCommand = command("write");
  s.executeReadFromDevice = command("read");
  s.findConnectedPhysicalDevice = [&w](std::int64_t pid) {
    std::lock_guard g(w.mu);
    core::models::device::Partial<core::models::device::ConnectedPhysicalDevice> out;
    for (const auto& [key, p] : w.physical) {
      if (p.ProductId == pid) {
        out.value.device = p;
        return out;
      }
    }
    for (const auto& [key, p] : w.physical) {
      if (p.BootloaderProductId == pid) {
        out.value.device = p;
        out.value.bootloaderMatched = true;
        return out;
      }
    }
    out.err = base::Error("physical device not found");
    return out;
  };
  s.findPhysicalDeviceByProductId = [&w](std::int64_t pid) -> base::Result<PhysicalDevice> {
    std::lock_guard g(w.mu);
    auto it = w.physical.find(pid);
    if (it == w.physical.end()) return base::Fail("physical device not found");
    return it->second;
  };
  s.evalDeviceFunctionWithParams = [&w](std::uint32_t pid, const std::string& name, const std::vector<json>& args) {
    std::lock_guard g(w.mu);
    w.evaluations.push_back({pid, name, json(args)});
    return w.result;
  };
  s.isValidDeviceFunctionForSubApps = [](const std::string& name) -> base::Result<std::string> {
    if (name == "setDpi") return std::string("set-dpi");
    return base::Fail("No such function");
  };
  s.lightingSyncEvent = [&w](int type) -> base::Status {
    w.Trace(base::Sprintf("event %d", type));
    return base::Fail("the run loop's reply is not the request's");
  };
  return s;
}

class DeviceCommandRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.devices[1] = Connected(1, 0x10);
    Device unplugged = Connected(2, 0x20);
    unplugged.ConnectedProductId = 0;
    unplugged.Connected = 0;
    world_.devices[2] = unplugged;
    core::frontend::DrevonAPI api;
    api.tables.push_back([this](core::frontend::web::Server& s) { routes::RegisterRoutes(s, FakeServices(world_)); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }
  core::frontend::route_testing::RouteAnswer Post(const std::string& path, const std::string& body) {
    return server_.Call("POST", path, body);
  }

  World world_;
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(DeviceCommandRoutes, CommandsAnswerTheDeviceLayersText) {
  struct Case {
    std::string path, answer, trace;
  };
  for (const Case& c : std::vector<Case>{
           {"/device/command", R"({"command_data": "answer-of-command"})", "command 1 {\"a\": 1}"},
           {"/device/writeCommand", R"({"command_data": "answer-of-write"})", "write 1 {\"a\": 1}"}}) {
    SCOPED_TRACE(c.path);
    world_.trace.clear();
    auto a = Post(c.path, R"({"id": 1, "command": "{\"a\": 1}"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(world_.trace, std::vector<std::string>{c.trace});
  }
  world_.commandError = base::Error("write failed");
  EXPECT_EQ(Post("/device/command", R"({"id": 1, "command": "x"})").body, kHidden);
}

TEST_F(DeviceCommandRoutes, ALightingPausedWriteAlwaysResumes) {
  auto a = Post("/device/writeCommandWithLightingPause", R"({"id": 1, "command": "w"})");
  EXPECT_EQ(a.body, R"({"command_data": "answer-of-write"})");
  EXPECT_EQ(world_.trace, (std::vector<std::string>{"event 11", "write 1 w", "event 10"}));

  world_.trace.clear();
  world_.commandError = base::Error("write failed");
  EXPECT_EQ(Post("/device/writeCommandWithLightingPause", R"({"id": 1, "command": "w"})").body, kHidden);
  EXPECT_EQ(world_.trace, (std::vector<std::string>{"event 11", "write 1 w", "event 10"}));

  // A write that fails abnormally is a server error, and lighting sync still resumes.
  world_.trace.clear();
  world_.commandThrows = true;
  EXPECT_EQ(Post("/device/writeCommandWithLightingPause", R"({"id": 1, "command": "w"})").status, 500);
  EXPECT_EQ(world_.trace, (std::vector<std::string>{"event 11", "write 1 w", "event 10"}));
}

TEST_F(DeviceCommandRoutes, ReadingAStructureSendsItsCommandText) {
  auto a = server_.Call("GET", "/device/1/readFromDevice/x");
  EXPECT_EQ(a.body, R"({"read_data": "answer-of-read"})");
  EXPECT_EQ(world_.trace, std::vector<std::string>{"read 1 {\"x\": []}"});
  world_.commandError = base::Error("read failed");
  EXPECT_EQ(server_.Call("GET", "/device/1/readFromDevice/x").body, kHidden);
  EXPECT_EQ(server_.Call("GET", "/device/99999999999999999999/readFromDevice/x").body, kHidden);
}

TEST_F(DeviceCommandRoutes, DeviceFunctionsChooseTheProductIdToAddress) {
  // Device 3's physical device 0x30 is in its bootloader, addressed as 0x31 there.
  world_.devices[3] = Connected(3, 0x30);
  world_.physical[0x30] = PhysicalDevice{.ProductId = 0x30, .BootloaderProductId = 0x31, .BootloaderMode = true};
  world_.physical[0x40] = PhysicalDevice{.ProductId = 0x40, .BootloaderProductId = 0x41, .BootloaderMode = false};
  const std::string shown = R"({"function_data": 7})";
  struct Case {
    std::string path, answer;
    std::optional<std::uint32_t> pid;  // none: nothing evaluated
  };
  for (const Case& c : std::vector<Case>{
           {"/device/1/function/get-dpi", shown, 0x10},
           {"/device/3/function/get-dpi", shown, 0x30},
           {"/device/3/function/get-dpi/checkBootloader", shown, 0x31},
           {"/device/2/function/get-dpi", "{}", std::nullopt},
           {"/device/2/function/get-dpi/checkBootloader", "{}", std::nullopt},
           {"/device/9/function/get-dpi", kHidden, std::nullopt},
           // Connected, but without a physical record to tell its mode.
           {"/device/1/function/get-dpi/checkBootloader", kHidden, std::nullopt},
           {"/device/1/physicalDevice/64/function/get-dpi", shown, 0x40},
           {"/device/1/physicalDevice/64/function/get-dpi/checkBootloader", shown, 0x40},
           // Found only by its bootloader product id.
           {"/device/1/physicalDevice/65/function/get-dpi", kHidden, std::nullopt},
           {"/device/1/physicalDevice/65/function/get-dpi/checkBootloader", shown, 0x41},
           {"/device/1/physicalDevice/66/function/get-dpi", kHidden, std::nullopt},
           {"/device/2/physicalDevice/64/function/get-dpi", "{}", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    world_.evaluations.clear();
    auto a = Post(c.path, "[1, \"two\"]");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    if (c.pid) {
      ASSERT_EQ(world_.evaluations.size(), 1u);
      EXPECT_EQ(world_.evaluations[0].pid, *c.pid);
      EXPECT_EQ(world_.evaluations[0].name, "get-dpi");
      EXPECT_EQ(world_.evaluations[0].args, json::parse("[1, \"two\"]"));
    } else {
      EXPECT_TRUE(world_.evaluations.empty());
    }
  }
  world_.result = {std::nullopt, base::Error("Error evaluating Function get-dpi")};
  EXPECT_EQ(Post("/device/1/function/get-dpi", "[]").body, kHidden);
}

TEST_F(DeviceCommandRoutes, SubApplicationFunctionsAnswerTheirStatus) {
  auto refusal = [](const std::string& status) {
    return R"({"deviceFunction": {"functionName":"setDpi","status":")" + status + R"("}})";
  };
  struct Case {
    std::string path, body;
    core::device::JsonValueResult result;
    std::string answer;
    std::optional<json> args;  // none: nothing evaluated
  };
  const core::device::JsonValueResult ok{json(true), std::nullopt};
  for (const Case& c : std::vector<Case>{
           {"/device/1/deviceFunction/setDpi", R"({"value": [1, 2]})", ok, "{}", json::parse("[1, 2]")},
           {"/device/1/deviceFunction/setDpi", R"({"value": 5})", ok, "{}", json::parse("[5]")},
           {"/device/1/deviceFunction/setDpi", R"({"value": {"x": 1}})", ok, "{}", json::parse(R"([{"x": 1}])")},
           {"/device/1/deviceFunction/setDpi", "[5]", ok, refusal("Incorrect Syntax"), std::nullopt},
           {"/device/1/deviceFunction/setDpi", R"({"v": 5})", ok, refusal("Incorrect Syntax"), std::nullopt},
           {"/device/1/deviceFunction/setDpi", R"({"value": null})", ok, refusal("Incorrect Syntax"), std::nullopt},
           {"/device/1/deviceFunction/setDpi", R"({"value": 5})", {json("fail"), std::nullopt},
            refusal("Something bad happened."), json::parse("[5]")},
           {"/device/1/deviceFunction/setDpi", R"({"value": 5})",
            {std::nullopt, base::Error("set-dpi: expected 2 parameters, got 1")}, refusal("Invalid parameter(s)"),
            json::parse("[5]")},
           {"/device/1/deviceFunction/setDpi", R"({"value": 5})",
            {std::nullopt, base::Error("set-dpi: expected 12 parameters")}, refusal("Device Not Supported."),
            json::parse("[5]")},
           {"/device/2/deviceFunction/setDpi", R"({"value": 5})", ok, refusal("Device not connected"), std::nullopt},
           {"/device/9/deviceFunction/setDpi", R"({"value": 5})", ok, refusal("Invalid deviceId"), std::nullopt},
           {"/device/1/deviceFunction/blink", R"({"value": 5})", ok,
            R"({"deviceFunction": {"functionName":"blink","status":"No such function"}})", std::nullopt}}) {
    SCOPED_TRACE(c.body);
    world_.evaluations.clear();
    world_.result = c.result;
    auto a = Post(c.path, c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    if (c.args) {
      ASSERT_EQ(world_.evaluations.size(), 1u);
      EXPECT_EQ(world_.evaluations[0].pid, 0x10u);
      EXPECT_EQ(world_.evaluations[0].name, "set-dpi");
      EXPECT_EQ(world_.evaluations[0].args, *c.args);
    } else {
      EXPECT_TRUE(world_.evaluations.empty());
    }
  }
}

}  // namespace device_command_routes_test
