// Environment, platform and file built-ins: the settings registry, companion-software
// declarations, environment variables, host questions, files of the installation folder,
// beta firmware, hardware-identifier lists, the keyboard region and layout fallback, version
// ranges and debug-only logging.
//
// `env-var` and `read-drevon-file` are restricted: game sandboxes must not read the environment
// or files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/device/support/applications.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/declaration.h"
#include "core/device/support/services.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/semver.h"
#include "lib/base/strings.h"
#include "parenth/parenth.h"
#include "parenth/systems_util.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

// The core API key is a secret of the process: device code never sees it.
constexpr std::string_view kHiddenVariable = "ORVANE_API_KEY";

std::string EnvValue(std::string_view name) {
  if (name.empty() || name == kHiddenVariable) return {};
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}

// $NAME and ${NAME} replaced in one pass, with the hidden variable reading as unset.
std::string ExpandEnv(std::string_view s) { return base::strings::Expand(s, EnvValue); }

// A path named by device code, confined to the installation folder. A NUL byte is refused first:
// the open call would cut the name there, after the lexical check passed on the whole.
base::Result<std::string> InstallationPath(std::string_view name) {
  constexpr std::string_view kOutside = "was not given a path in the drevon data directory";
  if (name.find('\0') != std::string_view::npos) return base::Fail(std::string(kOutside));
  auto config = Config();
  if (!config) return base::Fail(base::Errorf("error parsing base directory: no core configuration"));
  auto base = base::path::Abs(config->InstallDirPath());
  if (!base) return base::Fail(base::Errorf("error parsing base directory: %s", base.error().Text()));
  std::string folder = base::path::Clean(*base);
  std::string path;
  if (name.starts_with("/")) {
    path = std::string(name);
  } else {
    auto abs = base::path::Abs(base::path::Join(folder, name));
    if (!abs) return base::Fail(base::Errorf("error parsing filename: %s", abs.error().Text()));
    path = *abs;
  }
  path = base::path::Clean(path);
  if (!base::path::IsWithin(folder, path)) return base::Fail(std::string(kOutside));
  return path;
}

base::Result<DataPtr> ReadDrevonFile(Data* args, SymbolTableFrame* env) {
  Data* a = parenth::Car(args);
  std::string name;
  if (IsStringCell(a)) {
    name = parenth::StringValue(a);
  } else if (const parenth::ByteArray* b = parenth::ByteArrayValue(a)) {
    // A name held in a fixed-size buffer ends at its first zero byte.
    std::vector<std::uint8_t> bytes = b->Bytes();
    auto zero = std::find(bytes.begin(), bytes.end(), 0);
    name.assign(bytes.begin(), zero);
  } else {
    std::string_view kind = parenth::ObjectType(a).empty() ? parenth::TypeName(a) : parenth::ObjectType(a);
    return FormError(base::Sprintf("read-drevon-file expects a string or bytearray, given %s", kind), env);
  }
  auto path = InstallationPath(name);
  if (!path) return FormError(path.error().Text(), env);
  std::ifstream in(*path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(*path, ec)) {
    return FormError(base::Sprintf("read-drevon-file: error reading file: open %s: %s", *path,
                                   std::filesystem::exists(*path, ec) ? "is a directory" : "no such file or directory"),
                     env);
  }
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parenth::ByteArrayWithValue(std::move(data));
}

base::Result<DataPtr> BetaFirmwarePath(Data* args, SymbolTableFrame* env) {
  Data* a = parenth::Car(args);
  if (!IsStringCell(a)) return FormError(base::Sprintf("beta-firmware-path expects a string for the first argument, got %s", parenth::TypeName(a)), env);
  const std::string name = parenth::StringValue(a);
  auto config = Config();
  if (config && config->IsOptedIntoBetaFirmware()) {
    auto path = InstallationPath("firmware/beta/" + name);
    if (!path) return FormError(path.error().Text(), env);
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) return parenth::StringWithValue(*path);
  }
  return parenth::StringWithValue("firmware/" + name);
}

// The external-software texts of the current device declaration.
void SoftwareSetter(const char* name, std::string_view spec,
                    void (*set)(DeviceDeclaration&, const std::string&, const std::string&)) {
  parenth::MakePrimitiveFunction(name, spec, [name, set](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto d = CurrentDeviceDeclaration();
    if (!d) return FormError(base::Sprintf("%s can only be executed within a device declaration", name), env);
    std::lock_guard g(d->SoftwareMu);
    set(*d, TextArg(parenth::Car(args)), TextArg(parenth::Cadr(args)));
    return DataPtr();
  });
}

// The self- setters: the texts go to the running device of the calling code.
parenth::PrimitiveBody SelfSoftwareSetter(void (*set)(DeviceDeclaration&, const std::string&, const std::string&)) {
  return [set](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto d = RunningDeviceOf(env);
    if (!d) return FormError(d.error().Text(), env);
    std::lock_guard g((*d)->SoftwareMu);
    set(**d, TextArg(parenth::Car(args)), TextArg(parenth::Cadr(args)));
    return DataPtr();
  };
}

