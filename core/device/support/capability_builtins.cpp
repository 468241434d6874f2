// Device capability and state built-ins: capability flags of the current device declaration,
// its configuration-sync and command-interface set-up, the run-time state of a loaded device by
// product id, and the predicates of the device-info connection filter.
#include "core/device/listener/listener.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/loading.h"
#include "core/device/support/write.h"
#include "lib/base/format.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

// The current device declaration, or the error "<name> <where> a device declaration". Every
// capability setter checks: without a declaration there is nothing to set.
base::Result<std::shared_ptr<DeviceDeclaration>> CurrentDevice(std::string_view name, SymbolTableFrame* env,
                                                               std::string_view where = "can only be executed within") {
  if (auto d = CurrentDeviceDeclaration()) return d;
  auto e = FormError(base::Sprintf("%s %s a device declaration", name, where), env);
  return std::unexpected(e.error());
}

// A capability built-in of no arguments that sets one flag.
void Flag(const char* name, std::atomic<bool> DeviceDeclaration::*field, std::string_view where = "can only be executed within") {
  parenth::MakePrimitiveFunction(name, "0", [name, field, where](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto d = CurrentDevice(name, env, where);
    if (!d) return std::unexpected(d.error());
    ((**d).*field).store(true);
    return DataPtr();
  });
}

base::Result<DataPtr> SyncInterface(Data* args, SymbolTableFrame* env) {
  auto d = CurrentDevice("sync-interface", env);
  if (!d) return std::unexpected(d.error());
  const char* ordinal[] = {"first", "second", "third"};
  Data* a[] = {parenth::Car(args), parenth::Cadr(args), parenth::Caddr(args)};
  for (int i = 0; i < 3; ++i) {
    if (!IsIntegerCell(a[i])) return FormError(base::Sprintf("sync-interface requires an integer for its %s argument", ordinal[i]), env);
  }
  (*d)->SyncInterfaceUsagePage.store(CoercedId(a[0]));
  (*d)->SyncInterfaceUsage.store(CoercedId(a[1]));
  (*d)->SyncInterfaceNum.store(parenth::IntegerValue(a[2]));
  (*d)->SyncDeviceData.store(true);
  return DataPtr();
}

base::Result<DataPtr> CommandInterfaceEventFunction(Data* args, SymbolTableFrame* env) {
  auto d = CurrentDevice("command-interface-event-function", env, "must be used inside");
  if (!d) return std::unexpected(d.error());
  Data* type = parenth::Car(args);
  if (!IsIntegerCell(type)) {
    return FormError("command-interface-event-function: first argument must be a command interface event type constant", env);
  }
  const auto t = static_cast<std::uint8_t>(parenth::IntegerValue(type) & 0xFF);
  if (t > CIETYPEALWAYS) return FormError("command-interface-event-function: first argument is an invalid constant", env);
  Data* fn = parenth::Cadr(args);
  if (parenth::FunctionValue(fn) == nullptr) {
    return FormError("command-interface-event-function: second argument must be a lambda to process the command interface data",
                     env);
  }
  (*d)->SetCommandInterfaceEventFunction(DataPtr(fn));
  (*d)->CommandInterfaceEventType.store(t);
  return DataPtr();
}

// Before the service opens there is no filter.
base::Result<std::shared_ptr<listener::ConnectionFilterI>> Filter(std::string_view name, SymbolTableFrame* env) {
  if (auto f = ConnectionFilter()) return f;
  auto e = FormError(base::Sprintf("%s: no connection filter (the device service is not open)", name), env);
  return std::unexpected(e.error());
}

parenth::PrimitiveBody VidPidPredicate(const char* name, bool add) {
  return [name, add](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsIntegerCell(parenth::Car(args)) || !IsIntegerCell(parenth::Cadr(args))) {
      return FormError(base::Sprintf("%s: both arguments need to be integers", name), env);
    }
    auto filter = Filter(name, env);
    if (!filter) return std::unexpected(filter.error());
    auto p = listener::GetDeviceInfoPredicateForVidPid(CoercedId(parenth::Car(args)), CoercedId(parenth::Cadr(args)));
    if (!add) return StatusResult((*filter)->RemovePredicate(p), env);
    auto id = (*filter)->AddPredicate(p);
    if (!id) return FormError(id.error().Text(), env);
    return parenth::StringWithValue(*id);
  };
}

// A state built-in of one coerced id whose service operation never loads a declaration; an
// unknown id is the service's failure, passed up unchanged.
void IdState(const char* name, base::Status (*op)(std::uint32_t)) {
  parenth::MakePrimitiveFunction(name, "1", [op](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    if (auto st = op(CoercedId(parenth::Car(args))); !st) return std::unexpected(st.error());
    return DataPtr();
  });
}

// The integer-kind id check of the state built-ins that load on demand.
bool IdIsInteger(Data* args) { return IsIntegerCell(parenth::Car(args)); }

}  // namespace

