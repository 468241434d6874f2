#include "core/device/support/write.h"

#include "core/device/support/applications.h"

#include <atomic>
#include <mutex>

#include "core/device/support/alist.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/raw.h"
#include "core/device/support/services.h"
#include "core/device/support/structure.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;

std::mutex hooksMu;
std::function<base::Status(int)> lightingSync;                                              // guarded by hooksMu
std::function<void(const std::string&, int)> firmwareProgress;                               // guarded by hooksMu
std::function<base::Status(DeviceDeclaration&, const std::string&, Data*)> sequenceWriter;  // guarded by hooksMu
std::atomic<bool> optimizeOn{true};

// One firmware update at a time, across all devices.
std::mutex firmwareUpdateMu;

base::Status AskLightingSync(int request) {
  std::function<base::Status(int)> control;
  {
    std::lock_guard g(hooksMu);
    control = lightingSync;
  }
  return control ? control(request) : base::Status{};
}

base::Error NoDevice(std::uint32_t pid) { return base::Errorf("Can't find device with PID '%x'.", pid); }

// Calls a device function defined in the declaration's environment. Missing: nullopt.
std::optional<base::Result<DataPtr>> CallDeviceFunction(DeviceDeclaration& decl, std::string_view name, DataPtr args) {
  if (!decl.Env) return std::nullopt;
  DataPtr fn = decl.Env->ValueOfWithFunctionSlotCheck(parenth::Intern(name), true);
  if (parenth::FunctionValue(fn.get()) == nullptr && parenth::PrimitiveValue(fn.get()) == nullptr) return std::nullopt;
  return parenth::ApplyWithoutEval(fn.get(), args.get(), decl.Env.get());
}

bool IsSequenceKey(const std::string& name) {
  return name.size() > 9 && name.ends_with("_sequence");
}

void CachePair(DeviceDeclaration& decl, Data* key, Data* value) {
  decl.SetCachedSettings(parenth::Acons(key, value, decl.CachedSettings()));
}

bool IsAlistOrNil(const Data* d) { return parenth::NilP(d) || d->Type == parenth::AlistType; }

}  // namespace

void SetLightingSyncControl(std::function<base::Status(int)> control) {
  std::lock_guard g(hooksMu);
  lightingSync = std::move(control);
}
void SetFirmwareProgressNotifier(std::function<void(const std::string&, int)> notify) {
  std::lock_guard g(hooksMu);
  firmwareProgress = std::move(notify);
}
void SetSequenceWriter(std::function<base::Status(DeviceDeclaration&, const std::string&, Data*)> w) {
  std::lock_guard g(hooksMu);
  sequenceWriter = std::move(w);
}
void SetOptimize(bool on) { optimizeOn.store(on); }
bool Optimize() { return optimizeOn.load(); }

base::Result<SerializedApi> SerializeToBytes(DeviceDeclaration& decl, std::string_view name, Data* value) {
  SerializedApi out;
  out.Api = decl.GetApiNamed(name);
  if (DebugLoggingEnabled()) base::LogDebug("Serializing device field: %s\n", name);
  if (!out.Api) return std::unexpected(base::Errorf("Can't find api for %s", name));
  std::shared_ptr<DeviceStructure> structure = decl.GetStructureNamed(name);
  if (!structure) return std::unexpected(base::Errorf("Can't find structure for %s", name));
  DeviceApi& api = *out.Api;
  std::lock_guard calc(api.CalcMutex);
  // Only the outgoing layout makes bytes; the incoming one is checked, not built. The layout
  // expanded for an earlier write of this structure and declaration is filled again.
  if (!api.ExpandedOutgoing || api.ExpandedStructure.lock() != structure || api.ExpandedDeclaration != &decl) {
    auto expanded = structure->ExpandOutgoing(decl);
    if (!expanded) return std::unexpected(base::Errorf("Can't find structure for %s", name));
    api.ExpandedOutgoing = std::make_shared<ExpandedDeviceStructureDefinition>(std::move(*expanded));
    api.ExpandedStructure = structure;
    api.ExpandedDeclaration = &decl;
  } else {
    api.ExpandedOutgoing->Reset();
  }
  ExpandedDeviceStructureDefinition* outgoing = api.ExpandedOutgoing.get();
  outgoing->PopulateFromJson(value);
  if (auto [ok, path] = outgoing->Validate(); !ok) {
    return std::unexpected(base::Errorf("Invalid Data for field: %s in api: %s", path, name));
  }
  auto bytes = outgoing->Bytes();
  if (!bytes) return std::unexpected(bytes.error());
  if (DebugLoggingEnabled()) base::LogDebug("WriteToDevice: bytearray len is %d\n", bytes->size());
  if (auto r = api.Env->BindLocallyTo(parenth::Intern("payload"), parenth::ByteArrayWithValue(std::move(*bytes))); !r) {
    return std::unexpected(r.error());
  }
  auto lets = EvalLet(api);
  if (!lets) return std::unexpected(lets.error());
  out.Lets = std::move(*lets);
  for (const auto& cmd : api.Write) {
    auto packet = cmd->SerializePayload(out.Lets);
    if (!packet) return std::unexpected(packet.error());
    if (packet->empty()) continue;
    out.Commands.push_back(cmd);
    out.Payloads.push_back(std::move(*packet));
  }
  return out;
}

