// Device input/output built-ins: settings and raw reads and writes, connection look-ups, device
// function calls, the connected-id list and the device-library error filter.
//
// Failures of the service operations are passed up unchanged (not re-worded), so that a
// device-library error keeps its payload for ignore-devicelib-error and the caller's protection.
#include <algorithm>

#include "core/device/support/api.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/functions.h"
#include "core/device/support/raw.h"
#include "core/device/support/read.h"
#include "core/device/support/service.h"
#include "core/device/support/write.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

// Reports a declaration by its first PID only, so one with several PIDs still yields a single id.
// The Connected flag alone is not enough: the declaration must also hold at least one handle or
// have a simulated connection. The empty-PIDs test is what makes the later front() valid.
std::vector<std::uint32_t> ConnectedDeclarationIds(bool genuineOnly) {
  std::vector<std::uint32_t> ids;
  for (const auto& decl : LoadedDeviceDeclarations()) {
    if (decl->PIDs.empty() || !decl->Connected.load()) continue;
    // With genuineOnly a declaration whose counterfeit flag is nonzero is left out; without it the
    // flag is ignored.
    if (genuineOnly && decl->IsCounterfeitFlag.load() != 0) continue;
    bool live = false;
    {
      // The handle list is read under the shared lock, which ends with this block, before the id
      // is stored.
      std::shared_lock g(decl->HandleLock);
      live = !decl->HandlesLocked().empty() || decl->IsConnectionSimulated.load();
    }
    if (live) ids.push_back(decl->PIDs.front());
  }
  return ids;
}

namespace {

// (ignore-devicelib-error codes form...): a device-library error with one of the codes ends the
// body quietly with the value of the last form that completed.
base::Result<DataPtr> IgnoreDeviceLibError(Data* args, SymbolTableFrame* env) {
  // A special form gets its arguments unevaluated, so the codes may be given by any expression. An
  // error from that expression is passed on and is never subject to the filter.
  auto codesV = parenth::Eval(parenth::Car(args), env);
  if (!codesV) return std::unexpected(codesV.error());
  std::vector<std::uint32_t> codes;
  Data* c = *codesV;
  // A lone integer counts as a list of one. Nil or an empty list gives no codes, so every error of
  // the body then passes through.
  if (IsIntegerCell(c)) {
    codes.push_back(CoercedId(c));
  } else if (parenth::NilP(c) || parenth::IsConsKind(c)) {
    for (const DataPtr& el : parenth::ToArray(c)) {
      // One element that is not an integer rejects the whole form before any of the body has run.
      if (!IsIntegerCell(el.get())) {
        return FormError(base::Sprintf("ignore-devicelib-error expects an integer for an error code, got %s", parenth::String(el)),
                         env);
      }
      codes.push_back(CoercedId(el.get()));
    }
  } else {
    return FormError(
        base::Sprintf("ignore-devicelib-error expects an integer or list of integers for an error code, got %s", parenth::String(c)),
        env);
  }
  // This is the value when the very first body form ends with an ignored error.
  DataPtr last = parenth::EmptyCons();
  for (const DataPtr& form : parenth::ToArray(parenth::Cdr(args))) {
    auto r = parenth::Eval(form, env);
    if (!r) {
      // The lookup finds the payload only on errors that still carry it; any other error gives
      // null here and is returned as it is. With codes (5) and forms A, B, C, where B fails with
      // code 5, the result is the value of A and C is never evaluated.
      const DeviceLibError* e = r.error().As<DeviceLibError>();
      if (e != nullptr && std::find(codes.begin(), codes.end(), e->ErrorCode) != codes.end()) {
        base::LogInfo("Ignored Error: %s", e->Text());
        return last;
      }
      return r;
    }
    last = *r;
  }
  return last;
}

// The byte array a raw built-in was given, or a clear error naming the built-in.
base::Result<parenth::ByteArray*> RawBuffer(std::string_view name, const DataPtr& v, SymbolTableFrame* env) {
  // The result is a bare pointer that owns nothing, so the caller has to keep the cell in `v`
  // alive while using it.
  if (auto* bytes = parenth::ByteArrayValue(v.get())) return bytes;
  // FormError yields a result of another type, so only its error is carried over into this one.
  auto e = FormError(base::Sprintf("%s needs a byte array, got %s", name, parenth::TypeName(v.get())), env);
  return std::unexpected(e.error());
}

}  // namespace

