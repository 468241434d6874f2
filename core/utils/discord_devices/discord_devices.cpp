// Building and posting the certified-device report.
#include "core/utils/discord_devices/discord_devices.h"

#include <algorithm>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/device/driver/driver.h"
#include "core/device/handler.h"
#include "core/models/user/user.h"
#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils::discord_devices {

namespace {

constexpr std::uint32_t kPayloadSize = 140;
constexpr std::size_t kNameLimit = 128;  // a name takes at most 127 bytes: a zero byte always follows
constexpr std::size_t kReplyHeader = 8;

// What a device description declares (`discord-certified-properties`), by JSON field names.
struct certifiedModel {
  std::string Name;
  std::string Url;
  static base::JsonFields JsonDecl() {
    return {"certifiedModel", {base::JsonField<&certifiedModel::Name>("name"), base::JsonField<&certifiedModel::Url>("url")}};
  }
};
struct certifiedFunction {
  std::uint32_t Type = 0;  // 0 audio output, 1 audio input
  std::uint32_t Vid = 0;
  std::uint32_t Pid = 0;
  std::string Name;
  static base::JsonFields JsonDecl() {
    return {"certifiedFunction",
            {base::JsonField<&certifiedFunction::Type>("type"), base::JsonField<&certifiedFunction::Vid>("vid"),
             base::JsonField<&certifiedFunction::Pid>("pid"), base::JsonField<&certifiedFunction::Name>("name")}};
  }
};
struct certifiedProperties {
  certifiedModel Model;
  std::vector<certifiedFunction> Devices;
  static base::JsonFields JsonDecl() {
    return {"certifiedProperties", {base::JsonField<&certifiedProperties::Model>("model"),
                                    base::JsonField<&certifiedProperties::Devices>("devices")}};
  }
};

// One entry of the payload's devices list.
struct namedUrl {
  std::string Name;
  std::string Url;
  static base::JsonFields JsonDecl() {
    return {"namedUrl", {base::JsonField<&namedUrl::Name>("name"), base::JsonField<&namedUrl::Url>("url")}};
  }
};
struct certifiedEntry {
  std::string Type;
  std::string Id;
  namedUrl Vendor;
  namedUrl Model;
  std::vector<std::string> Related;
  static base::JsonFields JsonDecl() {
    return {"certifiedEntry",
            {base::JsonField<&certifiedEntry::Type>("type"), base::JsonField<&certifiedEntry::Id>("id"),
             base::JsonField<&certifiedEntry::Vendor>("vendor"), base::JsonField<&certifiedEntry::Model>("model"),
             base::JsonField<&certifiedEntry::Related>("related")}};
  }
};

struct payloadArgs {
  std::vector<base::JsonRaw> Devices;
  static base::JsonFields JsonDecl() { return {"payloadArgs", {base::JsonField<&payloadArgs::Devices>("devices")}}; }
};
struct payload {
  std::string Nonce;
  std::string Cmd;
  payloadArgs Args;
  static base::JsonFields JsonDecl() {
    return {"payload", {base::JsonField<&payload::Nonce>("nonce"), base::JsonField<&payload::Cmd>("cmd"),
                        base::JsonField<&payload::Args>("args")}};
  }
};

void PutLE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The text of a function's answer: after the header, without the trailing zero bytes.
std::string EndpointId(const std::vector<std::uint8_t>& data) {
  if (data.size() <= kReplyHeader) return {};
  auto end = data.end();
  while (end != data.begin() + kReplyHeader && *(end - 1) == 0) --end;
  return std::string(data.begin() + kReplyHeader, end);
}

}  // namespace

std::vector<int> DefaultPorts() {
  std::vector<int> ports;
  for (int p = 6463; p <= 6472; ++p) ports.push_back(p);
  return ports;
}

std::vector<std::uint8_t> EndpointQuery(std::uint32_t vid, std::uint32_t pid, std::uint32_t type, const std::string& name) {
  std::vector<std::uint8_t> packet(8 + kPayloadSize, 0);
  PutLE32(packet, 0, 1);
  PutLE32(packet, 4, kPayloadSize);
  PutLE32(packet, 8, vid);
  PutLE32(packet, 12, pid);
  PutLE32(packet, 16, type);
  const std::size_t n = std::min(name.size(), kNameLimit - 1);
  std::copy_n(name.begin(), n, packet.begin() + 20);
  return packet;
}

service::service(Services services, Options options) : services_(std::move(services)), options_(std::move(options)) {
  web::HttpClientOptions http;
  http.timeout = options_.portTimeout;
  http.connectTimeout = options_.connectTimeout;
  http.protocols = "http";
  if (auto c = web::HttpClient::New(http); !c) {
    base::LogError("discord devices: no HTTP client: %s", c.error());
  } else {
    client_ = *c;
  }
  sender_ = base::StartTask("discord certified sender", [this](std::stop_token stop) { senderLoop(stop); });
}

service::~service() {
  sender_.RequestStop();
  (void)requests_.Close();
  sender_.Join();
  (void)requestTasks_.WaitFor(std::chrono::seconds(5));
}

void service::SendCertifiedDeviceData() {
  requestTasks_.Start("discord request", [this] { (void)requests_.Send(true); });
}

void service::senderLoop(std::stop_token stop) {
  for (;;) {
    if (!requests_.Receive(stop)) return;
    // A burst of requests gives one report.
    while (requests_.TryReceive()) {
    }
    panicprotection::CallWithPanicProtection([&] { sendReport(stop); }, "discord certified", false);
  }
}

