// The exported interface of libKeyloom.so, driven as the hub drives it, over simulated devices
// whose input is written into their file (the "input" lists), as another process would. The
// library's state is process-wide, so each test runs in a process of its own (InOwnProcess).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "driver/keyloom/share/inc/keyloom.h"
#include "platform/hid/testing/sim_input.h"

namespace driver_keyloom_exports_test {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// ---- the simulated devices' file ----

struct DeviceFile {
  fs::path path;
  nlohmann::json doc;

  void Write() { ASSERT_TRUE(platform::hid::testing::WriteSimFile(path, doc)); }
  // Appends reports to a device's "input" list; each new entry is sent once.
  void Send(const std::string& device, const Strings& reports) {
    ASSERT_TRUE(platform::hid::testing::AppendSimInput(path, device, reports));
  }
};

DeviceFile& File() {
  static DeviceFile f;
  return f;
}

// ---- what the callbacks saw (they carry no context) ----

std::mutex seenMutex;
std::condition_variable seenCv;
Strings seen;
std::vector<std::thread::id> seenThreads;

void Saw(std::string s) {
  std::lock_guard lock(seenMutex);
  seen.push_back(std::move(s));
  seenThreads.push_back(std::this_thread::get_id());
  seenCv.notify_all();
}
void OnTrigger(void* r) {
  auto* t = static_cast<UnivTrigger*>(r);
  Saw("trigger " + std::to_string(t->target) + "/" + std::to_string(t->kind));
}
void OnShortcut(void* r) {
  auto* t = static_cast<UnivTrigger*>(r);
  Saw("shortcut " + std::to_string(t->target) + "/" + std::to_string(t->kind));
}
void OnGlimSync(void* r) {
  auto* g = static_cast<GlimSyncTriggerData*>(r);
  Saw("glim " + std::to_string(g->source) + "/" + std::to_string(g->code));
}
void OnIdle(void*) { Saw("idle"); }
void OnInput(void* r) {
  auto* e = static_cast<DeviceEvent*>(r);
  Saw("input " + std::to_string(e->type) + "/" + std::to_string(e->page) + "/" + std::to_string(e->code) + "/" +
      std::to_string(e->extraData));
}

// Waits until what was seen ends with `tail`, or 10 s pass; returns everything seen, and clears.
Strings WaitForTail(const Strings& tail) {
  std::unique_lock lock(seenMutex);
  seenCv.wait_for(lock, std::chrono::seconds(10), [&] {
    return seen.size() >= tail.size() && std::equal(tail.begin(), tail.end(), seen.end() - tail.size());
  });
  seenThreads.clear();
  return std::exchange(seen, {});
}
std::vector<std::thread::id> Threads() {
  std::lock_guard lock(seenMutex);
  return seenThreads;
}
void Forget() {
  std::lock_guard lock(seenMutex);
  seen.clear();
  seenThreads.clear();
}

// Sends a probe until its answer arrives: input sent before the library's thread watches is lost.
void Handshake(const std::string& device, const Strings& probe, const std::string& answer) {
  for (int i = 0; i < 200; ++i) {
    File().Send(device, probe);
    std::unique_lock lock(seenMutex);
    if (seenCv.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return std::find(seen.begin(), seen.end(), answer) != seen.end(); })) {
      break;
    }
  }
  // What the probes still in flight bring is dropped with everything else seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Forget();
}

// ---- command packets ----

std::vector<uint8_t> Packet(std::initializer_list<std::pair<uint32_t, UnivTriggerDesc>> chunks) {
  std::vector<uint8_t> p;
  for (const auto& [id, d] : chunks) {
    const uint32_t header[2] = {id, sizeof d};
    p.insert(p.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 8);
    p.insert(p.end(), reinterpret_cast<const uint8_t*>(&d), reinterpret_cast<const uint8_t*>(&d) + sizeof d);
  }
  return p;
}
int32_t Send(const std::vector<uint8_t>& p) {
  return Keyloom_SendCommand(0, p.data(), static_cast<uint32_t>(p.size()));
}
UnivTriggerDesc Desc(uint8_t type, uint16_t code, uint32_t target, uint8_t kind = 0, uint8_t modifiers = 0) {
  UnivTriggerDesc d{};
  d.kind = kind;
  d.data.type = type;
  d.data.page = type == KEYLOOM_TYPE_KEYBOARD_KEY ? 7 : 0;
  d.data.code = code;
  d.data.modifiers = modifiers;
  d.data.direction = KEYLOOM_PRESS;
  d.targetId = target;
  return d;
}