base::Result<WriteOutcome> WriteDataOnApi(DeviceDeclaration& decl, std::string_view name, Data* value) {
  if (decl.IsCounterfeitFlag.load() != 0) return WriteOutcome::kDropped;
  auto ser = SerializeToBytes(decl, name, value);
  std::shared_ptr<DeviceApi> api = ser ? ser->Api : decl.GetApiNamed(name);
  std::optional<base::Error> held;
  if (!ser) held = ser.error();
  LetBindings lets = ser ? std::move(ser->Lets) : LetBindings{};
  DataPtr readback = parenth::ByteArrayWithValue({});
  lets.push_back({DataPtr(parenth::Intern("readback-payload")), readback});

  if (decl.IsConnectionSimulated.load()) {
    if (!api) return std::unexpected(base::Errorf("Can't find api for %s", name));
    if (auto st = ExecWithBindings(*api, api->OnWriteSuccess.get(), lets); !st) return std::unexpected(st.error());
    return WriteOutcome::kWritten;
  }
  if (decl.IsFirmwareUpdatingAtomic.load() == 1) {
    base::LogDebug("Trying to write/read while device is firmware updating! That's a no-no!");
    return WriteOutcome::kDropped;
  }
  if (api && decl.BlockCommandsAtomic.load() == 1 && !api->Unblockable) return WriteOutcome::kDropped;

  const bool firmware = api && api->IsFirmwareUpdate;
  // Everything below that must be undone on the way out, in reverse order of set-up.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() {
      if (fn) fn();
    }
  };
  Cleanup clearUpdating;
  std::unique_lock<std::mutex> firmwareLock;
  Cleanup restartLighting;
  if (firmware && !held) {
    decl.IsFirmwareUpdatingAtomic.store(1);
    clearUpdating.fn = [&decl] { decl.IsFirmwareUpdatingAtomic.store(0); };
    firmwareLock = std::unique_lock(firmwareUpdateMu);
    if (auto st = AskLightingSync(kLightingSyncStopForFirmwareUpdate); !st) {
      held = st.error();
    } else {
      restartLighting.fn = [] {
        if (auto r = AskLightingSync(kLightingSyncRestart); !r) base::LogError("restarting lighting sync: %v", r.error());
      };
      decl.SyncPausedAtomic.store(1);
      if (decl.deviceConnector) (void)decl.deviceConnector->StopDevice(decl.MainDeviceProductId.load());
    }
  }

  std::optional<base::Error> failure;
  // The closing clauses run last of all on the way out, before the firmware state is undone.
  Cleanup closing;
  if (!held) {
    closing.fn = [&] {
      if (failure) {
        if (auto st = ExecWithBindings(*api, api->OnWriteFailure.get(), lets); !st) {
          base::LogError("error executing api-write-failure: %s", st.error().Text());
        }
      }
      if (auto st = ExecWithBindings(*api, api->Finally.get(), lets); !st) {
        base::LogError("error executing api-finally: %s", st.error().Text());
      }
    };
    std::shared_ptr<driver::Driver> drv = DeviceDriver();
    std::shared_ptr<driver::SequencerI> seq = DeviceSequencer();
    // Only the command-line protocols run the executor program; its path is read once, when first needed.
    std::optional<std::string> executor;
    decl.IterateHandles([&](std::size_t, std::uint32_t h) {
      if (firmware && seq) seq->StopDevice(h);
      for (std::size_t i = 0; i < ser->Commands.size(); ++i) {
        const ApiCommand& cmd = *ser->Commands[i];
        const std::vector<std::uint8_t>& payload = ser->Payloads[i];
        std::uint32_t code = 0;
        if (cmd.Protocol == 10 || cmd.Protocol == 11) {
          if (!executor) {
            auto config = Config();
            executor = config ? config->DTSExecutorPath() : std::string();
          }
          code = WriteWithCommandLineProcess(cmd.Protocol, payload, *executor);
        } else if (!drv) {
          if (!failure) failure = base::Error("no device driver");
          continue;
        } else if (api->MixesReadAndWriteChunks) {
          driver::PacketResult r;
          {
            PreemptiveLock lock(decl, api->NoPreempt);
            r = drv->SendCommand(h, cmd.Protocol, payload);
          }
          code = r.Code;
          auto extracted = ApiCommand::ExtractPayload(r.Data);
          if (!extracted) {
            if (!failure) failure = extracted.error();
          } else {
            const auto& rb = api->ReadbackErrorByte;
            if (rb.IsDefined && rb.BytePosition < static_cast<std::int64_t>(extracted->size()) &&
                (*extracted)[static_cast<std::size_t>(rb.BytePosition)] == rb.ByteValue && !failure) {
              failure = base::Errorf("API readback found error byte %d at position %d", rb.ByteValue, rb.BytePosition);
            }
            parenth::ByteArrayValue(readback.get())->Mutate([&](std::vector<std::uint8_t>& b) { b = *extracted; });
          }
        } else {
          PreemptiveLock lock(decl, api->NoPreempt);
          code = drv->Write(h, cmd.Protocol, payload);
        }
        if (code != 0) {
          DeviceLibError e{0, decl.Name, api->Name, code};
          if (IsNonFatalResultCode(code)) {
            base::LogInfo("Non-fatal error on api %s: %s", api->Name, e.Text());
          } else if (!failure) {
            failure = e.ToError();
          }
        }
        // A firmware image sent past a failed command would be corrupt on the device.
        if (firmware && failure) break;
      }
      return !firmware;
    });
    if (!failure) {
      if (auto st = ExecWithBindings(*api, api->OnWriteSuccess.get(), lets); !st) return std::unexpected(st.error());
      return WriteOutcome::kWritten;
    }
    held = failure;
  }
  if (firmware) {
    std::function<void(const std::string&, int)> notify;
    {
      std::lock_guard g(hooksMu);
      notify = firmwareProgress;
    }
    if (notify) notify("error", 0);
    static const std::vector<std::uint8_t> kFirmwareFailed = {10, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    if (!decl.PIDs.empty()) {
      if (auto st = RawWriteToDevice(decl.PIDs.front(), 0, kFirmwareFailed, false); !st) {
        base::LogError("Firmware update failure: %v", st.error());
      }
    }
  }
  return std::unexpected(*held);
}

