// The exported interface of libKVEdevice.so, driven like the core drives it: a simulated-device
// file named by the environment, callbacks registered in the core's order, command packets, and
// the trace file that shows what reached the devices. Plugging is done by editing the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "driver/devicelib/kvedevice.h"

namespace driver_devicelib_exports_test {

namespace fs = std::filesystem;

// ---- helpers (this program sees only the exported interface) ----

void Store(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> Packet(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> p;
  for (const auto& [id, payload] : chunks) {
    const size_t at = p.size();
    p.resize(at + 8);
    Store(p.data() + at, id);
    Store(p.data() + at + 4, static_cast<uint32_t>(payload.size()));
    p.insert(p.end(), payload.begin(), payload.end());
    while (p.size() % 4) p.push_back(0);
  }
  return p;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    out.resize(out.size() + 4);
    Store(out.data() + out.size() - 4, w);
  }
  return out;
}

struct Event {
  std::string kind;  // "connected", "removed", "listened", "cmd"
  uint32_t handle;
  std::vector<uint8_t> data;
};
std::mutex eventsMutex;
std::vector<Event> events;

void Record(Event e) {
  std::lock_guard lock(eventsMutex);
  events.push_back(std::move(e));
}
std::vector<Event> Events() {
  std::lock_guard lock(eventsMutex);
  return events;
}
void ClearEvents() {
  std::lock_guard lock(eventsMutex);
  events.clear();
}
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

void OnConnection(DeviceInfo* d, void* data) {
  Record({*static_cast<uint32_t*>(data) ? "connected" : "removed", d->handle, {}});
}
void OnListened(DeviceInfo* d, void* data) { Record({d || data ? "listened-with-data" : "listened", 0, {}}); }
void OnCmd(DeviceInfo* d, void* data) {
  auto* e = static_cast<CommandInterfaceEvent*>(data);
  Record({"cmd", d->handle, std::vector<uint8_t>(e->data, e->data + e->length)});
}

std::string Name(const DeviceInfo& d) {
  std::string s;
  for (int i = 0; i < 128 && d.product_name[i]; ++i) s.push_back(static_cast<char>(d.product_name[i]));
  return s;
}

struct Iface {
  uint32_t handle;
  uint32_t vid, pid, usagePage, usage;
  std::string name;
};
std::vector<Iface> List() {
  DeviceInfo* list = nullptr;
  EXPECT_EQ(DeviceLib_GetDevices(&list), 0u);
  std::vector<Iface> out;
  for (DeviceInfo* d = list; d; d = d->next) out.push_back({d->handle, d->vid, d->pid, d->usagePage, d->usage, Name(*d)});
  EXPECT_EQ(DeviceLib_FreeDevices(list), 0u);
  return out;
}
uint32_t HandleOf(uint32_t pid, uint32_t usagePage) {
  for (const auto& i : List()) {
    if (i.pid == pid && i.usagePage == usagePage) return i.handle;
  }
  ADD_FAILURE() << "no interface " << pid << "/" << usagePage;
  return 0;
}

std::vector<std::vector<std::string>> TraceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// ---- before the library is initialised (runs first when the whole program runs at once) ----

TEST(ExportsBeforeInitialize, HidWorkIsRefusedAndNothingIsStored) {
  DeviceInfo sentinel{};
  DeviceInfo* out = &sentinel;
  EXPECT_EQ(DeviceLib_GetDevices(&out), 0u);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, OnConnection), DLEC_HIDERROR);
  EXPECT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_CMDINTERFACE, OnCmd), DLEC_HIDERROR);
  EXPECT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_ALLDEVICESLISTENED, OnListened), DLEC_HIDERROR);
  auto p = Packet({{0, {0, 1}}});
  EXPECT_EQ(DeviceLib_SendCommand(1, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), DLEC_HIDERROR);
  EXPECT_EQ(DeviceLib_SendCommand(1, DEVICELIB_TYPE_READCONST, p.data(), static_cast<uint32_t>(p.size())), 0u);
}

// ---- with simulated devices ----

class Exports : public ::testing::Test {
 public:
  // Once per process: the library is initialised once and keeps watching this file.
  static void SetUpTestSuite() {
    if (!dir_.empty()) return;
    dir_ = fs::temp_directory_path() / ("kvedevice-exports-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ifstream in(std::string(std::getenv("KV_TEST_DATA") ? std::getenv("KV_TEST_DATA") : "data") +
                     "/exports_devices.json");
    std::stringstream ss;
    ss << in.rdbuf();
    doc_ = nlohmann::json::parse(ss.str());
    WriteDoc();
    setenv("KVE_HID_SIM_FILE", (dir_ / "devices.json").c_str(), 1);
    setenv("KVE_HID_SIM_TRACE", (dir_ / "trace.log").c_str(), 1);
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
  }