size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}
bool WaitForThreads(size_t n) {
  for (int i = 0; i < 500 && ThreadCount() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ThreadCount() == n;
}

// The library's state is the process's: each test runs in a child process of its own, so that no
// test meets another's triggers, shortcuts, callbacks or threads, also when one program runs them
// all. The child's failures are printed as they happen; the test fails with the child.
void InOwnProcess(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's own process failed (see above)";
}

class KeyloomExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path dir = fs::temp_directory_path() / ("keyloom-exports-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    File().path = dir / "devices.json";
    File().doc = nlohmann::json::parse(R"({"pollMs": 10, "devices": [
      {"id": "kbd", "productId": "0x0101", "usages": [[1, 6]], "inputReportSize": 8, "input": []},
      {"id": "mouse", "productId": "0x0102", "usages": [[1, 2]], "inputReportSize": 6, "input": []},
      {"id": "vendor", "productId": "0x0103", "usages": [["0xFF00", 1]], "input": []}]})");
    File().Write();
    ::setenv("KVE_HID_SIM_FILE", File().path.c_str(), 1);
  }
};

TEST_F(KeyloomExports, TriggersShortcutsAndLightingSyncFireOnTheListenerThread) {
  InOwnProcess([&] {
    ASSERT_EQ(Keyloom_Initialize(), 0);
    const size_t baseline = ThreadCount();
    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_TRIGGER, &OnTrigger) | Keyloom_SetCallback(KEYLOOM_CALLBACK_SHORTCUT, &OnShortcut), 0);
    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_GLIMSYNC_TRIGGER, &OnGlimSync), 0);
    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_GLIMSYNC_RESET_IDLE, &OnIdle), 0);
    EXPECT_EQ(ThreadCount(), baseline);  // lighting-sync alone watches nothing

    const auto keyA = Desc(KEYLOOM_TYPE_KEYBOARD_KEY, 0x04, 10);
    const auto button1 = Desc(KEYLOOM_TYPE_MOUSE_BUTTON, 1, 20);
    const auto ctrlB = Desc(KEYLOOM_TYPE_KEYBOARD_KEY, 0x05, 5, 1, 0x01);
    ASSERT_EQ(Send(Packet({{KEYLOOM_ADD_CONFIG_TRIGGER, keyA}, {KEYLOOM_ADD_CONFIG_TRIGGER, button1},
                           {KEYLOOM_SET_SHORTCUT, ctrlB}})),
              0);
    EXPECT_TRUE(WaitForThreads(baseline + 1));
    Handshake("mouse", {"02 00 00 00 00 00", "00 00 00 00 00 00"}, "glim 0/2");

    File().Send("kbd", {"00 00 04 00 00 00 00 00", "00 00 00 00 00 00 00 00", "01 00 05 00 00 00 00 00",
                        "00 00 00 00 00 00 00 00"});
    File().Send("mouse", {"01 00 00 00 00 00", "00 00 00 00 00 00"});
    File().Send("vendor", {"00 01 02 03"});
    EXPECT_EQ(WaitForTail({"glim 0/1", "trigger 20/0"}),
              (Strings{"glim 1/4", "trigger 10/0", "glim 1/224", "glim 1/5", "shortcut 5/1", "glim 0/1", "trigger 20/0"}));

    // A second initialisation keeps the tables and the thread.
    ASSERT_EQ(Keyloom_Initialize(), 0);
    EXPECT_EQ(ThreadCount(), baseline + 1);
    File().Send("kbd", {"00 00 04 00 00 00 00 00", "00 00 00 00 00 00 00 00"});
    EXPECT_EQ(WaitForTail({"trigger 10/0"}), (Strings{"glim 1/4", "trigger 10/0"}));
    for (auto id : Threads()) EXPECT_NE(id, std::this_thread::get_id());

    // Without its triggers, the shortcut (which no command unbinds) keeps the keyboards watched.
    ASSERT_EQ(Send(Packet({{KEYLOOM_REMOVE_CONFIG_TRIGGER, keyA}, {KEYLOOM_REMOVE_CONFIG_TRIGGER, button1}})), 0);
    EXPECT_EQ(ThreadCount(), baseline + 1);
    File().Send("kbd", {"01 00 05 00 00 00 00 00", "00 00 00 00 00 00 00 00"});
    EXPECT_EQ(WaitForTail({"shortcut 5/1"}), (Strings{"glim 1/224", "glim 1/5", "shortcut 5/1"}));
  });
}

