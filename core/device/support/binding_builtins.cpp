// Declaration binding and introspection built-ins: rebinding a running device's declaration so
// device code can extend it (bind, self-struct, self-api, unbind), structure sizes, the registry
// dump, and the application properties set inside an `app` form.
#include <cstdio>
#include <iostream>

#include "core/device/support/api.h"
#include "core/device/support/applications.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/declaration.h"
#include "core/device/support/structure.h"
#include "lib/base/format.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

base::Result<std::shared_ptr<DeviceDeclaration>> RunningDeviceOf(SymbolTableFrame* env) {
  DataPtr fn = env->ValueOfWithFunctionSlotCheck(parenth::Intern("get-main-product-id"), true);
  if (!fn || fn->Type != parenth::FunctionType) return base::Fail(base::Errorf("Definition of \"get-main-product-id\" not found"));
  auto id = parenth::Apply(fn.get(), DataPtr().get(), env);
  if (!id) return std::unexpected(id.error());
  const std::uint32_t pid = CoercedId(*id);
  // Without the re-entrancy check: a device body may name itself.
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(pid);
  if (!decl) return base::Fail(base::Errorf("Can't find device with PID '0x%x'.", pid));
  return decl;
}

namespace {

// (self-struct form...) and (self-api form...): the `struct` or `api` form evaluated in the bound
// declaration's environment, its result added to that declaration.
parenth::PrimitiveBody SelfForm(const char* form, bool isStruct) {
  return [form, isStruct](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
    if (!decl) return FormError("self-struct: no declaration bound", env);
    SymbolTableFrame* declEnv = decl->GetEnv() != nullptr ? decl->GetEnv() : env;
    auto r = parenth::Eval(parenth::Cons(DataPtr(parenth::Intern(form)), DataPtr(args)).get(), declEnv);
    if (!r) return r;
    if (isStruct) {
      if (auto s = parenth::ObjectValueAs<DeviceStructure>(*r, kDeviceStructureTag)) decl->AddStructure(std::move(s));
    } else if (auto a = parenth::ObjectValueAs<DeviceApi>(*r, kDeviceApiTag)) {
      decl->AddApi(std::move(a));
    }
    return r;
  };
}

// Byte size of one direction of a structure of the current device declaration.
parenth::PrimitiveBody StructSize(int direction) {
  return [direction](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto decl = CurrentDeviceDeclaration();
    if (!decl) return FormError("struct-size can only be used inside a device declaration", env);
    Data* name = parenth::Car(args);
    if (name == nullptr || name->Type != parenth::SymbolType) return FormError("struct-size: struct name must be a symbol", env);
    auto s = decl->GetStructureNamed(parenth::SymbolName(name));
    if (!s) {
      return FormError(base::Sprintf("struct-size: no struct named %s for device 0x%08x", parenth::SymbolName(name),
                                     decl->PIDs.empty() ? 0u : decl->PIDs.front()),
                       env);
    }
    if (direction != 0 && direction != 1) return FormError(base::Sprintf("struct-size: bad direction %v", direction), env);
    const auto& def = direction == 0 ? s->Outgoing : s->Incoming;
    std::int64_t size = 0;
    if (def) {
      for (const auto& f : def->Fields) size += f->Size * f->RepeatCount;
    }
    return parenth::IntegerWithValue(size);
  };
}

void DumpDeclaration(std::int64_t key, const DeviceDeclaration& d) {
  std::string out = "------------------------\n" + base::Sprintf("Key:        0x%x\n", key);
  std::string pids;
  for (std::uint32_t p : d.PIDs) pids += (pids.empty() ? "" : " ") + base::Sprintf("%08X", p);
  out += base::Sprintf("PIDs:        %s\n", pids) + base::Sprintf("Name:       %s\n", d.Name);
  std::vector<std::uint32_t> handles = d.Handles();
  for (std::size_t i = 0; i < handles.size(); ++i) out += base::Sprintf("Handles[%d]:     0x%x\n", i, handles[i]);
  out += base::Sprintf("Usage Page: 0x%x\n", d.UsagePage) + base::Sprintf("Usage:      0x%x\n", d.Usage) + "Init:\n";
  for (const DataPtr& form : parenth::ToArray(d.InitCode)) out += base::Sprintf("  %s\n", parenth::String(form));
  out += "Structures:\n";
  for (const std::string& name : d.StructureNames()) {
    out += base::Sprintf("  %s\n", name);
    auto s = d.GetStructureNamed(name);
    if (s && s->Outgoing) {
      for (const auto& f : s->Outgoing->Fields) out += base::Sprintf("    %s: %s[%d]\n", f->Name, f->TypeName, f->RepeatCount);
    }
  }
  out += "APIs:\n";
  for (const std::string& name : d.ApiNames()) out += base::Sprintf("  %s\n", name);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// (require-device ids): a number, or a list whose elements are evaluated once more.
base::Result<DataPtr> RequireDevice(Data* args, SymbolTableFrame* env) {
  auto v = parenth::Eval(parenth::Car(args), env);
  if (!v) return std::unexpected(v.error());
  std::vector<std::uint32_t> pids;
  if (IsNumberCell(*v)) {
    pids.push_back(CoercedId(*v));
  } else if (parenth::NilP(*v) || parenth::IsConsKind(*v)) {
    for (const DataPtr& el : parenth::ToArray(*v)) {
      auto pid = parenth::Eval(el, env);
      if (!pid) return std::unexpected(pid.error());
      if (!IsNumberCell(*pid)) {
        return FormError(base::Sprintf("require-device list must contain numbers but contained a %s", parenth::TypeName(*pid)),
                         env);
      }
      pids.push_back(CoercedId(*pid));
    }
  } else {
    return FormError(base::Sprintf("require-device argument must be a number or list of numbers but was a %s",
                                   parenth::TypeName(*v)),
                     env);
  }
  auto app = CurrentApp();
  if (!app) return FormError("No application to which to apply require-device", env);
  app->RequireDevicePIDs = std::move(pids);
  return DataPtr();
}

}  // namespace

void RegisterBindingBuiltins() {
  parenth::MakePrimitiveFunction("unbind-current-declaration", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    return StatusResult(UnbindCurrentDeclaration(), env);
  });
  parenth::MakeSpecialForm("self-struct", "*", SelfForm("struct", true));
  parenth::MakeSpecialForm("self-api", "*", SelfForm("api", false));
  parenth::MakeSpecialForm("struct-outgoing-size", "1", StructSize(0));
  parenth::MakeSpecialForm("struct-incoming-size", "1", StructSize(1));
  parenth::MakePrimitiveFunction("dump-devices", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    WalkDeviceRegistry([](std::int64_t key, const std::shared_ptr<DeviceDeclaration>& d) {
      if (d) {
        DumpDeclaration(key, *d);
      } else {
        std::string line = base::Sprintf("Nil device at PID %d.\n", key);
        std::fwrite(line.data(), 1, line.size(), stdout);
      }
    });
    std::fflush(stdout);
    return parenth::StringWithValue("OK");
  });
  parenth::MakeSpecialForm("require-device", "1", RequireDevice);
  parenth::MakePrimitiveFunction("start-delay", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsNumberCell(parenth::Car(args))) return FormError("start-delay must have a number as the first argument", env);
    auto app = CurrentApp();
    if (!app) return FormError("No application to which to apply start-delay", env);
    // A negative delay is no delay, not 2^32-1 ms.
    std::int64_t ms = parenth::IntegerValue(parenth::Car(args));
    app->StartDelay = ms < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(ms, UINT32_MAX));
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("allow-disabling-deployment", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto app = CurrentApp();
    if (!app) return FormError("No application to apply allow-disabling-deployment to", env);
    app->IsDisablingAllowed = true;
    return DataPtr();
  });
  parenth::MakePrimitiveFunction("always-write-all-settings", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto app = CurrentApp();
    if (!app) return FormError("No application to which to apply always-write-all-settings", env);
    app->AlwaysWriteAllSettings = true;
    return DataPtr();
  });
}

void RegisterServiceBindingBuiltins() {
  parenth::MakePrimitiveFunction("bind-current-device-declaration", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    // Checked before any lock, so a second binder fails at once instead of waiting.
    if (CurrentDeclaration()) return FormError("bind-current-device-declaration failed: CurrentDeclaration not nil", env);
    // A failed look-up binds nothing: a binding without a declaration would only hold the
    // loading lock.
    auto decl = RunningDeviceOf(env);
    if (!decl) return FormError(decl.error().Text(), env);
    return StatusResult(BindCurrentDeviceDeclaration(*decl), env);
  });
}

}  // namespace core::device::support
