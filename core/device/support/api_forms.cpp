// The Lisp forms that declare APIs: `api` and its clauses, the chunk forms, `chunk-loop` and
// `derived-api`. Declarations are evaluated one at a time (under the declaration lock), so the
// current API and the command-building mark are plain process-wide markers.
#include <mutex>

#include "core/device/support/api.h"
#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

std::mutex markerMu;
std::shared_ptr<DeviceApi> currentApi;  // guarded by markerMu
int buildingCommand = 0;                // guarded by markerMu

std::shared_ptr<DeviceApi> CurrentApi() {
  std::lock_guard g(markerMu);
  return currentApi;
}
void SetCurrentApi(std::shared_ptr<DeviceApi> api) {
  std::lock_guard g(markerMu);
  currentApi = std::move(api);
}
bool BuildingCommand() {
  std::lock_guard g(markerMu);
  return buildingCommand > 0;
}

base::Result<DataPtr> Error(std::string message, SymbolTableFrame* env) {
  return parenth::ProcessError(std::move(message), env);
}
base::Result<DataPtr> Fail(const base::Error& err, SymbolTableFrame* env) {
  return parenth::ProcessError(err.Text(), env);
}

bool IsList(const Data* d) { return d != nullptr && (d->Type == parenth::ConsCellType || d->Type == parenth::AlistType); }

base::Result<std::shared_ptr<ApiCommand>> MakeApiCommand(Data* args, SymbolTableFrame* env) {
  {
    std::lock_guard g(markerMu);
    ++buildingCommand;
  }
  struct Unmark {
    ~Unmark() {
      std::lock_guard g(markerMu);
      --buildingCommand;
    }
  } unmark;
  auto proto = parenth::Eval(parenth::Car(args), env);
  if (!proto) return std::unexpected(proto.error());
  auto cmd = std::make_shared<ApiCommand>();
  cmd->Protocol = static_cast<std::uint32_t>(parenth::IntegerValue(*proto));
  cmd->Env = parenth::Ref<SymbolTableFrame>(env);
  auto group = std::make_shared<ApiChunkGroup>();
  for (const DataPtr& form : parenth::ToArray(parenth::Cdr(args))) {
    auto v = parenth::Eval(form.get(), env);
    if (!v) return std::unexpected(v.error());
    if (auto chunk = parenth::ObjectValueAs<ApiChunk>(*v, kApiChunkTag)) {
      group->Chunks.push_back(std::move(chunk));
    } else if (auto loop = parenth::ObjectValueAs<ApiChunkGroup>(*v, kApiChunkGroupTag)) {
      if (!group->Chunks.empty()) {
        cmd->ChunkGroups.push_back(group);
        group = std::make_shared<ApiChunkGroup>();
      }
      if (!loop->Chunks.empty()) cmd->ChunkGroups.push_back(std::move(loop));
    } else {
      return std::unexpected(base::Errorf("API commands expect a series of chunks but a %s was found",
                                          std::string(parenth::ObjectType(*v))));
    }
  }
  if (!group->Chunks.empty()) cmd->ChunkGroups.push_back(group);
  return cmd;
}

base::Result<DataPtr> DefApi(Data* args, SymbolTableFrame* env) {
  Data* nameCell = parenth::Car(args);
  std::string name;
  if (nameCell != nullptr && (nameCell->Type == parenth::SymbolType || nameCell->Type == parenth::StringType)) {
    name = parenth::StringValue(nameCell);
  }
  auto api = std::make_shared<DeviceApi>();
  api->Name = name;
  api->Env = parenth::NewSymbolTableFrameBelow(env, name);
  api->IsFirmwareUpdate = name == "fw_update";
  SetCurrentApi(api);
  for (const DataPtr& clause : parenth::ToArray(parenth::Cdr(args))) {
    if (auto r = parenth::Eval(clause.get(), api->Env.get()); !r) return std::unexpected(r.error());
  }
  std::shared_ptr<DeviceDeclaration> device = CurrentDeviceDeclaration();
  if (api->Read && parenth::NilP(api->ReadChunksByteSpecifierFunc.get()) && device) {
    for (const auto& g : api->Read->ChunkGroups) {
      if (g->Chunks.size() > 1) {
        std::string pids = "[]uint32{";
        for (std::size_t i = 0; i < device->PIDs.size(); ++i) {
          pids += base::Sprintf(i == 0 ? "0x%x" : ", 0x%x", device->PIDs[i]);
        }
        pids += "}";
        return Error(base::Sprintf("DEVELOPER WARNING: Read API %s from device with PIDs %s has %d chunks in a chunk "
                                   "group but no read-chunks-byte-specifiers set",
                                   name, pids, g->Chunks.size()),
                     env);
      }
    }
  }
  SetCurrentApi(nullptr);
  return parenth::ObjectWithTypeAndValue(std::string(kDeviceApiTag), api);
}

