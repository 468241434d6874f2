#include "core/device/support/read.h"

#include <functional>
#include <optional>
#include <vector>

#include "core/device/support/alist.h"
#include "core/device/support/api.h"
#include "core/device/support/raw.h"
#include "core/device/support/structure.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;

// The hooks still owed to the APIs reached so far; run in reverse order when the read ends.
class Closings {
 public:
  struct Entry {
    std::shared_ptr<DeviceApi> Api;
    LetBindings Lets;
    bool Succeeded = false;
  };
  Entry& Add(std::shared_ptr<DeviceApi> api, LetBindings lets) {
    entries_.push_back({std::move(api), std::move(lets), false});
    return entries_.back();
  }
  ~Closings() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (!it->Succeeded) {
        if (auto st = ExecWithBindings(*it->Api, it->Api->OnReadFailure.get(), it->Lets); !st) {
          base::LogError("error executing api-read-failure: %s", st.error().Text());
        }
      }
      if (auto st = ExecWithBindings(*it->Api, it->Api->Finally.get(), it->Lets); !st) {
        base::LogError("error executing api-finally: %s", st.error().Text());
      }
    }
  }

 private:
  std::vector<Entry> entries_;  // reserved up front: references handed out stay valid
 public:
  void Reserve(std::size_t n) { entries_.reserve(n); }
};

struct Prepared {
  std::shared_ptr<DeviceApi> Api;
  ExpandedDeviceStructure Structure;
  std::vector<std::uint8_t> Request;
  LetBindings Lets;
};

// Steps common to the real and simulated reads: checks, request bytes and lets. Blocked APIs
// give nullopt.
base::Result<std::optional<Prepared>> Prepare(DeviceDeclaration& decl, Data* name, Data* args) {
  std::string apiName = parenth::StringValue(name);
  std::shared_ptr<DeviceApi> api = decl.GetApiNamed(apiName);
  if (!api) return std::unexpected(base::Errorf("Can't find api for %s", apiName));
  if (decl.BlockCommandsAtomic.load() == 1 && !api->Unblockable) return std::optional<Prepared>();
  if (!decl.GetStructureNamed(apiName)) return std::unexpected(base::Errorf("Can't find structure for %s", apiName));
  auto expanded = decl.GetExpandedStructureNamed(apiName);
  if (!expanded) return std::unexpected(base::Errorf("Can't find structure for %s", apiName));
  if (!api->Read) return std::unexpected(base::Errorf("No read command defined for %s", apiName));
  Prepared p{api, std::move(*expanded), {}, {}};
  std::lock_guard calc(api->CalcMutex);
  p.Structure.Outgoing.PopulateFromJson(args);
  auto bytes = p.Structure.Outgoing.Bytes();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = api->Env->BindLocallyTo(parenth::Intern("payload"), parenth::ByteArrayWithValue(std::move(*bytes))); !r) {
    return std::unexpected(base::Errorf("error binding payload: %s", r.error().Text()));
  }
  auto lets = EvalLet(*api);
  if (!lets) return std::unexpected(lets.error());
  p.Lets = std::move(*lets);
  auto packet = api->Read->SerializePayload(p.Lets);
  if (!packet) return std::unexpected(base::Errorf("error serializing payload: %s", packet.error().Text()));
  p.Request = std::move(*packet);
  return std::optional<Prepared>(std::move(p));
}

using Answer = std::function<base::Result<std::string>(Prepared&)>;

base::Result<std::string> RunRead(DeviceDeclaration& decl, std::string_view requestJson, const Answer& answer) {
  auto request = parenth::JsonStringToLisp(requestJson);
  if (!request) return std::unexpected(request.error());
  const auto pairs = AlistPairs(request->get());
  Closings closings;
  closings.Reserve(pairs.size());
  std::string members;
  for (auto [name, args] : pairs) {
    auto prepared = Prepare(decl, name, args);
    if (!prepared) return std::unexpected(prepared.error());
    if (!*prepared) continue;
    Prepared& p = **prepared;
    auto& closing = closings.Add(p.Api, p.Lets);
    auto json = answer(p);
    if (!json) return std::unexpected(json.error());
    if (!members.empty()) members += ",";
    members += base::JsonQuote(p.Api->Name) + ":" + *json;
    closing.Succeeded = true;
    if (auto st = ExecWithBindings(*p.Api, p.Api->OnReadSuccess.get(), p.Lets); !st) return std::unexpected(st.error());
  }
  return "{" + members + "}";
}

}  // namespace

base::Result<std::string> ReadSettings(DeviceDeclaration& decl, std::string_view requestJson) {
  if (decl.IsConnectionSimulated.load()) return SimulatedReadFromDevice(decl, requestJson);
  std::shared_ptr<driver::Driver> drv = DeviceDriver();
  // The handle list stays as it is for the whole request.
  std::shared_lock handles(decl.HandleLock);
  std::optional<std::uint32_t> first;
  if (!decl.HandlesLocked().empty()) first = decl.HandlesLocked().front();
  if (!first) {
    return std::unexpected(
        base::Errorf("No active handles to read from for device with PID '%x'.", decl.PIDs.empty() ? 0u : decl.PIDs.front()));
  }
  return RunRead(decl, requestJson, [&](Prepared& p) -> base::Result<std::string> {
    DeviceApi& api = *p.Api;
    std::vector<std::uint8_t> reply = p.Request;
    if (api.Read->Protocol != 3) {
      if (!drv) return std::unexpected(base::Error("no device driver"));
      driver::PacketResult r;
      {
        PreemptiveLock lock(decl, api.NoPreempt);
        r = api.MixesReadAndWriteChunks ? drv->SendCommand(*first, api.Read->Protocol, p.Request)
                                        : drv->Read(*first, api.Read->Protocol, p.Request);
      }
      if (r.Code != 0) return std::unexpected(DeviceLibError{1, decl.Name, api.Name, r.Code}.ToError());
      reply = std::move(r.Data);
    }
    if (!parenth::NilP(api.ReadChunksByteSpecifierFunc.get())) {
      auto reduced = ApplyReadChunkSpecifiersToBytes(api, reply);
      if (!reduced) {
        return std::unexpected(base::Errorf("Error processing read chunk specifiers from %s(%s): %s", decl.Name, api.Name,
                                            reduced.error().Text()));
      }
      reply = std::move(*reduced);
    }
    auto data = ApiCommand::ExtractPayload(reply);
    if (!data) return std::unexpected(data.error());
    if (auto st = p.Structure.Incoming.PopulateFromBytes(*data); !st) return std::unexpected(st.error());
    return p.Structure.Incoming.JsonString();
  });
}

base::Result<std::string> ReadFromDevice(std::uint32_t pid, std::string_view requestJson) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return std::unexpected(base::Errorf("Can't find device with PID '0x%x'.", pid));
  return ReadSettings(*decl, requestJson);
}

base::Result<std::string> SimulatedReadFromDevice(DeviceDeclaration& decl, std::string_view requestJson) {
  if (!decl.IsConnectionSimulated.load()) {
    return std::unexpected(base::Error("Non-simulated device should never enter simulatedReadFromDevice"));
  }
  return RunRead(decl, requestJson, [&](Prepared& p) -> base::Result<std::string> {
    auto it = decl.SimulatedReadData.find(p.Api->Name);
    if (it == decl.SimulatedReadData.end()) {
      return std::unexpected(base::Errorf("Error simulating read of api %s: Not found in simulated data", p.Api->Name));
    }
    return it->second;
  });
}

}  // namespace core::device::support