DataPtr SettingsDiff(DeviceDeclaration& decl, Data* settings) {
  DataPtr cache = decl.CachedSettings();
  if (!Optimize() || parenth::NilP(cache.get())) return DataPtr(settings);
  DataPtr result;
  for (auto [name, old] : AlistPairs(cache.get())) {
    auto found = parenth::Assoc(name, settings);
    if (!found || parenth::NilP(*found)) continue;
    Data* now = parenth::Cdr(*found);
    std::shared_ptr<DeviceApi> api = decl.GetApiNamed(parenth::StringValue(name));
    if ((api && api->CacheExempt) || !parenth::IsEqual(old, now)) result = parenth::Acons(name, now, result);
  }
  for (auto [name, value] : AlistPairs(settings)) {
    auto cached = parenth::Assoc(name, cache.get());
    if (!cached || parenth::NilP(*cached) || parenth::NilP(parenth::Cdr(*cached))) {
      result = parenth::Acons(name, value, result);
    }
  }
  return result;
}

DataPtr PullApiDependencies(DeviceDeclaration& decl, DataPtr changes, Data* settings) {
  DataPtr deps;
  for (auto [name, value] : AlistPairs(changes.get())) {
    auto r = CallDeviceFunction(decl, "get-api-deps-for", parenth::InternalMakeList(DataPtr(name)));
    if (!r || !*r) continue;
    for (const DataPtr& dep : parenth::ToArray(r->value().get())) {
      auto found = parenth::Assoc(dep.get(), settings);
      Data* v = (found && *found) ? parenth::Cdr(*found) : nullptr;
      deps = parenth::Acons(dep, v, deps);
    }
  }
  if (parenth::NilP(deps.get())) return changes;
  return parenth::AppendBangList(changes.get(), deps);
}