 protected:
  void SetUp() override { ClearEvents(); }
  void TearDown() override {
    DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, nullptr);
    DeviceLib_SetCallback(DEVICELIB_CB_ALLDEVICESLISTENED, nullptr);
    DeviceLib_SetCallback(DEVICELIB_CB_CMDINTERFACE, nullptr);
  }

  static void WriteDoc() {
    const fs::path tmp = dir_ / "devices.json.tmp";
    std::ofstream(tmp) << doc_.dump(2);
    fs::rename(tmp, dir_ / "devices.json");
  }
  static void SetConnected(const std::string& id, bool connected) {
    for (auto& d : doc_["devices"]) {
      if (d["id"] == id) d["connected"] = connected;
    }
    WriteDoc();
  }
  static std::string TracePath() { return (dir_ / "trace.log").string(); }
  static size_t TraceSize() { return TraceLines(TracePath()).size(); }

  static inline fs::path dir_;
  static inline nlohmann::json doc_;
};

TEST_F(Exports, ListsEveryInterfaceAndUsagePairWithItsHandle) {
  auto list = List();
  ASSERT_EQ(list.size(), 3u);
  // The mouse's two usage pairs are two interfaces with consecutive handles, in pair order.
  std::vector<Iface> mouse, headset;
  for (const auto& i : list) (i.vid == 0x1111 ? mouse : headset).push_back(i);
  ASSERT_EQ(mouse.size(), 2u);
  ASSERT_EQ(headset.size(), 1u);
  EXPECT_EQ(mouse[0].name, "Test Mouse");
  EXPECT_EQ(mouse[0].pid, 0x2001u);
  EXPECT_EQ(mouse[0].usagePage, 1u);
  EXPECT_EQ(mouse[0].usage, 2u);
  EXPECT_EQ(mouse[1].usagePage, 0xFF00u);
  EXPECT_EQ(mouse[1].handle, mouse[0].handle + 1);
  EXPECT_EQ(headset[0].name, "Test Headset");
  EXPECT_EQ(headset[0].usagePage, 0xFFC0u);
  EXPECT_NE(headset[0].handle, mouse[0].handle);
}

TEST_F(Exports, RegistrationReplaysTheDevicesThenFiresAllDevicesListenedOnce) {
  // The core's order: all devices listened first, then the connection callback.
  ASSERT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_ALLDEVICESLISTENED, OnListened), 0u);
  EXPECT_TRUE(Events().empty());
  ASSERT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, OnConnection), 0u);
  auto e = Events();  // all delivered before the call returned, on this thread
  const auto list = List();
  ASSERT_EQ(e.size(), list.size() + 1);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(e[i].kind, "connected");
    EXPECT_EQ(e[i].handle, list[i].handle);
  }
  EXPECT_EQ(e.back().kind, "listened");
}

TEST_F(Exports, LibraryTypeOneIsTheControllerLibrary) {
  const uint32_t headset = HandleOf(0x3001, 0xFFC0);
  const size_t before = TraceSize();
  // A command without work for a listed device, then one for a handle nobody has.
  auto p = Packet({{9, {1, 2, 3, 4}}});
  EXPECT_EQ(DeviceLib_SendCommand(headset, DEVICELIB_TYPE_CNXT, p.data(), static_cast<uint32_t>(p.size())), 0u);
  EXPECT_EQ(DeviceLib_SendCommand(0x7FFF, DEVICELIB_TYPE_CNXT, p.data(), static_cast<uint32_t>(p.size())),
            DLEC_DEVICENOTFOUND);
  EXPECT_EQ(TraceSize(), before);
}

TEST_F(Exports, CommandPacketsRunChunkByChunkAndTheTraceShowsTheExactReports) {
  const uint32_t mouse = HandleOf(0x2001, 1);
  const size_t before = TraceSize();
  // A write-then-read of an output report, a plain output write and a feature read-back.
  auto p = Packet({{0x80000000, {0x00, 0x5A, 0, 0}},
                   {0x00000000, {0x00, 0x01, 0x02, 0x03, 0x04}},
                   {0x80000001, {0x00, 0xC1, 0xC2}}});
  ASSERT_EQ(DeviceLib_SendCommand(mouse, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), 0u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.begin() + 12), (std::vector<uint8_t>{0x00, 0x5A, 0x01, 0x02}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 36, p.begin() + 39), (std::vector<uint8_t>{0x00, 0xC1, 0xC2}));
  auto t = TraceLines(TracePath());
  ASSERT_EQ(t.size(), before + 4);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"output", "005a0000"}, {"output", "0001020304"}, {"feature", "00c1c2"}, {"get-feature", "00c1c2"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& f = t[before + i];
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[1], "mouse");
    EXPECT_EQ(f[2], std::to_string(mouse));
    EXPECT_EQ(f[3], want[i].first);
    EXPECT_EQ(f[4], want[i].second);
  }
}

