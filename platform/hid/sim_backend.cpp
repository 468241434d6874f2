// Simulated HID devices: the device file reader, the answer scripts, the trace file and plugging.
#include "platform/hid/sim_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"
#include "lib/base/private_file.h"

namespace platform::hid {

using nlohmann::json;

base::Result<std::vector<uint8_t>> ParseHex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':' || c == '\t' || c == '\n') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return base::Fail("bad hex digit '" + std::string(1, c) + "' in \"" + std::string(text) + "\"");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return base::Fail("odd number of hex digits in \"" + std::string(text) + "\"");
  return out;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::vector<uint8_t> DefaultSimReportDescriptor(UsagePair primary) {
  if (primary == UsagePair{1, 2}) {
    return {
        0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,              // Generic Desktop, Mouse, Collection (Application)
        0x09, 0x01, 0xA1, 0x00,                          //   Pointer, Collection (Physical)
        0x05, 0x09, 0x19, 0x01, 0x29, 0x08,              //     Buttons 1-8
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,  //     0-1, 8 x 1 bit
        0x81, 0x02,                                      //     Input (data, variable, absolute)
        0x05, 0x01, 0x09, 0x30, 0x09, 0x31,              //     X, Y
        0x16, 0x01, 0x80, 0x26, 0xFF, 0x7F,              //     -32767-32767
        0x75, 0x10, 0x95, 0x02, 0x81, 0x06,              //     2 x 16 bits, Input (data, variable, relative)
        0x09, 0x38, 0x15, 0x81, 0x25, 0x7F,              //     Wheel, -127-127
        0x75, 0x08, 0x95, 0x01, 0x81, 0x06,              //     1 x 8 bits, Input (data, variable, relative)
        0xC0, 0xC0,                                      //   End Collection, End Collection
    };
  }
  if (primary == UsagePair{1, 6}) {
    return {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // Generic Desktop, Keyboard, Collection (Application)
        0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,              //   Keyboard page, modifiers 0xE0-0xE7
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,  //   0-1, 8 x 1 bit
        0x81, 0x02,                                      //   Input (data, variable, absolute)
        0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              //   reserved byte, Input (constant)
        0x95, 0x05, 0x75, 0x01, 0x05, 0x08,              //   5 x 1 bit, LED page
        0x19, 0x01, 0x29, 0x05, 0x91, 0x02,              //   LEDs 1-5, Output (data, variable, absolute)
        0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              //   LED padding, Output (constant)
        0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00,  // 6 x 8 bits, 0-255
        0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00,        //   Keyboard page, usages 0-255
        0x81, 0x00,                                      //   Input (data, array, absolute)
        0xC0,                                            // End Collection
    };
  }
  return {};
}

// Types that the file's classes hold as fields: named, so that those classes may keep them.
namespace sim_backend_internals {

enum class On { Output, Feature, GetFeature, GetInput };

struct Rule {
  On on = On::Output;
  std::vector<uint8_t> match;  // prefix of the report (id byte first)
  bool echo = false;
  std::vector<std::vector<uint8_t>> answers;  // one for "reply", several for "sequence"
  size_t next = 0;
  long failRemaining = 0;  // -1: always fails
  // Devices detached, then attached, once the request was taken (a re-enumeration).
  std::vector<std::string> unplug;
  std::vector<std::string> plug;
  // An input report the device sends once it has taken a set (empty: none).
  std::vector<uint8_t> send;
};

struct Sink {
  std::mutex m;
  bool alive = true;
  InputReportFn fn;
};

struct Device {
  std::string name;
  DeviceProperties props;
  std::vector<Rule> rules;
  bool wantConnected = true;  // as read from the file
  bool connected = false;
  DeviceId id = 0;
  std::map<uint8_t, std::vector<uint8_t>> heldFeature;
  std::vector<std::weak_ptr<Sink>> sinks;
  // The file's "input" list, and how many of its entries were sent: entries at and after
  // inputSent are new, and are sent once when the file is applied.
  std::vector<std::vector<uint8_t>> input;
  size_t inputSent = 0;
};

base::Result<uint32_t> Number(const json& v, const std::string& key) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < 0 || n > 0xFFFFFFFFLL) return base::Fail("\"" + key + "\" out of range");
    return static_cast<uint32_t>(n);
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      unsigned long long n = std::stoull(s, &used, 0);
      if (used == s.size() && n <= 0xFFFFFFFFULL) return static_cast<uint32_t>(n);
    } catch (...) {
    }
  }
  return base::Fail("\"" + key + "\" is not a number");
}