base::Result<DataPtr> PrioritizeApis(DeviceDeclaration& decl, DataPtr writeList) {
  auto r = CallDeviceFunction(decl, "api-priorities-get", DataPtr());
  if (!r) return writeList;
  if (!*r) return std::unexpected(r->error());
  DataPtr entries = r->value();
  if (parenth::NilP(entries.get())) return writeList;
  DataPtr prioritised;
  for (const DataPtr& entry : parenth::ToArray(entries.get())) {
    for (const DataPtr& name : parenth::ToArray(parenth::Cdr(entry.get()))) {
      auto found = parenth::Assoc(name.get(), writeList.get());
      if (!found || parenth::NilP(*found)) continue;
      prioritised = parenth::Acons(name, parenth::Cdr(*found), prioritised);
      auto rest = parenth::Dissoc(name.get(), writeList.get());
      if (!rest) return std::unexpected(rest.error());
      writeList = *rest;
    }
  }
  if (parenth::NilP(writeList.get())) return prioritised;
  return parenth::AppendBangList(prioritised.get(), writeList);
}

base::Status WriteSettings(DeviceDeclaration& decl, Data* settings, bool writeAll) {
  DataPtr changes = writeAll ? DataPtr(settings) : SettingsDiff(decl, settings);
  DataPtr writeList = PullApiDependencies(decl, changes, settings);
  auto ordered = PrioritizeApis(decl, writeList);
  if (!ordered) return std::unexpected(base::Errorf("Failed prioritizing apis: '%s'.", ordered.error().Text()));
  const auto pairs = AlistPairs(ordered->get());
  const bool debug = parenth::Debugger().DebugLogging();
  // A value is cached only once it reached the device; a dropped write is sent again next time.
  auto write = [&](Data* key, Data* value) -> base::Status {
    auto out = WriteDataOnApi(decl, parenth::StringValue(key), value);
    if (!out) return std::unexpected(out.error());
    if (!writeAll && *out == WriteOutcome::kWritten) CachePair(decl, key, value);
    return {};
  };
  for (auto [key, value] : pairs) {
    std::string name = parenth::StringValue(key);
    if (!IsSequenceKey(name)) continue;
    if (debug) base::LogDebug("Sequence Loop: Writing %s\n", name);
    std::function<base::Status(DeviceDeclaration&, const std::string&, Data*)> writer;
    {
      std::lock_guard g(hooksMu);
      writer = sequenceWriter;
    }
    if (!writer) return std::unexpected(base::Errorf("no sequencer to write %s", name));
    if (auto st = writer(decl, name, value); !st) return st;
    if (!writeAll) CachePair(decl, key, value);
  }
  bool commit = false;
  for (auto [key, value] : pairs) {
    std::string name = parenth::StringValue(key);
    if (name == "commit_settings") {
      commit = true;
      continue;
    }
    if (IsSequenceKey(name)) continue;
    if (auto it = decl.ApiSequenceRunning.find(name); it != decl.ApiSequenceRunning.end() && it->second) continue;
    if (debug) base::LogDebug("Non Sequence loop: Writing %s\n", name);
    if (auto st = write(key, value); !st) return st;
  }
  if (commit) {
    for (auto [key, value] : pairs) {
      if (parenth::StringValue(key) != "commit_settings") continue;
      if (debug) base::LogDebug("Writing commit settings %s", parenth::String(value));
      if (auto st = write(key, value); !st) return st;
    }
  }
  return {};
}

base::Status WriteToDevice(std::uint32_t pid, std::string_view settingsJson, bool writeAll) {
  auto decl = GetDeviceWithPIDAllowLazyLoad(pid);
  if (!decl) return std::unexpected(decl.error());
  if (!*decl) {
    // An id that names a companion application instead goes down the application's own path.
    if (auto app = GetAppWithID(pid)) return WriteToApp(*app, settingsJson, writeAll);
    return std::unexpected(NoDevice(pid));
  }
  auto settings = parenth::JsonStringToLisp(settingsJson);
  if (!settings) return std::unexpected(settings.error());
  return WriteSettings(**decl, settings->get(), writeAll);
}