TEST_F(Exports, PointerCommandsAreNotSupportedWithoutADesktop) {
  // The back end is chosen at the first command 25 or 26: neither GNOME nor a display here.
  unsetenv("DISPLAY");
  unsetenv("XDG_CURRENT_DESKTOP");
  auto read = Packet({{26, std::vector<uint8_t>(8, 0)}});
  EXPECT_EQ(DeviceLib_SendCommand(0, DEVICELIB_TYPE_KVE, read.data(), static_cast<uint32_t>(read.size())),
            DLEC_NOTSUPPORTED);
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + 8, read.end()), std::vector<uint8_t>(8, 0));
  auto set = Packet({{25, {15, 0, 0, 0, 1, 0, 0, 0}}});
  EXPECT_EQ(DeviceLib_SendCommand(0, DEVICELIB_TYPE_KVE, set.data(), static_cast<uint32_t>(set.size())),
            DLEC_NOTSUPPORTED);
}

TEST_F(Exports, TimeOutAndSizeCodesComeBackUnchanged) {
  const uint32_t headset = HandleOf(0x3001, 0xFFC0);
  // Configure a 20 ms read time-out, then ask for an answer that never comes.
  auto p = Packet({{5, Words({1, 3, 20})}, {0x80000000, {0x01, 0x77}}});
  EXPECT_EQ(DeviceLib_SendCommand(headset, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())),
            HLER_READTIMEDOUT);
  auto sleep = Packet({{4, Words({60000})}});
  EXPECT_EQ(DeviceLib_SendCommand(headset, DEVICELIB_TYPE_HID, sleep.data(), static_cast<uint32_t>(sleep.size())),
            DLEC_INVALIDARG);
  auto cut = Packet({{0, {0x01, 0x10}}, {0, {0x01, 0x10, 0x00}}});
  cut.resize(cut.size() - 4);
  EXPECT_EQ(DeviceLib_Write(headset, DEVICELIB_TYPE_HID, cut.data(), static_cast<uint32_t>(cut.size())),
            DLEC_BUFFERTOOSMALL);
  auto config = Packet({{5, std::vector<uint8_t>(11, 0)}});
  EXPECT_EQ(DeviceLib_SendCommand(headset, DEVICELIB_TYPE_HID, config.data(), static_cast<uint32_t>(config.size())),
            DLEC_BADSIZE);
}

TEST_F(Exports, CommandInterfaceReportsArriveOnTheirCallback) {
  const uint32_t headset = HandleOf(0x3001, 0xFFC0);
  ASSERT_EQ(DeviceLib_ActivateCommandInterfaceEventCallback(), 0u);
  ASSERT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_CMDINTERFACE, OnCmd), 0u);
  auto p = Packet({{0, {0x01, 0x10}}});  // the headset answers with input report 1
  ASSERT_EQ(DeviceLib_Write(headset, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), 0u);
  ASSERT_TRUE(WaitUntil([] { return !Events().empty(); }));
  auto e = Events();
  EXPECT_EQ(e[0].kind, "cmd");
  EXPECT_EQ(e[0].handle, headset);
  EXPECT_EQ(e[0].data, (std::vector<uint8_t>{0x01, 0x01, 0x10, 0xAA}));
}

TEST_F(Exports, UnpluggingAndReplugging) {
  ASSERT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, OnConnection), 0u);
  const uint32_t mouse = HandleOf(0x2001, 1);
  ClearEvents();
  SetConnected("mouse", false);
  ASSERT_TRUE(WaitUntil([] { return Events().size() >= 2; }));
  auto e = Events();
  EXPECT_EQ(e[0].kind, "removed");
  EXPECT_EQ(e[0].handle, mouse);
  EXPECT_EQ(e[1].kind, "removed");
  EXPECT_EQ(e[1].handle, mouse + 1);
  EXPECT_EQ(List().size(), 1u);
  auto p = Packet({{0x80000000, {0x00, 0x5A}}});
  EXPECT_EQ(DeviceLib_SendCommand(mouse, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size())), HLER_ERROR);

  ClearEvents();
  SetConnected("mouse", true);
  ASSERT_TRUE(WaitUntil([] { return Events().size() >= 2; }));
  e = Events();
  EXPECT_EQ(e[0].kind, "connected");
  EXPECT_GT(e[0].handle, mouse + 1);  // a new handle
  EXPECT_EQ(List().size(), 3u);
}

