// The forms that structure a device declaration: `device`, which keeps a model for its lazy
// load, and the body forms that fill the current device declaration (`init`, `shutdown`,
// `usage-page`, `usage`, `interface-num`).
#include "core/device/support/constants.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/declaration.h"
#include "core/device/support/forms.h"
#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

base::Result<DataPtr> Error(std::string message, SymbolTableFrame* env) {
  return parenth::ProcessError(std::move(message), env);
}


base::Result<DataPtr> DefDevice(Data* args, SymbolTableFrame* env) {
  auto ids = parenth::Eval(parenth::Car(args), env);
  if (!ids) return std::unexpected(ids.error());
  std::vector<std::uint32_t> pids;
  Data* v = *ids;
  if (IsNumberCell(v)) {
    pids.push_back(static_cast<std::uint32_t>(parenth::IntegerValue(v)));
  } else if (parenth::IsConsKind(v)) {
    for (const auto& el : parenth::ToArray(v)) {
      auto id = parenth::Eval(el, env);
      if (!id) return std::unexpected(id.error());
      if (!IsNumberCell(*id)) {
        return Error(base::Sprintf("device PID list must contain numbers but contained a %s", parenth::TypeName(*id)), env);
      }
      pids.push_back(static_cast<std::uint32_t>(parenth::IntegerValue(*id)));
    }
  } else if (!parenth::NilP(v)) {
    return Error(base::Sprintf("device PID must be a number or list of numbers but was a %s", parenth::TypeName(v)), env);
  }
  Data* body = parenth::Cdr(args);
  if (parenth::NilP(body)) return Error("device must have at least one structure/api", env);
  if (auto st = AddUnloadedDeviceDeclaration(std::move(pids), body); !st) return Error(st.error().Text(), env);
  return parenth::GlobalEnvironment()->ValueOf(parenth::Intern("__UNLOADED_DEVICES__"));
}

parenth::PrimitiveBody StoreCode(parenth::DataPtr DeviceDeclaration::*slot, const char* message) {
  return [slot, message](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::shared_ptr<DeviceDeclaration> decl = CurrentDeviceDeclaration();
    if (!decl) return Error(message, env);
    (*decl).*slot = args;
    return DataPtr();
  };
}

template <class F>
parenth::PrimitiveBody SetNumber(const char* message, F set) {
  return [message, set](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* n = parenth::Car(args);
    if (!IsNumberCell(n)) return Error(message, env);
    std::shared_ptr<DeviceDeclaration> decl = CurrentDeviceDeclaration();
    if (!decl) return Error("no device declaration is being evaluated", env);
    set(*decl, parenth::IntegerValue(n));
    return DataPtr();
  };
}

}  // namespace

void RegisterDeclarationBuiltins() {
  parenth::MakeSpecialForm("device", "*", DefDevice);
  parenth::MakeSpecialForm("init", "*", StoreCode(&DeviceDeclaration::InitCode, "No device to which to apply init"));
  parenth::MakeSpecialForm("shutdown", "*",
                           StoreCode(&DeviceDeclaration::ShutdownCode, "No device to which to apply shutdown"));
  parenth::MakePrimitiveFunction("usage-page", "1", SetNumber("usage-page requires a numeric argument", [](DeviceDeclaration& d, std::int64_t v) {
                                   d.UsagePage = static_cast<std::uint32_t>(v);
                                 }));
  parenth::MakePrimitiveFunction("usage", "1", SetNumber("usage requires a numeric argument", [](DeviceDeclaration& d, std::int64_t v) {
                                   d.Usage = static_cast<std::uint32_t>(v);
                                 }));
  parenth::MakePrimitiveFunction("interface-num", "1",
                                 SetNumber("interface-num requires a numeric argument",
                                           [](DeviceDeclaration& d, std::int64_t v) { d.InterfaceNum = v; }));
}

void InitDeviceLanguage() {
  RegisterDeclarationBuiltins();
  RegisterStructureBuiltins();
  InitDeviceConstants();
}

}  // namespace core::device::support