std::vector<std::string> service::buildEntries() {
  std::vector<std::string> out;
  if (!services_.users || !services_.userDevices || !services_.handler || !services_.driver) return out;
  auto user = services_.users->GetCurrent();
  if (!user) {
    base::LogError("Error getting user for discord devices: %s\n", user.error());
    return out;
  }
  auto devices = services_.userDevices(user->Id);
  if (!devices) {
    base::LogError("Error getting devices for discord devices: %s\n", devices.error());
    return out;
  }
  for (const auto& device : *devices) {
    if (device.Connected == 0 || device.ConnectedProductId == 0) continue;
    const auto pid = static_cast<std::uint32_t>(device.ConnectedProductId);
    auto [supported, supportedErr] = services_.handler->EvalDeviceFunction(pid, "discord-certified-supported");
    if (supportedErr) {
      base::LogError("Error running \"discord-certified-supported\" on %s: %s\n", device.FullName, *supportedErr);
      continue;
    }
    if (!supported || !supported->is_boolean() || !supported->get<bool>()) continue;

    auto [props, propsErr] = services_.handler->EvalDeviceFunction(pid, "discord-certified-properties");
    if (propsErr) {
      base::LogError("Error running \"discord-certified-properties\" on %s: %s\n", device.FullName, *propsErr);
      continue;
    }
    certifiedProperties properties;
    if (auto st = base::JsonUnmarshal(props ? props->dump() : "null", properties); !st) {
      base::LogError("Error parsing discord properties on %s: %s\n", device.FullName, st.error());
      continue;
    }

    auto [attrs, attrsErr] = services_.handler->EvalDeviceFunction(pid, "discord-certified-get-attributes");
    if (attrsErr) {
      base::LogError("Error running \"discord-certified-get-attributes\" on %s: %s\n", device.FullName, *attrsErr);
      continue;
    }
    if (!attrs || !attrs->is_object()) {
      base::LogError("\"discord-certified-get-attributes\" returned a bad response: %+v\n",
                     attrs ? attrs->dump() : std::string("null"));
      continue;
    }

    std::vector<certifiedEntry> entries;
    for (const auto& fn : properties.Devices) {
      std::string type;
      if (fn.Type == 0) {
        type = "audiooutput";
      } else if (fn.Type == 1) {
        type = "audioinput";
      } else {
        base::LogError("Unknown device type %d in %s\n", fn.Type, device.FullName);
        continue;
      }
      auto answer = services_.driver->Read(0, 6, EndpointQuery(fn.Vid, fn.Pid, fn.Type, fn.Name));
      if (answer.Code == kNoEndpoint) continue;
      // A failed query's buffer is the query itself, not an endpoint id: the function is left
      // out rather than reported under bytes of its own name.
      if (answer.Code != 0) {
        base::LogError("Error getting mmdevice status: 0x%08X\n", answer.Code);
        continue;
      }
      std::string id = EndpointId(answer.Data);
      base::LogInfo("DeviceId: %s\n", id);
      if (id.empty()) continue;
      certifiedEntry e;
      e.Type = type;
      e.Id = std::move(id);
      e.Vendor = {"Kelvara", options_.website};
      e.Model = {properties.Model.Name.empty() ? device.FullName : properties.Model.Name, properties.Model.Url};
      entries.push_back(std::move(e));
    }
    for (auto& e : entries) {
      for (const auto& other : entries) {
        if (other.Id != e.Id) e.Related.push_back(other.Id);
      }
    }
    for (const auto& e : entries) {
      auto text = base::JsonMarshal(e);
      if (!text) {
        base::LogError("Error marshalling JSON for discord: %s\n", text.error());
        continue;
      }
      if (e.Type != "audioinput" || attrs->empty()) {
        out.push_back(std::move(*text));
        continue;
      }
      // An input entry carries the description's attributes beside its own fields; an
      // attribute named like a field replaces it.
      auto flat = base::NlohmannParse(*text);
      for (const auto& [key, value] : attrs->items()) flat[key] = value;
      auto flatText = base::JsonMarshal(flat);
      if (!flatText) {
        base::LogError("Error marshalling JSON for discord: %s\n", flatText.error());
        continue;
      }
      out.push_back(std::move(*flatText));
    }
  }
  return out;
}

void service::sendReport(std::stop_token stop) {
  auto entries = buildEntries();
  if (entries.empty()) return;
  payload p;
  p.Nonce = base::NewUUIDString();
  p.Cmd = "SET_CERTIFIED_DEVICES";
  for (auto& e : entries) p.Args.Devices.push_back(base::JsonRaw{std::move(e)});
  auto body = base::JsonMarshal(p);
  if (!body) {
    base::LogError("Error marshalling JSON for discord: %s\n", body.error());
    return;
  }
  base::LogInfo("Sending Discord Payload: %s\n", *body);
  if (options_.clientId.empty()) {
    base::LogInfo("discord devices: no Discord client id in this build; nothing posted");
    return;
  }
  if (!client_) return;

  std::vector<int> ports;
  const int remembered = rememberedPort_.exchange(0);
  if (remembered != 0) ports.push_back(remembered);
  for (int port : options_.ports) {
    if (port != remembered) ports.push_back(port);
  }
  for (int port : ports) {
    if (stop.stop_requested()) return;
    const std::string url = base::Sprintf("http://127.0.0.1:%d/rpc?v=1&client_id=%s", port,
                                          base::url::QueryEscape(options_.clientId));
    auto answer = client_->Post(url, *body, {{"Content-Type", "application/json"}});
    if (!answer) {
      base::LogError("error posting Discord json: %s\n", answer.error());
      continue;
    }
    if (answer->status == 200) {
      rememberedPort_.store(port);
      base::LogInfo("discord devices posted!\n");
    } else {
      base::LogError("error response when posting Discord json: %s\n", answer->body);
    }
    return;
  }
}

}  // namespace core::utils::discord_devices