TEST_F(Exports, UnplugDuringAnOperationEndsIt) {
  const uint32_t headset = HandleOf(0x3001, 0xFFC0);
  auto p = Packet({{5, Words({1, 3, 10000})}, {0x80000000, {0x01, 0x77}}});
  auto op = std::async(std::launch::async, [&] {
    return DeviceLib_SendCommand(headset, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size()));
  });
  // Wait until the request is out and the operation waits for its answer.
  const size_t before = TraceSize();
  ASSERT_TRUE(WaitUntil([&] {
    auto t = TraceLines(TracePath());
    return !t.empty() && t.back().size() == 5 && t.back()[4] == "0177";
  }));
  (void)before;
  SetConnected("headset", false);
  ASSERT_EQ(op.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The wait ends with a read failure; the retries then find no device any more.
  EXPECT_EQ(op.get(), HLER_ERROR);
  SetConnected("headset", true);
  ASSERT_TRUE(WaitUntil([] { return List().size() == 3; }));
}

std::mutex firmwareMutex;
std::vector<std::pair<uint32_t, uint32_t>> firmwareReports;
void OnFirmware(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(firmwareMutex);
  firmwareReports.emplace_back(s->status, s->value);
}

TEST_F(Exports, AGenericBootloaderUpdateGoesThroughTheCommandLibrary) {
  SetConnected("generic", true);
  ASSERT_TRUE(WaitUntil([] { return List().size() == 4; }));
  const uint32_t app = HandleOf(0x3100, 0xFFC0);
  std::vector<uint8_t> image(100);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x40 + i);
  const std::string path = (dir_ / "generic.bin").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  // KVFWUpdateGenericInfo: the path at 8, region 1, blocks of 64 bytes.
  std::vector<uint8_t> info(272, 0);
  std::copy(path.begin(), path.end(), info.begin() + 8);
  Store(info.data() + 264, 1);
  Store(info.data() + 268, 64);
  ASSERT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_FIRMWARE, OnFirmware), 0u);
  const size_t before = TraceSize();
  auto p = Packet({{22, info}});
  EXPECT_EQ(DeviceLib_SendCommand(app, DEVICELIB_TYPE_KVE, p.data(), static_cast<uint32_t>(p.size())), 0u);
  DeviceLib_SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
  {
    std::lock_guard lock(firmwareMutex);
    EXPECT_EQ(firmwareReports, (std::vector<std::pair<uint32_t, uint32_t>>{
                                   {FW_STARTED, 0}, {FW_PROGRESS, 64}, {FW_PROGRESS, 100}, {FW_FINISHED, 0}}));
  }
  // The bootloader took the image in two 'A' reports, then 'B' and run-application.
  std::string written;
  std::vector<std::string> commands;
  const auto t = TraceLines(TracePath());
  for (size_t i = before; i < t.size(); ++i) {
    if (t[i].size() != 5 || t[i][1] != "genericboot") continue;
    commands.push_back(t[i][3] + ":" + t[i][4].substr(2, 2));
    if (t[i][3] == "feature") written += t[i][4].substr(26, 2 * std::min<size_t>(64, 100 - written.size() / 2));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"output:22", "output:51", "output:40", "feature:41", "feature:41",
                                                "output:42", "output:01"}));
  std::string hex;
  for (uint8_t b : image) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(written, hex);
  SetConnected("generic", false);
  ASSERT_TRUE(WaitUntil([] { return List().size() == 3; }));
}

// Without a sound server the manager lists nothing and the query finds nothing.
TEST_F(Exports, AudioEndpointsWithoutASoundServer) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kv-pulse/native", 1);
  MMDeviceInfo sentinel{};
  MMDeviceInfo* out = &sentinel;
  EXPECT_EQ(DeviceLib_MMDeviceManager_GetDevices(&out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DeviceLib_MMDeviceManager_FreeDevices(nullptr), 0u);
  EXPECT_EQ(DeviceLib_SetMMDeviceManagerCallback(0, nullptr), 0u);
  auto p = Packet({{0x80000001, std::vector<uint8_t>(140, 0)}});
  EXPECT_EQ(DeviceLib_SendCommand(0, DEVICELIB_TYPE_MMDEVICECMD, p.data(), static_cast<uint32_t>(p.size())),
            DLEC_DEVICENOTFOUND);
}