base::Result<uint32_t> Field(const json& obj, const std::string& key, uint32_t dflt) {
  auto it = obj.find(key);
  if (it == obj.end()) return dflt;
  return Number(*it, key);
}

uint64_t NameHash(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  return h;
}

base::Result<Rule> ParseRule(const json& r, const std::string& where) {
  if (!r.is_object()) return base::Fail(where + ": a script entry must be an object");
  Rule rule;
  const std::string on = r.value("on", std::string("output"));
  if (on == "output") rule.on = On::Output;
  else if (on == "feature") rule.on = On::Feature;
  else if (on == "get-feature") rule.on = On::GetFeature;
  else if (on == "get-input") rule.on = On::GetInput;
  else return base::Fail(where + ": unknown \"on\" \"" + on + "\"");
  if (r.contains("match")) {
    auto m = ParseHex(r.at("match").get<std::string>());
    if (!m) return base::Fail(where + ": " + m.error().Text());
    rule.match = std::move(*m);
  }
  rule.echo = r.value("echo", false);
  if (r.contains("reply")) {
    auto a = ParseHex(r.at("reply").get<std::string>());
    if (!a) return base::Fail(where + ": " + a.error().Text());
    rule.answers.push_back(std::move(*a));
  }
  if (r.contains("sequence")) {
    for (const auto& s : r.at("sequence")) {
      auto a = ParseHex(s.get<std::string>());
      if (!a) return base::Fail(where + ": " + a.error().Text());
      rule.answers.push_back(std::move(*a));
    }
  }
  if (r.contains("fail")) {
    const json& f = r.at("fail");
    if (f.is_boolean()) rule.failRemaining = f.get<bool>() ? -1 : 0;
    else if (f.is_number_integer() && f.get<long>() >= 0) rule.failRemaining = f.get<long>();
    else return base::Fail(where + ": \"fail\" must be a boolean or a count");
  }
  if (r.contains("send")) {
    auto a = ParseHex(r.at("send").get<std::string>());
    if (!a) return base::Fail(where + ": " + a.error().Text());
    rule.send = std::move(*a);
  }
  for (auto [key, list] : {std::pair{"unplug", &rule.unplug}, std::pair{"plug", &rule.plug}}) {
    if (!r.contains(key)) continue;
    const json& names = r.at(key);
    if (!names.is_array()) return base::Fail(where + ": \"" + key + "\" must be a list of device ids");
    for (const auto& n : names) {
      if (!n.is_string()) return base::Fail(where + ": \"" + key + "\" must be a list of device ids");
      list->push_back(n.get<std::string>());
    }
  }
  return rule;
}