TEST_F(KeyloomExports, TheLastRemoveEndsTheListenerThread) {
  InOwnProcess([&] {
    ASSERT_EQ(Keyloom_Initialize(), 0);
    const size_t baseline = ThreadCount();
    const auto button2 = Desc(KEYLOOM_TYPE_MOUSE_BUTTON, 2, 30);
    ASSERT_EQ(Send(Packet({{KEYLOOM_ADD_CONFIG_TRIGGER, button2}})), 0);
    EXPECT_TRUE(WaitForThreads(baseline + 1));
    ASSERT_EQ(Send(Packet({{KEYLOOM_REMOVE_CONFIG_TRIGGER, button2}})), 0);
    // The thread is joined before the command returns; the kernel drops its task entry a moment
    // after the join has seen it end.
    EXPECT_TRUE(WaitForThreads(baseline));
    ASSERT_EQ(Send(Packet({{KEYLOOM_ADD_CONFIG_TRIGGER, button2}})), 0);  // and it starts again
    EXPECT_TRUE(WaitForThreads(baseline + 1));
    const uint8_t clear[8] = {KEYLOOM_CLEAR_CONFIG_TRIGGERS, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(Keyloom_SendCommand(0, clear, sizeof clear), 0);
    EXPECT_TRUE(WaitForThreads(baseline));
  });
}

TEST_F(KeyloomExports, RecordingDeliversRawInputUntilANullCallback) {
  InOwnProcess([&] {
    ASSERT_EQ(Keyloom_Initialize(), 0);
    const size_t baseline = ThreadCount();
    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_INPUT, &OnInput), 0);
    EXPECT_TRUE(WaitForThreads(baseline + 1));
    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_INPUT, &OnInput), 0);  // no second thread
    EXPECT_EQ(ThreadCount(), baseline + 1);
    Handshake("mouse", {"04 00 00 00 00 00", "00 00 00 00 00 00"}, "input 0/1/4/0");

    File().Send("kbd", {"02 00 04 00 00 00 00 00", "00 00 00 00 00 00 00 00"});
    File().Send("mouse", {"02 00 00 00 00 00", "00 00 00 00 00 00"});
    EXPECT_EQ(WaitForTail({"input 0/1/2/1", "input 0/1/2/0"}),
              (Strings{"input 2/7/225/1", "input 2/7/4/1", "input 2/7/225/0", "input 2/7/4/0", "input 0/1/2/1",
                       "input 0/1/2/0"}));
    for (auto id : Threads()) EXPECT_NE(id, std::this_thread::get_id());

    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_INPUT, nullptr), 0);
    EXPECT_TRUE(WaitForThreads(baseline));
    ASSERT_EQ(Keyloom_SetCallback(KEYLOOM_CALLBACK_INPUT, nullptr), 0);
  });
}

TEST_F(KeyloomExports, ResultCodes) {
  InOwnProcess([&] {
    // Before any Keyloom_Initialize in this process, a command initialises.
    const auto keyA = Desc(KEYLOOM_TYPE_KEYBOARD_KEY, 0x04, 10);
    auto packet = Packet({{KEYLOOM_ADD_CONFIG_TRIGGER, keyA}, {9, keyA}});
    EXPECT_EQ(Send(packet), 0xBADAF6);
    EXPECT_EQ(Keyloom_SendCommand(0, nullptr, 0), 0);
    EXPECT_EQ(Keyloom_SendCommand(0, nullptr, 8), 0xBADAF6);
    EXPECT_EQ(Keyloom_SendCommand(1, packet.data(), static_cast<uint32_t>(packet.size())), 0);
    EXPECT_EQ(Keyloom_SetCallback(7, &OnIdle), 0);
    packet = Packet({{KEYLOOM_REMOVE_CONFIG_TRIGGER, keyA}});
    EXPECT_EQ(Send(packet), 0);
  });
}

}  // namespace driver_keyloom_exports_test