base::Status UpdateDeviceCachedSettings(std::uint32_t pid, std::string_view settingsJson) {
  auto decl = GetDeviceWithPIDAllowLazyLoad(pid);
  if (!decl) return std::unexpected(decl.error());
  if (!*decl) return std::unexpected(NoDevice(pid));
  auto settings = parenth::JsonStringToLisp(settingsJson);
  if (!settings) return std::unexpected(settings.error());
  DataPtr diff = SettingsDiff(**decl, settings->get());
  for (auto [key, value] : AlistPairs(diff.get())) CachePair(**decl, key, value);
  return {};
}

namespace {

base::Result<std::shared_ptr<DeviceDeclaration>> Loaded(std::uint32_t pid) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return std::unexpected(NoDevice(pid));
  return decl;
}

}  // namespace

base::Status BustCache(std::uint32_t pid) {
  auto decl = Loaded(pid);
  if (!decl) return std::unexpected(decl.error());
  (*decl)->SetCachedSettings(DataPtr());
  return {};
}

base::Status BlockCommands(std::uint32_t pid) {
  auto decl = Loaded(pid);
  if (!decl) return std::unexpected(decl.error());
  (*decl)->BlockCommandsAtomic.exchange(1);
  return {};
}

base::Status UnblockCommands(std::uint32_t pid) {
  auto decl = Loaded(pid);
  if (!decl) return std::unexpected(decl.error());
  (*decl)->BlockCommandsAtomic.exchange(0);
  return {};
}

base::Result<bool> AreCommandsBlocked(std::uint32_t pid) {
  auto decl = Loaded(pid);
  if (!decl) return std::unexpected(decl.error());
  return (*decl)->BlockCommandsAtomic.load() == 1;
}

base::Status PostDeploy(std::uint32_t pid) {
  auto decl = Loaded(pid);
  if (!decl) return std::unexpected(decl.error());
  (void)CallDeviceFunction(**decl, "post_deploy", DataPtr());
  return {};
}

base::Status ActionIfPostDeployDisabled(std::uint32_t pid) {
  auto decl = Loaded(pid);
  if (!decl) return std::unexpected(decl.error());
  (void)CallDeviceFunction(**decl, "action_if_post_deploy_disabled", DataPtr());
  return {};
}

base::Status RewriteCachedDataOnApi(std::uint32_t pid, std::string_view api) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return std::unexpected(base::Errorf("Can't find device or app with PID '%x'.", pid));
  DataPtr cache = decl->CachedSettings();
  for (auto [key, value] : AlistPairs(cache.get())) {
    if (key == nullptr || key->Type != parenth::StringType || parenth::StringValue(key) != api) continue;
    if (auto r = WriteDataOnApi(*decl, api, value); !r) return std::unexpected(r.error());
  }
  return {};
}

base::Result<DataPtr> FrameFromAlist(Data* value) {
  auto frame = parenth::MakeRef<parenth::FrameMap>();
  if (!IsAlistOrNil(value)) {
    return std::unexpected(base::Error("frameFromAlist must be called with an association list"));
  }
  for (auto [key, v] : AlistPairs(value)) {
    DataPtr slot(v);
    if (IsAlistOrNil(v)) {
      auto nested = FrameFromAlist(v);
      slot = nested ? *nested : parenth::FrameWithValue(parenth::MakeRef<parenth::FrameMap>());
    }
    frame->Set(parenth::StringValue(key) + ":", slot);
  }
  return parenth::FrameWithValue(frame);
}

base::Result<DataPtr> GetCachedDataForApiAsFrame(std::uint32_t pid, std::string_view api) {
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return std::unexpected(base::Errorf("Can't find device or app with PID '%x'.", pid));
  DataPtr cache = decl->CachedSettings();
  Data* value = nullptr;
  for (auto [key, v] : AlistPairs(cache.get())) {
    if (key != nullptr && key->Type == parenth::StringType && parenth::StringValue(key) == api) {
      value = v;
      break;
    }
  }
  if (!IsAlistOrNil(value)) {
    return std::unexpected(base::Error("get-cached-values expected the cached data to be an association list"));
  }
  return FrameFromAlist(value);
}

}  // namespace core::device::support