// The wireless-audio families are bound by DeviceLib_Initialize: a Dorvik microcontroller update
// acknowledged by its script, and a pairing whose result reaches the Avnera return callback.
std::mutex wirelessMutex;
std::vector<std::pair<uint32_t, uint32_t>> firmwareSeen;
std::vector<std::pair<uint32_t, uint32_t>> returnsSeen;
void OnWirelessFirmware(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(wirelessMutex);
  firmwareSeen.emplace_back(s->status, s->value);
}
void OnAvneraReturn(uint32_t kind, uint32_t value) {
  std::lock_guard lock(wirelessMutex);
  returnsSeen.emplace_back(kind, value);
}

TEST_F(Exports, WirelessAudioChipsAreServedByTheirLibraryTypes) {
  const size_t devicesBefore = List().size();
  doc_["devices"].push_back(nlohmann::json::parse(R"({"id": "dorvik", "vendorId": "0x7788", "productId": "0x1001",
    "usages": [["0xFF00", 1]], "reportIds": true, "featureReportSize": 521,
    "script": [{"on": "output", "match": "06", "send": "06 00 5a"},
               {"on": "feature", "match": "06 a4", "send": "06 a4 5a"}]})"));
  doc_["devices"].push_back(nlohmann::json::parse(R"({"id": "rmj", "vendorId": "0x3344", "productId": "0x0101",
    "usages": [["0xFF00", 1]], "reportIds": true,
    "script": [{"on": "feature", "match": "ff", "reply": "ff 00 00 00 00 00 00 00 00 00 00 01"}]})"));
  WriteDoc();
  ASSERT_TRUE(WaitUntil([&] { return List().size() == devicesBefore + 2; }));
  ASSERT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_FIRMWARE, OnWirelessFirmware), 0u);
  ASSERT_EQ(DeviceLib_SetKVERetCallbackForAvnera(OnAvneraReturn), 0u);

  // Dorvik, third microcontroller: 600 bytes in a full block and one of 88.
  const fs::path image = dir_ / "mcu.bin";
  std::ofstream(image, std::ios::binary) << std::string(600, '\x5c');
  std::vector<uint8_t> info(266, 0);
  Store(info.data() + 4, 0x1002);
  info[8] = 5;
  info[9] = 0xEE;
  const std::string path = image.string();
  std::copy(path.begin(), path.end(), info.begin() + 10);
  const size_t traceBefore = TraceSize();
  auto p = Packet({{0, info}});
  EXPECT_EQ(DeviceLib_SendCommand(HandleOf(0x1001, 0xFF00), DEVICELIB_TYPE_DORVIK, p.data(),
                                  static_cast<uint32_t>(p.size())),
            0u);
  {
    std::lock_guard lock(wirelessMutex);
    EXPECT_EQ(firmwareSeen, (std::vector<std::pair<uint32_t, uint32_t>>{
                                {FW_STARTED, 0}, {FW_PROGRESS, 25}, {FW_PROGRESS, 50}, {FW_PROGRESS, 50},
                                {FW_PROGRESS, 63}, {FW_PROGRESS, 100}, {FW_FINISHED, 0}}));
  }
  std::vector<std::string> sets;
  const auto t = TraceLines(TracePath());
  for (size_t i = traceBefore; i < t.size(); ++i) {
    if (t[i].size() == 5 && t[i][1] == "dorvik" && (t[i][3] == "output" || t[i][3] == "feature"))
      sets.push_back(t[i][4].substr(0, 18));
  }
  EXPECT_EQ(sets, (std::vector<std::string>{"060205000000000000", "06a205000000000000", "06a405040200000000",
                                            "06a4055c0000020000", "06a805000000000000"}));

  // Pairing: the first chip answers a status of 1 where 3 is expected.
  auto pair = Packet({{5, Words({0x33440101, 0x33440101})}});
  EXPECT_EQ(DeviceLib_SendCommand(0, DEVICELIB_TYPE_AVNERA, pair.data(), static_cast<uint32_t>(pair.size())), 0u);
  {
    std::lock_guard lock(wirelessMutex);
    EXPECT_EQ(returnsSeen, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x105}}));
  }
  EXPECT_EQ(DeviceLib_SetKVERetCallbackForAvnera(nullptr), 0u);
  EXPECT_EQ(DeviceLib_SetCallback(DEVICELIB_CB_FIRMWARE, nullptr), 0u);
  doc_["devices"].erase(doc_["devices"].end() - 2, doc_["devices"].end());
  WriteDoc();
  ASSERT_TRUE(WaitUntil([&] { return List().size() == devicesBefore; }));
}

}  // namespace driver_devicelib_exports_test