void SetKeyPathAndValue(DeviceDeclaration& d, const std::string& path, const std::string& value) {
  d.ExternalSoftwareRegistryKeyPath = path;
  d.ExternalSoftwareRegistryKeyPathExpectedValue = value;
}
void SetBackground(DeviceDeclaration& d, const std::string& id, const std::string& version) {
  d.BackgroundSoftwareID = id;
  d.BackgroundSoftwareVersion = version;
}

base::Result<DataPtr> RegistryGet(Data* args, SymbolTableFrame* env) {
  auto key = parenth::Eval(parenth::Cadr(args), env);
  if (!key) return std::unexpected(key.error());
  if (!IsStringCell(*key)) return FormError("registry-get must have a string as the second argument", env);
  auto value = parenth::Eval(parenth::Caddr(args), env);
  if (!value) return std::unexpected(value.error());
  if (!IsStringCell(*value)) return FormError("registry-get must have a string as the third argument", env);
  const std::string type = TextArg(parenth::Car(args));
  if (type != "string") return FormError(base::Sprintf("registry-get has unknown type '%s'", type), env);
  auto registry = Registry();
  if (!registry) return FormError(std::string(kRegistryUnsupported), env);
  auto r = registry->GetStringValueHKLM(parenth::StringValue(*key), parenth::StringValue(*value));
  if (!r) return FormError(r.error().Text(), env);
  return parenth::StringWithValue(*r);
}

base::Result<DataPtr> RegistryValueExists(Data* args, SymbolTableFrame* env) {
  auto key = parenth::Eval(parenth::Car(args), env);
  if (!key) return std::unexpected(key.error());
  auto name = parenth::Eval(parenth::Cadr(args), env);
  if (!name) return std::unexpected(name.error());
  if (!IsStringCell(*key)) return FormError("registry-value-exists must have a string as the fist argument", env);
  if (!IsStringCell(*name)) return FormError("registry-value-exists must have a string as the second argument", env);
  auto registry = Registry();
  bool exists = registry && registry->CheckValueExistsHKLM(parenth::StringValue(*key), parenth::StringValue(*name));
  return DataPtr(parenth::BooleanWithValue(exists));
}

base::Result<DataPtr> SemverCheckRange(Data* args, SymbolTableFrame* env) {
  Data* v = parenth::Car(args);
  Data* r = parenth::Cadr(args);
  if (!IsStringCell(v)) return FormError(base::Sprintf("semver-check-range: expected string for version, got %s", parenth::TypeName(v)), env);
  if (!IsStringCell(r)) return FormError(base::Sprintf("semver-check-range: expected string for range, got %s", parenth::TypeName(r)), env);
  auto version = base::semver::ParseTolerant(parenth::StringValue(v));
  if (!version) return FormError(base::Sprintf("semver-check-range: invalid version: %s", version.error().Text()), env);
  auto range = base::semver::ParseRange(parenth::StringValue(r));
  if (!range) return FormError(base::Sprintf("semver-check-range: invalid range: %s", range.error().Text()), env);
  return DataPtr(parenth::BooleanWithValue(range->Contains(*version)));
}

base::Result<std::shared_ptr<LayoutStoreI>> Layouts(std::string_view name, SymbolTableFrame* env) {
  if (auto s = LayoutStore()) return s;
  auto e = FormError(base::Sprintf("%s: no layout store", name), env);
  return std::unexpected(e.error());
}

base::Result<DataPtr> InitKeyboardLayoutFallback(Data* args, SymbolTableFrame* env) {
  Data* fn = parenth::Caddr(args);
  if (parenth::FunctionValue(fn) == nullptr) {
    return FormError("init-keyboard-layout-fallback: third argument must be a lambda to process the layout id data", env);
  }
  auto store = Layouts("init-keyboard-layout-fallback", env);
  if (!store) return std::unexpected(store.error());
  auto stored = (*store)->InitLayoutIdForProduct(CoercedId(parenth::Car(args)), parenth::IntegerValue(parenth::Cadr(args)));
  if (!stored) return FormError(stored.error().Text(), env);
  // A layout already stored: nothing to do.
  if (!*stored) return DataPtr();
  return parenth::ApplyToValues(fn, parenth::InternalMakeList(DataPtr(parenth::Cadr(args))).get(), env);
}

}  // namespace