// The match is exact and case-sensitive. This list decides what a restricted environment may reach
// through call-device-function, so adding a name opens that device function to game code.
bool GameCallableDeviceFunction(std::string_view name) {
  static constexpr std::string_view kNames[] = {"device-type",
                                                "base-lighting-type",
                                                "interface",
                                                "number-of-lighting-zones",
                                                "number-of-tactile-zones",
                                                "number-of-screen-zones",
                                                "screen-dimensions",
                                                "max-lines-supported-per-screen-zone",
                                                "is-rgb-per-key-zone-device",
                                                "is-rgb-composite-zone-device",
                                                "is-rgb-device",
                                                "is-screened-device",
                                                "is-tactile-device"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

namespace {

// Shared body of the two call-device-function built-ins. `errorIsNil` changes only what happens
// when the evaluation itself fails: wrong argument types and refused names are errors in both.
base::Result<DataPtr> CallDeviceFunction(Data* args, SymbolTableFrame* env, bool errorIsNil) {
  Data* id = parenth::Car(args);
  Data* name = parenth::Cadr(args);
  if (!IsIntegerCell(id)) {
    return FormError(base::Sprintf("call-device-function requires an integer as its first argument, but received %s",
                                   parenth::String(id)),
                     env);
  }
  // Absent: the call below reports the missing environment.
  auto decl = GetDeviceWithPIDUnsafe(CoercedId(id));
  // The null test comes first because the type is read through the pointer.
  if (name == nullptr || (name->Type != parenth::StringType && name->Type != parenth::SymbolType)) {
    return FormError(base::Sprintf("call-device-function requires a string or symbol identifying the function as its second "
                                   "argument, but received %s",
                                   parenth::String(name)),
                     env);
  }
  // A device function runs in the device's own, unrestricted environment: game code reaches only
  // the descriptions of the device that the game library reads.
  const std::string function = TextArg(name);
  // The check stands before the evaluation, so a refused function never runs, not even in part.
  if (env != nullptr && env->IsRestricted.load(std::memory_order_acquire) && !GameCallableDeviceFunction(function)) {
    return FormError(base::Sprintf("call-device-function: %s is not a device function game code may call",
                                   base::strings::Excerpt(function)),
                     env);
  }
  // No arguments are passed, and `required` is true, so an unbound function is an error. An
  // unknown id, which leaves `decl` null, is one too. The nil variant turns both into an empty
  // value; the other builds a form error from the text alone.
  auto r = EvalDeviceFunctionBase(decl.get(), function, nullptr, true);
  if (!r) return errorIsNil ? base::Result<DataPtr>(DataPtr()) : FormError(r.error().Text(), env);
  return r;
}

}  // namespace

void RegisterIoBuiltins() {
  parenth::MakePrimitiveFunction("connected-device-ids", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    std::vector<DataPtr> items;
    // False keeps declarations flagged as counterfeit in the list that scripts see.
    for (std::uint32_t id : ConnectedDeclarationIds(false)) items.push_back(parenth::IntegerWithValue(id));
    return parenth::ArrayToList(items);
  });
  // It has to be a special form: were the body evaluated before the call, its errors would be
  // raised outside the filter. At least the codes and one body form are needed.
  parenth::MakeSpecialForm("ignore-devicelib-error", ">=2", IgnoreDeviceLibError);
}

void RegisterServiceIoBuiltins() {
  // The special forms evaluate their own arguments, in order, in the calling environment.
  using parenth::PrimitiveArgs;
  parenth::MakeRestrictedEvaluatingSpecialForm("write-to-device", "2|3", [](PrimitiveArgs v, SymbolTableFrame*) -> base::Result<DataPtr> {
    // The third argument is optional and is read only when the count says it is there; with two
    // arguments `force` is false.
    bool force = v.size() == 3 && parenth::BooleanValue(v[2]);
    if (auto st = support::WriteToDevice(CoercedId(v[0]), TextArg(v[1]), force); !st) return std::unexpected(st.error());
    return parenth::StringWithValue("OK");
  });
  // Its body has no use for the call environment.
  parenth::MarkCallEnvironmentUnused("write-to-device");
  parenth::MakeRestrictedEvaluatingSpecialForm("raw-write-to-device", "3", [](PrimitiveArgs v, SymbolTableFrame* env) -> base::Result<DataPtr> {
    // The buffer is checked before the device is touched, so a wrong third argument causes no
    // write.
    auto bytes = RawBuffer("raw-write-to-device", DataPtr(v[2]), env);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto st = support::RawWriteToDevice(CoercedId(v[0]), CoercedId(v[1]), (*bytes)->Bytes(), false); !st) {
      return std::unexpected(st.error());
    }
    return parenth::StringWithValue("OK");
  });
  parenth::MakeRestrictedEvaluatingSpecialForm("read-from-device", "2", [](PrimitiveArgs v, SymbolTableFrame*) -> base::Result<DataPtr> {
    auto r = support::ReadFromDevice(CoercedId(v[0]), TextArg(v[1]));
    if (!r) return std::unexpected(r.error());
    return parenth::StringWithValue(*r);
  });
  parenth::MakeRestrictedEvaluatingSpecialForm("raw-read-from-device", "3", [](PrimitiveArgs v, SymbolTableFrame* env) -> base::Result<DataPtr> {
    // This reference keeps the caller's array alive through the device call; `bytes` points into
    // it, and the result is built from it.
    const DataPtr given(v[2]);
    auto bytes = RawBuffer("raw-read-from-device", given, env);
    if (!bytes) return std::unexpected(bytes.error());
    // The device is read into a copy, so the array's lock is never held across the device call;
    // the reply then fills the caller's array, which keeps its length.
    auto r = support::RawReadFromDevice(CoercedId(v[0]), CoercedId(v[1]), (*bytes)->Bytes(), false);
    if (!r) return std::unexpected(r.error());
    (*bytes)->Mutate([&](std::vector<std::uint8_t>& b) {
      // The smaller of the two sizes bounds the copy. A reply of 8 bytes into an array of 4 stores
      // the first 4; a reply of 4 into an array of 8 leaves the last 4 bytes as they were.
      std::copy_n(r->begin(), std::min(r->size(), b.size()), b.begin());
    });
    // The returned cell takes the argument's own type tag and value, read after the reply has been
    // stored.
    return parenth::ObjectWithTypeAndValue(std::string(parenth::ObjectType(given.get())), parenth::ObjectValue(given.get()));
  });
  parenth::MakePrimitiveFunction("device-is-connected", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto id = parenth::Eval(parenth::Car(args), env);
    if (!id) return std::unexpected(id.error());
    return DataPtr(parenth::BooleanWithValue(support::DeviceIsConnected(CoercedId(*id))));
  });
  parenth::MakePrimitiveFunction("get-devices", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    // The service is looked up on each call, so the built-in can be registered before the runtime
    // is open and reports an error until then.
    auto service = OpenedService();
    if (!service) return NoOpenRuntime("get-devices", env);
    service->GetDevices();
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("firmware-version-of", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsIntegerCell(parenth::Car(args))) return FormError("firmware-version-of requires an integer argument.", env);
    std::uint32_t id = CoercedId(parenth::Car(args));
    auto decl = GetDeviceWithPIDUnsafe(id);
    // The id is shown in hexadecimal: 4660 is reported as '0x1234'.
    if (!decl) return FormError(base::Sprintf("Can't find device with PID '0x%x'.", id), env);
    // This is the number stored in the declaration; the device is not asked.
    return parenth::IntegerWithValue(decl->VersionNumber);
  });
  parenth::MakePrimitiveFunction("call-device-function", "2",
                                 [](Data* a, SymbolTableFrame* e) { return CallDeviceFunction(a, e, false); });
  // Same body as above, but a failing device function gives nil, which suits scripts that probe
  // for a feature.
  parenth::MakePrimitiveFunction("call-device-function-call-error-is-nil", "2",
                                 [](Data* a, SymbolTableFrame* e) { return CallDeviceFunction(a, e, true); });
}

}  // namespace core::device::support