// Clause forms without a current API are errors: there is nothing they could fill.
template <class F>
parenth::PrimitiveBody OnApi(const char* form, F fn) {
  return [form, fn](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::shared_ptr<DeviceApi> api = CurrentApi();
    if (!api) return Error(base::Sprintf("%s used outside of an api", form), env);
    return fn(*api, args, env);
  };
}

parenth::PrimitiveBody StoreForms(const char* form, parenth::DataPtr DeviceApi::*slot) {
  return OnApi(form, [slot](DeviceApi& api, Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    api.*slot = args;
    return DataPtr();
  });
}

parenth::PrimitiveBody SetFlag(const char* form, bool DeviceApi::*flag) {
  return OnApi(form, [flag](DeviceApi& api, Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    api.*flag = true;
    return DataPtr();
  });
}

parenth::PrimitiveBody MakeChunk(bool readBit) {
  return [readBit](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!CurrentApi()) return Error(base::Sprintf("Chunk primitive found outside of API, args: %s", parenth::String(args)), env);
    if (!BuildingCommand()) {
      return Error(base::Sprintf("Chunk primitive found outside of api-read or api-write, args: %s", parenth::String(args)),
                   env);
    }
    auto type = parenth::Eval(parenth::Car(args), env);
    if (!type) return type;
    auto size = parenth::Eval(parenth::Cadr(args), env);
    if (!size) return size;
    auto chunk = std::make_shared<ApiChunk>();
    chunk->DataType = static_cast<std::uint32_t>(parenth::IntegerValue(*type));
    chunk->DataSize = static_cast<std::uint32_t>(parenth::IntegerValue(*size));
    chunk->Code = parenth::Caddr(args);
    chunk->Env = parenth::Ref<SymbolTableFrame>(env);
    chunk->SetReadBit = readBit;
    return parenth::ObjectWithTypeAndValue(std::string(kApiChunkTag), chunk);
  };
}

base::Result<DataPtr> DefChunkLoop(Data* args, SymbolTableFrame* env) {
  auto group = std::make_shared<ApiChunkGroup>();
  group->LoopCount = parenth::Car(args);
  for (const DataPtr& form : parenth::ToArray(parenth::Cdr(args))) {
    auto v = parenth::Eval(form.get(), env);
    if (!v) return v;
    auto chunk = parenth::ObjectValueAs<ApiChunk>(*v, kApiChunkTag);
    if (!chunk) {
      return Error(base::Sprintf("chunk-loop should only contain chunks but a %s was found", std::string(parenth::ObjectType(*v))),
                   env);
    }
    group->Chunks.push_back(std::move(chunk));
  }
  return parenth::ObjectWithTypeAndValue(std::string(kApiChunkGroupTag), group);
}

base::Result<DataPtr> ApiWrite(DeviceApi& api, Data* args, SymbolTableFrame* env) {
  Data* first = parenth::Car(args);
  if (first != nullptr && !IsList(first)) {
    auto cmd = MakeApiCommand(args, env);
    if (!cmd) return Fail(cmd.error(), env);
    api.Write.push_back(std::move(*cmd));
    return DataPtr();
  }
  for (const DataPtr& one : parenth::ToArray(args)) {
    auto cmd = MakeApiCommand(one.get(), env);
    if (!cmd) return Fail(cmd.error(), env);
    api.Write.push_back(std::move(*cmd));
  }
  return DataPtr();
}

base::Result<DataPtr> ApiRead(DeviceApi& api, Data* args, SymbolTableFrame* env) {
  auto cmd = MakeApiCommand(args, env);
  if (!cmd) {
    api.Read.reset();
    return Fail(cmd.error(), env);
  }
  api.Read = std::move(*cmd);
  return DataPtr();
}