void RegisterCapabilityBuiltins() {
  Flag("support-directwrite", &DeviceDeclaration::SupportsDirectWrite);
  Flag("support-single-directwrite", &DeviceDeclaration::SupportsSingleKeyDirectWrite);
  Flag("support-keyblink", &DeviceDeclaration::SupportsKeyBlink);
  Flag("support-playvibration", &DeviceDeclaration::SupportsPlayVibration);
  Flag("support-onboard-profiles", &DeviceDeclaration::OnboardProfiles);
  Flag("pause-glimsync-and-vyrel-during-deploy", &DeviceDeclaration::PauseGlimSyncAndVyrelDuringDeploy);
  Flag("glim-sync-v2-whitelisted", &DeviceDeclaration::GlimSyncV2Whitelisted);
  parenth::MakePrimitiveFunction("supports-glim-sync", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto d = CurrentDevice("supports-glim-sync", env);
    if (!d) return std::unexpected(d.error());
    (*d)->SupportsGlimSync.store(parenth::BooleanValue(parenth::Car(args)));
    return DataPtr();
  });
  Flag("not-bootloader", &DeviceDeclaration::DefinitelyNotABootloader);
  Flag("hide-in-taskbar-context-menu", &DeviceDeclaration::HideInTaskbarContextMenu, "can only be executed inside");
  parenth::MakePrimitiveFunction("sync-interface", "3", SyncInterface);
  parenth::MakePrimitiveFunction("command-interface-event-function", "2", CommandInterfaceEventFunction);

  parenth::MakePrimitiveFunction("connection-filter-add-predicate-vidpid", "2",
                                 VidPidPredicate("connection-filter-add-predicate-vidpid", true));
  parenth::MakePrimitiveFunction("connection-filter-remove-predicate-vidpid", "2",
                                 VidPidPredicate("connection-filter-remove-predicate-vidpid", false));
  parenth::MakePrimitiveFunction("connection-filter-remove-predicate-by-id", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsStringCell(parenth::Car(args))) return FormError("connection-filter-remove-predicate-by-id: expected string for the argument", env);
    auto filter = Filter("connection-filter-remove-predicate-by-id", env);
    if (!filter) return std::unexpected(filter.error());
    return StatusResult((*filter)->RemovePredicateById(parenth::StringValue(parenth::Car(args))), env);
  });
}

void RegisterServiceCapabilityBuiltins() {
  IdState("bust-cache", &BustCache);
  IdState("block-commands", &BlockCommands);
  IdState("unblock-commands", &UnblockCommands);
  parenth::MakePrimitiveFunction("are-commands-blocked", "1", [](Data* args, SymbolTableFrame*) -> base::Result<DataPtr> {
    auto r = AreCommandsBlocked(CoercedId(parenth::Car(args)));
    if (!r) return std::unexpected(r.error());
    return DataPtr(parenth::BooleanWithValue(*r));
  });
  parenth::MakePrimitiveFunction("set-config-sync-disabled-state", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IdIsInteger(args)) return FormError("set-config-sync-disabled-state: First argument must be a device PID", env);
    Data* state = parenth::Cadr(args);
    bool disabled = false;
    if (state != nullptr && state->Type == parenth::BooleanType) {
      disabled = parenth::BooleanValue(state);
    } else if (IsIntegerCell(state) && (parenth::IntegerValue(state) == 0 || parenth::IntegerValue(state) == 1)) {
      disabled = parenth::IntegerValue(state) == 1;
    } else {
      return FormError("set-config-sync-disabled-state: Second argument must be a 0/1 integer or a boolean", env);
    }
    if (disabled) {
      DisableConfigSync(CoercedId(parenth::Car(args)));
    } else {
      EnableConfigSync(CoercedId(parenth::Car(args)));
    }
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("set-firmware-supported", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IdIsInteger(args)) return FormError("set-firmware-supported expects an integer for its first argument", env);
    Data* flag = parenth::Cadr(args);
    if (flag == nullptr || flag->Type != parenth::BooleanType) {
      return FormError("set-firmware-supported expects a boolean for its second argument", env);
    }
    return StatusResult(SetFirmwareVersionIsSupported(CoercedId(parenth::Car(args)), parenth::BooleanValue(flag)), env);
  });
  parenth::MakePrimitiveFunction("get-firmware-supported", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IdIsInteger(args)) return FormError("get-firmware-supported expects an integer for its first argument", env);
    auto r = GetFirmwareVersionIsSupported(CoercedId(parenth::Car(args)));
    if (!r) return FormError(r.error().Text(), env);
    return DataPtr(parenth::BooleanWithValue(*r));
  });
  parenth::MakePrimitiveFunction("set-output-onboard-profile-schema", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IdIsInteger(args)) return FormError("set-output-onboard-profile-schema expects an integer for its first argument", env);
    if (!IsIntegerCell(parenth::Cadr(args))) {
      return FormError("set-output-onboard-profile-schema expects an integer for its second argument", env);
    }
    return StatusResult(SetOutputOnboardProfileSchema(CoercedId(parenth::Car(args)), parenth::IntegerValue(parenth::Cadr(args))), env);
  });
  parenth::MakePrimitiveFunction("get-output-onboard-profile-schema", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IdIsInteger(args)) return FormError("get-output-onboard-profile-schema expects an integer for its first argument", env);
    auto r = GetOutputOnboardProfileSchema(CoercedId(parenth::Car(args)));
    if (!r) return FormError(r.error().Text(), env);
    return parenth::IntegerWithValue(*r);
  });
}

}  // namespace core::device::support