void RegisterPlatformBuiltins() {
  parenth::MakeSpecialForm("registry-get", "3", RegistryGet);
  parenth::MakePrimitiveFunction("registry-key-exists", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsStringCell(parenth::Car(args))) return FormError("registry-key-exists must have a string for its first argument", env);
    auto registry = Registry();
    return DataPtr(parenth::BooleanWithValue(registry && registry->CheckRegistryHKLM(parenth::StringValue(parenth::Car(args)))));
  });
  parenth::MakePrimitiveFunction("registry-value-exists", "2", RegistryValueExists);
  parenth::MakePrimitiveFunction("is-64-bit", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    return DataPtr(parenth::LispTrue());
  });
  parenth::MakeRestrictedPrimitiveFunction("env-var", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsStringCell(parenth::Car(args))) return FormError("env-var requires a string as its argument", env);
    return parenth::StringWithValue(ExpandEnv(EnvValue(parenth::StringValue(parenth::Car(args)))));
  });
  // The operating-system features service's answer (false on this platform).
  parenth::MakePrimitiveFunction("platform-supports-uwp-apo", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    auto supported = core::utils::platform_stubs::OSXOsFeatures().SupportsUWPApo();
    if (!supported) return std::unexpected(supported.error());
    return DataPtr(parenth::BooleanWithValue(*supported));
  });
  parenth::MakePrimitiveFunction("requires-external-software", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto d = CurrentDeviceDeclaration();
    if (!d) return FormError("requires-external-software can only be executed within a device declaration", env);
    d->RequiresExternalSoftware.store(parenth::BooleanValue(parenth::Car(args)));
    return DataPtr();
  });
  SoftwareSetter("external-software-registry-key", "1",
                 [](DeviceDeclaration& d, const std::string& key, const std::string&) { d.ExternalSoftwareRegistryKey = key; });
  SoftwareSetter("external-software-registry-key-value", "1", [](DeviceDeclaration& d, const std::string& path, const std::string&) {
    SetKeyPathAndValue(d, path, "");
  });
  SoftwareSetter("external-software-registry-key-specific-value", "2", SetKeyPathAndValue);
  SoftwareSetter("external-software-url", "1",
                 [](DeviceDeclaration& d, const std::string& url, const std::string&) { d.ExternalSoftwareURL = url; });
  parenth::MakePrimitiveFunction("background-software", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::string id = TextArg(parenth::Car(args)), version = TextArg(parenth::Cadr(args));
    if (auto device = CurrentDeviceDeclaration()) {
      std::lock_guard g(device->SoftwareMu);
      SetBackground(*device, id, version);
    } else if (auto app = std::dynamic_pointer_cast<AppDeclaration>(CurrentApplicationDeclaration())) {
      app->BackgroundSoftwareID = std::move(id);
      app->BackgroundSoftwareVersion = std::move(version);
    } else {
      return FormError("No device or application to apply background-software to", env);
    }
    return DataPtr();
  });
  parenth::MakeRestrictedPrimitiveFunction("read-drevon-file", "1", ReadDrevonFile);
  parenth::MakePrimitiveFunction("beta-firmware-optin", "0", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> {
    auto config = Config();
    return DataPtr(parenth::BooleanWithValue(config && config->IsOptedIntoBetaFirmware()));
  });
  parenth::MakePrimitiveFunction("beta-firmware-path", "1", BetaFirmwarePath);
  parenth::MakePrimitiveFunction("chid-is-in-list", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!IsStringCell(parenth::Car(args))) return FormError("list identifier argument for chid-is-in-list must be a string", env);
    auto detector = OemDetector();
    auto config = Config();
    if (!detector || !config) return DataPtr(parenth::LispFalse());
    const std::string mine = config->GetMyCHID();
    for (const std::string& chid : detector->GetCHIDListForIdentiferString(parenth::StringValue(parenth::Car(args)))) {
      if (chid == mine) return DataPtr(parenth::LispTrue());
    }
    return DataPtr(parenth::LispFalse());
  });
  parenth::MakePrimitiveFunction("get-os-keyboard-region", "0", [](Data*, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto region = KeyboardRegion();
    if (!region) return FormError("get-os-keyboard-region: no keyboard-region service", env);
    auto r = region->GetRegion();
    if (!r) return FormError(r.error().Text(), env);
    return parenth::StringWithValue(*r);
  });
  parenth::MakePrimitiveFunction("init-keyboard-layout-fallback", "3", InitKeyboardLayoutFallback);
  parenth::MakePrimitiveFunction("get-keyboard-layout-fallback", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto store = Layouts("get-keyboard-layout-fallback", env);
    if (!store) return std::unexpected(store.error());
    auto r = (*store)->LayoutIdForProduct(CoercedId(parenth::Car(args)));
    if (!r) return FormError(r.error().Text(), env);
    return parenth::IntegerWithValue(*r);
  });
  parenth::MakePrimitiveFunction("set-keyboard-layout-fallback", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto store = Layouts("set-keyboard-layout-fallback", env);
    if (!store) return std::unexpected(store.error());
    return StatusResult((*store)->AddOrSetLayoutIdForProduct(CoercedId(parenth::Car(args)), parenth::IntegerValue(parenth::Cadr(args))), env);
  });
  parenth::MakePrimitiveFunction("write-log-if-debug-logging-enabled", "*", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    if (!DebugLoggingEnabled()) return DataPtr();
    return parenth::WriteLogImpl(args, env);
  });
  parenth::MakePrimitiveFunction("semver-check-range", "2", SemverCheckRange);
}

void RegisterServicePlatformBuiltins() {
  parenth::MakePrimitiveFunction("self-external-software-registry-key-specific-value", "2", SelfSoftwareSetter(SetKeyPathAndValue));
  parenth::MakePrimitiveFunction("self-background-software", "2", SelfSoftwareSetter(SetBackground));
}

}  // namespace core::device::support