base::Result<DataPtr> ReadbackErrorByte(DeviceApi& api, Data* args, SymbolTableFrame* env) {
  Data* index = parenth::Car(args);
  Data* value = parenth::Cadr(args);
  auto isInt = [](const Data* d) { return d != nullptr && d->Type == parenth::IntegerType; };
  if (!isInt(index) || !isInt(value)) {
    return Error("api-readback-error-byte arguments must be a bytearray index (integer) and byte value (integer <=255)", env);
  }
  std::int64_t i = parenth::IntegerValue(index);
  std::int64_t v = parenth::IntegerValue(value);
  if (i < 0 || v < 0 || v > 255) {
    return Error("Invalid value for api-readback-error-byte argument: 0 <= index and 0 <= value <= 255", env);
  }
  api.ReadbackErrorByte = {true, i, static_cast<std::uint8_t>(v)};
  return DataPtr();
}

base::Result<DataPtr> DefDerivedApi(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  Data* baseName = parenth::Cadr(args);
  if (name == nullptr || name->Type != parenth::SymbolType) return Error("Api name must be a symbol", env);
  if (baseName == nullptr || baseName->Type != parenth::SymbolType) return Error("Name of api to derive from must be a symbol", env);
  std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
  if (!decl) return Error("derived-api used outside of a device or application declaration", env);
  std::shared_ptr<DeviceApi> base = decl->GetApiNamed(parenth::SymbolName(baseName));
  if (!base) return Error("Api specified to derive could not be found", env);
  return parenth::ObjectWithTypeAndValue(std::string(kDeviceApiTag), DeepCopyApi(*base, parenth::SymbolName(name)));
}

}  // namespace

void RegisterApiBuiltins() {
  parenth::MakeSpecialForm("api", "*", DefApi);
  parenth::MakeSpecialForm("api-read", "*", OnApi("api-read", ApiRead));
  parenth::MakeSpecialForm("api-write", "*", OnApi("api-write", ApiWrite));
  parenth::MakeSpecialForm("api-let", "*", OnApi("api-let", [](DeviceApi& api, Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
                             api.Let = args;
                             api.LetStar = false;
                             return DataPtr();
                           }));
  parenth::MakeSpecialForm("api-let*", "*", OnApi("api-let*", [](DeviceApi& api, Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
                             api.Let = args;
                             api.LetStar = true;
                             return DataPtr();
                           }));
  parenth::MakeSpecialForm("api-on-read-success", "*", StoreForms("api-on-read-success", &DeviceApi::OnReadSuccess));
  parenth::MakeSpecialForm("api-on-write-success", "*", StoreForms("api-on-write-success", &DeviceApi::OnWriteSuccess));
  parenth::MakeSpecialForm("api-on-read-failure", "*", StoreForms("api-on-read-failure", &DeviceApi::OnReadFailure));
  parenth::MakeSpecialForm("api-on-write-failure", "*", StoreForms("api-on-write-failure", &DeviceApi::OnWriteFailure));
  parenth::MakeSpecialForm("api-finally", "*", StoreForms("api-finally", &DeviceApi::Finally));
  parenth::MakeSpecialForm("api-readback-error-byte", "2", OnApi("api-readback-error-byte", ReadbackErrorByte));
  parenth::MakeSpecialForm("read-chunks-byte-specifiers", "1",
                           StoreForms("read-chunks-byte-specifiers", &DeviceApi::ReadChunksByteSpecifierFunc));
  parenth::MakePrimitiveFunction("cache-exempt", "0", SetFlag("cache-exempt", &DeviceApi::CacheExempt));
  parenth::MakePrimitiveFunction("unblockable", "0", SetFlag("unblockable", &DeviceApi::Unblockable));
  parenth::MakePrimitiveFunction("no-preempt", "0", SetFlag("no-preempt", &DeviceApi::NoPreempt));
  parenth::MakePrimitiveFunction("mixes-reads-writes", "0", SetFlag("mixes-reads-writes", &DeviceApi::MixesReadAndWriteChunks));
  parenth::MakePrimitiveFunction("is-firmware-update", "0", SetFlag("is-firmware-update", &DeviceApi::IsFirmwareUpdate));
  parenth::MakeSpecialForm("chunk", "3", MakeChunk(false));
  parenth::MakeSpecialForm("write-chunk", "3", MakeChunk(false));
  parenth::MakeSpecialForm("read-chunk", "3", MakeChunk(true));
  parenth::MakeSpecialForm("chunk-loop", "*", DefChunkLoop);
  parenth::MakeSpecialForm("derived-api", "2", DefDerivedApi);
}

}  // namespace core::device::support