base::Result<Device> ParseDevice(const json& d, size_t index) {
  const std::string where = "device " + std::to_string(index);
  if (!d.is_object()) return base::Fail(where + ": must be an object");
  if (!d.contains("id") || !d.at("id").is_string()) return base::Fail(where + ": needs a text \"id\"");
  Device dev;
  dev.name = d.at("id").get<std::string>();
  DeviceProperties& p = dev.props;
  p.product = Utf8ToUtf16(d.value("product", std::string()));
  struct {
    const char* key;
    uint32_t* field;
    uint32_t dflt;
  } fields[] = {
      {"vendorId", &p.vendorId, 0},           {"productId", &p.productId, 0},
      {"interfaceNumber", &p.interfaceNumber, 0}, {"version", &p.versionNumber, 0},
      {"inputReportSize", &p.maxInputReportSize, 64}, {"outputReportSize", &p.maxOutputReportSize, 64},
      {"featureReportSize", &p.maxFeatureReportSize, 64},
  };
  for (auto& f : fields) {
    auto v = Field(d, f.key, f.dflt);
    if (!v) return base::Fail(where + " (" + dev.name + "): " + v.error().Text());
    *f.field = *v;
  }
  auto loc = Field(d, "locationId", static_cast<uint32_t>(NameHash(dev.name)));
  if (!loc) return base::Fail(where + ": " + loc.error().Text());
  p.locationId = *loc;
  if (d.contains("usages")) {
    for (const auto& u : d.at("usages")) {
      if (!u.is_array() || u.size() != 2) return base::Fail(where + ": each usage is [usagePage, usage]");
      auto page = Number(u[0], "usagePage");
      auto usage = Number(u[1], "usage");
      if (!page || !usage) return base::Fail(where + ": bad usage pair");
      p.usagePairs.push_back({*page, *usage});
    }
  }
  if (!p.usagePairs.empty()) {
    p.primaryUsagePage = p.usagePairs[0].usagePage;
    p.primaryUsage = p.usagePairs[0].usage;
  }
  if (d.contains("reportDescriptor")) {
    auto desc = ParseHex(d.at("reportDescriptor").get<std::string>());
    if (!desc) return base::Fail(where + " (" + dev.name + ") reportDescriptor: " + desc.error().Text());
    p.reportDescriptor = std::move(*desc);
  } else if (!p.usagePairs.empty()) {
    p.reportDescriptor = DefaultSimReportDescriptor(p.usagePairs[0]);
  }
  p.numberedReports = d.value("reportIds", false);
  p.path = "sim:" + dev.name;
  dev.wantConnected = d.value("connected", true);
  if (d.contains("input")) {
    for (const auto& r : d.at("input")) {
      auto report = ParseHex(r.get<std::string>());
      if (!report) return base::Fail(where + " (" + dev.name + ") input: " + report.error().Text());
      if (report->empty()) return base::Fail(where + " (" + dev.name + ") input: an empty report");
      dev.input.push_back(std::move(*report));
    }
  }
  if (d.contains("script")) {
    size_t i = 0;
    for (const auto& r : d.at("script")) {
      auto rule = ParseRule(r, where + " (" + dev.name + ") script " + std::to_string(i++));
      if (!rule) return base::Fail(rule.error());
      dev.rules.push_back(std::move(*rule));
    }
  }
  return dev;
}

base::Result<std::vector<Device>> ParseDevicesUnchecked(const json& doc);

// A field of the wrong JSON type makes nlohmann throw; the file's reader reports it as an error.
base::Result<std::vector<Device>> ParseDevices(const json& doc) {
  try {
    return ParseDevicesUnchecked(doc);
  } catch (const json::exception& e) {
    return base::Fail(std::string("simulated-device file: ") + e.what());
  }
}

base::Result<std::vector<Device>> ParseDevicesUnchecked(const json& doc) {
  if (!doc.is_object()) return base::Fail("simulated-device file: the top level must be an object");
  std::vector<Device> out;
  if (!doc.contains("devices")) return out;
  size_t i = 0;
  for (const auto& d : doc.at("devices")) {
    auto dev = ParseDevice(d, i++);
    if (!dev) return base::Fail(dev.error());
    for (const auto& o : out) {
      if (o.name == dev->name) return base::Fail("simulated-device file: duplicate id \"" + dev->name + "\"");
    }
    out.push_back(std::move(*dev));
  }
  return out;
}

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

bool StartsWith(std::span<const uint8_t> report, const std::vector<uint8_t>& prefix) {
  return prefix.size() <= report.size() && std::equal(prefix.begin(), prefix.end(), report.begin());
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("cannot read simulated-device file " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace sim_backend_internals
using namespace sim_backend_internals;

struct SimBackend::Impl {
  mutable std::mutex stateMutex;
  std::vector<Device> devices;  // guarded by stateMutex
  DeviceId nextId = 1;

  std::mutex traceMutex;
  std::FILE* trace = nullptr;  // guarded by traceMutex, and so is tracePath
  std::string tracePath;

  std::map<std::string, SimResponder, std::less<>> responders;  // by device id; guarded by stateMutex

  // Applies a rule's unplug and plug lists (set by the back end; called without stateMutex).
  std::function<void(const std::vector<std::string>& unplug, const std::vector<std::string>& plug)> reenumerate;

  ~Impl() {
    if (trace) std::fclose(trace);
  }

  void Trace(const Device& d, uint32_t handle, const char* type, std::span<const uint8_t> bytes) {
    TraceText(d.name, handle, type, ToHex(bytes));
  }
  void TraceText(std::string_view device, uint32_t handle, std::string_view type, std::string_view data) {
    std::lock_guard lock(traceMutex);
    if (!trace) return;
    std::fprintf(trace, "%s\t%.*s\t%u\t%.*s\t%.*s\n", NowText().c_str(), static_cast<int>(device.size()),
                 device.data(), handle, static_cast<int>(type.size()), type.data(), static_cast<int>(data.size()),
                 data.data());
    std::fflush(trace);
  }

  Device* ById(DeviceId id) {
    for (auto& d : devices) {
      if (d.connected && d.id == id) return &d;
    }
    return nullptr;
  }
  Device* ByName(std::string_view name) {
    for (auto& d : devices) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }

  struct Delivery {
    std::vector<std::shared_ptr<Sink>> sinks;
    uint8_t reportId = 0;
    std::vector<uint8_t> report;
  };

  static Delivery DeliveryFor(Device& d, std::vector<uint8_t> report) {
    Delivery out;
    for (auto it = d.sinks.begin(); it != d.sinks.end();) {
      if (auto s = it->lock()) {
        out.sinks.push_back(std::move(s));
        ++it;
      } else {
        it = d.sinks.erase(it);
      }
    }
    out.reportId = d.props.numberedReports && !report.empty() ? report[0] : 0;
    out.report = std::move(report);
    return out;
  }

  static void Deliver(const Delivery& delivery) {
    for (const auto& s : delivery.sinks) {
      std::lock_guard lock(s->m);
      if (!s->alive || !s->fn) continue;
      try {
        s->fn(delivery.reportId, delivery.report);
      } catch (...) {
        // An input function that throws loses its report; the device goes on.
      }
    }
  }

  // The rule that answers this request: nullptr when none matches. Sets failed when it refuses.
  static Rule* Find(Device& d, On on, std::span<const uint8_t> report, bool& failed) {
    failed = false;
    for (auto& r : d.rules) {
      if (r.on != on || !StartsWith(report, r.match)) continue;
      if (r.failRemaining != 0) {
        if (r.failRemaining > 0) --r.failRemaining;
        failed = true;
      }
      return &r;
    }
    return nullptr;
  }

  static std::optional<std::vector<uint8_t>> Answer(Rule& r, std::span<const uint8_t> report) {
    if (r.echo) return std::vector<uint8_t>(report.begin(), report.end());
    if (r.answers.empty()) return std::nullopt;
    std::vector<uint8_t> a = r.answers[std::min(r.next, r.answers.size() - 1)];
    if (r.next < r.answers.size()) ++r.next;
    return a;
  }

  base::Status Set(DeviceId id, uint32_t handle, ReportType type, std::span<const uint8_t> report) {
    if (report.empty()) return base::Fail("empty report");
    std::optional<Delivery> delivery;
    std::optional<Delivery> sent;  // the device's own input report after the set
    std::vector<std::string> unplug, plug;
    {
      std::lock_guard lock(stateMutex);
      Device* d = ById(id);
      if (!d) return base::Fail("simulated device is not connected");
      const bool feature = type == ReportType::Feature;
      Trace(*d, handle, feature ? "feature" : "output", report);
      // The chip model first, then the script; either may answer, refuse and re-enumerate.
      std::optional<std::vector<uint8_t>> reply;
      SimAnswer modelled;
      if (auto it = responders.find(d->name); it != responders.end() && it->second) {
        modelled = it->second({feature ? SimRequest::Kind::Feature : SimRequest::Kind::Output, report});
      }
      if (modelled.handled) {
        if (modelled.fail) return base::Fail("simulated device refused the report");
        unplug = std::move(modelled.unplug);
        plug = std::move(modelled.plug);
        if (!modelled.reply.empty()) reply = std::move(modelled.reply);
        if (!modelled.send.empty()) sent = DeliveryFor(*d, std::move(modelled.send));
      } else {
        bool failed = false;
        Rule* r = Find(*d, feature ? On::Feature : On::Output, report, failed);
        if (failed) return base::Fail("simulated device refused the report");
        if (r) {
          unplug = r->unplug;
          plug = r->plug;
          reply = Answer(*r, report);
          if (!r->send.empty()) sent = DeliveryFor(*d, r->send);
        }
      }
      if (reply) {
        if (feature) d->heldFeature[report[0]] = std::move(*reply);
        else delivery = DeliveryFor(*d, std::move(*reply));
      }
    }
    // Outside the state lock: an input function may call back into the back end.
    if (delivery) Deliver(*delivery);
    if (sent) Deliver(*sent);
    if ((!unplug.empty() || !plug.empty()) && reenumerate) reenumerate(unplug, plug);
    return {};
  }

  base::Result<size_t> Get(DeviceId id, uint32_t handle, ReportType type, std::span<uint8_t> report) {
    if (report.empty()) return base::Fail("empty report buffer");
    std::lock_guard lock(stateMutex);
    Device* d = ById(id);
    if (!d) return base::Fail("simulated device is not connected");
    const bool feature = type == ReportType::Feature;
    const uint8_t reportId = report[0];
    std::optional<SimAnswer> modelled;
    if (auto it = responders.find(d->name); it != responders.end() && it->second) {
      SimAnswer a = it->second({feature ? SimRequest::Kind::GetFeature : SimRequest::Kind::GetInput, report.first(1)});
      if (a.handled) modelled = std::move(a);
    }
    bool failed = false;
    Rule* r = modelled ? nullptr : Find(*d, feature ? On::GetFeature : On::GetInput, report.first(1), failed);
    if (failed || (modelled && modelled->fail)) {
      Trace(*d, handle, feature ? "get-feature" : "get-input", report.first(1));
      return base::Fail("simulated device refused the request");
    }
    std::vector<uint8_t> answer;
    if (modelled) {
      answer = std::move(modelled->reply);
    } else if (r) {
      if (auto a = Answer(*r, report.first(1))) answer = std::move(*a);
    } else if (feature) {
      if (auto it = d->heldFeature.find(reportId); it != d->heldFeature.end()) answer = it->second;
    }
    if (answer.empty()) {
      const uint32_t size = feature ? d->props.maxFeatureReportSize : d->props.maxInputReportSize;
      answer.assign(std::max<uint32_t>(size, 1), 0);
      answer[0] = reportId;
    }
    const size_t n = std::min(answer.size(), report.size());
    std::copy_n(answer.begin(), n, report.begin());
    Trace(*d, handle, feature ? "get-feature" : "get-input", std::span<const uint8_t>(answer).first(n));
    return n;
  }
};

namespace {

class SimOpenDevice final : public OpenDevice {
 public:
  SimOpenDevice(std::shared_ptr<SimBackend::Impl> impl, DeviceId id, uint32_t handle, std::shared_ptr<Sink> sink)
      : impl_(std::move(impl)), id_(id), handle_(handle), sink_(std::move(sink)) {}
  ~SimOpenDevice() override {
    // Waits for a delivery in progress; none starts afterwards.
    std::lock_guard lock(sink_->m);
    sink_->alive = false;
  }
  base::Status SetReport(ReportType type, std::span<const uint8_t> report) override {
    if (type == ReportType::Input) return base::Fail("input reports cannot be sent");
    return impl_->Set(id_, handle_, type, report);
  }
  base::Result<size_t> GetReport(ReportType type, std::span<uint8_t> report) override {
    if (type == ReportType::Output) return base::Fail("output reports cannot be read");
    return impl_->Get(id_, handle_, type, report);
  }

 private:
  std::shared_ptr<SimBackend::Impl> impl_;
  DeviceId id_;
  uint32_t handle_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace

base::Result<std::shared_ptr<SimBackend>> SimBackend::FromJson(const json& doc, SimOptions options,
                                                               const std::string& baseDir) {
  std::shared_ptr<SimBackend> b(new SimBackend());
  b->impl_ = std::make_shared<Impl>();
  std::weak_ptr<SimBackend> weak = b;
  b->impl_->reenumerate = [weak](const std::vector<std::string>& unplug, const std::vector<std::string>& plug) {
    auto self = weak.lock();
    if (!self) return;
    for (const std::string& n : unplug) (void)self->Unplug(n);
    for (const std::string& n : plug) (void)self->Plug(n);
  };
  b->traceOptions_ = options;
  b->baseDir_ = baseDir;
  if (auto st = b->OpenTrace(doc); !st) return base::Fail(st.error());
  int poll = 200;
  if (doc.is_object() && doc.contains("pollMs") && doc.at("pollMs").is_number_integer()) {
    poll = doc.at("pollMs").get<int>();
  }
  b->pollMs_ = options.pollMs >= 0 ? options.pollMs : poll;
  std::lock_guard lock(b->changeMutex_);
  if (auto st = b->Apply(doc, true); !st) return base::Fail(st.error());
  return b;
}

base::Result<std::shared_ptr<SimBackend>> SimBackend::FromFile(const std::string& path, SimOptions options) {
  auto text = ReadWholeFile(path);
  if (!text) return base::Fail(text.error());
  json doc = base::NlohmannParseOrDiscarded(*text);
  if (doc.is_discarded()) {
    // Caught half written (or being edited): no devices for now, and the watch applies the file
    // once it is whole, as it does any later edit.
    std::fprintf(stderr, "simulated HID: %s is not valid JSON yet; watching it\n", path.c_str());
    doc = json::object();
  }
  auto b = FromJson(doc, options, std::filesystem::path(path).parent_path().string());
  if (!b) return b;
  (*b)->filePath_ = path;
  (*b)->appliedText_ = std::move(*text);
  return b;
}

SimBackend::~SimBackend() { Stop(); }

// The options' path, else the document's "trace" (relative to the file's folder). A file that is
// not whole at start names none yet: its trace opens with the first whole read.
base::Status SimBackend::OpenTrace(const json& doc) {
  if (!traceOptions_.trace) return {};
  std::string trace = traceOptions_.tracePath;
  if (trace.empty() && doc.is_object() && doc.contains("trace") && doc.at("trace").is_string()) {
    trace = doc.at("trace").get<std::string>();
    if (!trace.empty() && std::filesystem::path(trace).is_relative()) {
      trace = (std::filesystem::path(baseDir_) / trace).string();
    }
  }
  if (trace.empty()) return {};
  std::lock_guard lock(impl_->traceMutex);
  if (impl_->trace) return {};  // opened once, kept for the back end's life
  // Every report a device got, like a log of the data folder: the user's alone.
  const int fd = ::open(trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, base::kPrivateFileMode);
  impl_->trace = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (!impl_->trace) {
    if (fd >= 0) ::close(fd);
    return base::Fail("cannot open trace file " + trace);
  }
  impl_->tracePath = trace;
  return {};
}

std::string SimBackend::TracePath() const {
  std::lock_guard lock(impl_->traceMutex);
  return impl_->tracePath;
}

base::Status SimBackend::Apply(const json& doc, bool initial) {
  auto parsed = ParseDevices(doc);
  if (!parsed) return base::Fail(parsed.error());
  struct Event {
    bool matched;
    DeviceId id;
    DeviceProperties props;
  };
  std::vector<Event> events;
  // New "input" entries per device, sent once the plugging above has reached the listener, so
  // that a device plugged in by this edit gets them on the handles opened for it.
  std::vector<std::pair<std::string, std::vector<std::vector<uint8_t>>>> input;
  {
    std::lock_guard lock(impl_->stateMutex);
    auto& devices = impl_->devices;
    auto unplug = [&](Device& d) {
      if (!d.connected) return;
      d.connected = false;
      events.push_back({false, d.id, {}});
    };
    for (auto it = devices.begin(); it != devices.end();) {
      auto p = std::find_if(parsed->begin(), parsed->end(), [&](const Device& n) { return n.name == it->name; });
      if (p == parsed->end()) {
        unplug(*it);
        it = devices.erase(it);
        continue;
      }
      if (p->props != it->props) unplug(*it);
      ++it;
    }
    for (auto& n : *parsed) {
      Device* d = impl_->ByName(n.name);
      if (!d) {
        devices.push_back(Device{});
        d = &devices.back();
        d->name = n.name;
      }
      d->props = n.props;
      d->rules = std::move(n.rules);
      d->wantConnected = n.wantConnected;
      if (n.wantConnected && !d->connected) {
        d->connected = true;
        d->id = impl_->nextId++;
        d->heldFeature.clear();
        d->sinks.clear();
        if (!initial) events.push_back({true, d->id, d->props});
      } else if (!n.wantConnected) {
        unplug(*d);
      }
      // Entries in the file when it is first read count as sent: nothing is open yet. A list
      // that shrank counts its remaining entries as sent, so that later additions are new.
      if (!initial && d->connected && n.input.size() > d->inputSent) {
        input.emplace_back(d->name, std::vector<std::vector<uint8_t>>(n.input.begin() + d->inputSent, n.input.end()));
      }
      d->inputSent = n.input.size();
    }
  }
  if (listener_) {
    for (const auto& e : events) {
      if (e.matched) listener_->DeviceMatched(e.id, e.props);
      else listener_->DeviceRemoved(e.id);
    }
  }
  for (auto& [name, reports] : input) {
    for (auto& report : reports) {
      Impl::Delivery delivery;
      {
        std::lock_guard lock(impl_->stateMutex);
        Device* d = impl_->ByName(name);
        if (!d || !d->connected) break;
        delivery = Impl::DeliveryFor(*d, std::move(report));
      }
      Impl::Deliver(delivery);
    }
  }
  return {};
}

base::Status SimBackend::Start(Listener& listener) {
  {
    std::lock_guard change(changeMutex_);
    if (listener_) return base::Fail("simulated back end already started");
    listener_ = &listener;
    std::vector<std::pair<DeviceId, DeviceProperties>> present;
    {
      std::lock_guard lock(impl_->stateMutex);
      for (const auto& d : impl_->devices) {
        if (d.connected) present.emplace_back(d.id, d.props);
      }
    }
    for (const auto& [id, props] : present) listener.DeviceMatched(id, props);
  }
  if (!filePath_.empty() && pollMs_ > 0) {
    watcher_ = std::jthread([this](std::stop_token st) { Watch(st); });
  }
  return {};
}

void SimBackend::Stop() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  std::lock_guard change(changeMutex_);
  listener_ = nullptr;
}

namespace {

// Edits of the device file, seen through inotify: writes to the file itself, and a file made or
// renamed over it in its folder (how editors save). The folder is watched for those two only, so
// other files there (the trace beside it) wake nothing. Without inotify, `ok` is false and the
// caller polls.
class FileEdits {
 public:
  explicit FileEdits(const std::string& path) : path_(path), name_(std::filesystem::path(path).filename().string()) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ >= 0 && wake_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE) >= 0) {
      ok_ = true;
      WatchFile();
    }
  }
  ~FileEdits() {
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
  }
  FileEdits(const FileEdits&) = delete;
  FileEdits& operator=(const FileEdits&) = delete;

  bool ok() const { return ok_; }
  // Wakes a Wait in progress (the stop request).
  void Wake() const {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }
  // Blocks until the file may have changed (true) or Wake was called (false).
  bool Wait() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (p[1].revents != 0) return false;
      if (Drained()) return true;
    }
  }

 private:
  // The file as it is now (a new one after a rename over it); a missing file is watched again
  // once it is made.
  void WatchFile() { fileWatch_ = inotify_add_watch(fd_, path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE); }

  // Reads the pending events; true when one concerns the file or some were lost.
  bool Drained() {
    alignas(inotify_event) char buf[4096];
    bool ours = false;
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return ours;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if ((e->mask & IN_Q_OVERFLOW) != 0) {
          ours = true;
        } else if (e->len > 0 && name_ == e->name) {
          WatchFile();
          ours = true;
        } else if (e->len == 0 && e->wd == fileWatch_ && (e->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
          ours = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  std::string path_, name_;
  int fd_ = -1, wake_ = -1, fileWatch_ = -1;
  bool ok_ = false;
};

}  // namespace

void SimBackend::Watch(std::stop_token stop) {
  // Woken by edits where inotify works; otherwise the file is looked at every pollMs_.
  FileEdits edits(filePath_);
  std::stop_callback woken(stop, [&edits] { edits.Wake(); });
  std::mutex m;
  std::condition_variable_any cv;
  // The first look comes at once: an edit made before the watch began still counts.
  bool first = edits.ok();
  while (!stop.stop_requested()) {
    if (first) {
      first = false;
    } else if (edits.ok()) {
      if (!edits.Wait()) continue;
    } else {
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, std::chrono::milliseconds(pollMs_), [] { return false; });
    }
    if (stop.stop_requested()) break;
    try {
      auto text = ReadWholeFile(filePath_);
      if (!text) continue;
      std::lock_guard change(changeMutex_);
      // Compared with what was last applied, so an edit made before this thread ran still counts.
      if (*text == appliedText_) continue;
      json doc = base::NlohmannParseOrDiscarded(*text);
      if (doc.is_discarded()) continue;  // a half-written file; the next look sees the rest
      if (auto st = OpenTrace(doc); !st) std::fprintf(stderr, "simulated HID: %s\n", st.error().what());
      if (auto st = Apply(doc, false); !st) {
        std::fprintf(stderr, "simulated HID: %s\n", st.error().what());
      }
      appliedText_ = std::move(*text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "simulated HID: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "simulated HID: watching the device file failed\n");
    }
  }
}

base::Status SimBackend::Reload() {
  if (filePath_.empty()) return base::Fail("simulated back end has no file");
  auto text = ReadWholeFile(filePath_);
  if (!text) return base::Fail(text.error());
  json doc = base::NlohmannParseOrDiscarded(*text);
  if (doc.is_discarded()) return base::Fail("simulated-device file " + filePath_ + " is not valid JSON");
  std::lock_guard change(changeMutex_);
  if (auto opened = OpenTrace(doc); !opened) return opened;
  auto st = Apply(doc, false);
  if (st) appliedText_ = std::move(*text);
  return st;
}

base::Status SimBackend::Plug(std::string_view name) {
  std::lock_guard change(changeMutex_);
  DeviceId id = 0;
  DeviceProperties props;
  {
    std::lock_guard lock(impl_->stateMutex);
    Device* d = impl_->ByName(name);
    if (!d) return base::Fail("no simulated device \"" + std::string(name) + "\"");
    if (d->connected) return {};
    d->connected = true;
    d->id = impl_->nextId++;
    d->heldFeature.clear();
    d->sinks.clear();
    id = d->id;
    props = d->props;
  }
  if (listener_) listener_->DeviceMatched(id, props);
  return {};
}

base::Status SimBackend::Unplug(std::string_view name) {
  std::lock_guard change(changeMutex_);
  DeviceId id = 0;
  {
    std::lock_guard lock(impl_->stateMutex);
    Device* d = impl_->ByName(name);
    if (!d) return base::Fail("no simulated device \"" + std::string(name) + "\"");
    if (!d->connected) return {};
    d->connected = false;
    id = d->id;
  }
  if (listener_) listener_->DeviceRemoved(id);
  return {};
}

void SimBackend::SetResponder(std::string_view name, SimResponder fn) {
  std::lock_guard lock(impl_->stateMutex);
  if (fn) impl_->responders[std::string(name)] = std::move(fn);
  else impl_->responders.erase(std::string(name));
}

base::Status SimBackend::InjectInput(std::string_view name, std::span<const uint8_t> report) {
  Impl::Delivery delivery;
  {
    std::lock_guard lock(impl_->stateMutex);
    Device* d = impl_->ByName(name);
    if (!d || !d->connected) return base::Fail("simulated device \"" + std::string(name) + "\" is not connected");
    delivery = Impl::DeliveryFor(*d, std::vector<uint8_t>(report.begin(), report.end()));
  }
  Impl::Deliver(delivery);
  return {};
}

void SimBackend::TraceLine(std::string_view device, uint32_t handle, std::string_view kind, std::string_view data) {
  impl_->TraceText(device, handle, kind, data);
}

std::optional<DeviceId> SimBackend::IdOf(std::string_view name) const {
  std::lock_guard lock(impl_->stateMutex);
  for (const auto& d : impl_->devices) {
    if (d.name == name && d.connected) return d.id;
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<OpenDevice>> SimBackend::Open(DeviceId id, const OpenOptions& options,
                                                           InputReportFn onInput) {
  std::lock_guard lock(impl_->stateMutex);
  Device* d = impl_->ById(id);
  if (!d) return base::Fail("simulated device is not connected");
  auto sink = std::make_shared<Sink>();
  sink->fn = std::move(onInput);
  d->sinks.push_back(sink);
  return std::unique_ptr<OpenDevice>(new SimOpenDevice(impl_, id, options.handle, std::move(sink)));
}

}  // namespace platform::hid
