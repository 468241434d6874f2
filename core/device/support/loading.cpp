// Device file loading: folder walks, OpenPGP decryption and the include forms.
#include "core/device/support/loading.h"
#include "core/device/support/builtin_args.h"

#include <fcntl.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/device/support/declaration.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/sequences.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/structure.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace fs = std::filesystem;

namespace {

// The accessors copy a value out under this lock and release it before they use the configuration,
// the bridge objects or the event function. Keep it so: the mutex is not recursive, and a callback
// that came back into one of these accessors would otherwise deadlock.
std::mutex loadingMu;  // guards everything below
std::optional<std::string> passphraseOverride;
std::optional<std::string> includeFolderOverride;
DriverBridge bridge;
std::shared_ptr<listener::ConnectionFilterI> connectionFilter;
std::shared_ptr<driver::GlimSyncerI> lightingSyncer;
DeviceEventFn deviceEventFn;

// An override that has been set wins over the configuration. Without a configuration the result is
// an empty string, not an error. It is looked up for each decryption, so a change takes effect
// with the next file.
std::string Passphrase() {
  {
    std::lock_guard g(loadingMu);
    if (passphraseOverride) return *passphraseOverride;
  }
  auto config = Config();
  return config ? config->DeviceFilePassphrase() : std::string();
}

// The size test keeps the subtraction from wrapping round for names shorter than the suffix. The
// dot in the suffix matters: "x.edevice" ends in "edevice", not ".device", so the walk for plain
// files passes over encrypted ones.
bool HasSuffix(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Owns the librnp handles of one decryption.
struct RnpSession {
  rnp_ffi_t ffi = nullptr;
  rnp_input_t armoured = nullptr;
  rnp_output_t binary = nullptr;
  rnp_input_t message = nullptr;
  rnp_output_t literal = nullptr;
  rnp_op_verify_t op = nullptr;
  int nullFd = -1;
  ~RnpSession() {
    // The operation goes first because it works on the message and the literal output, and the
    // library context outlives every object used with it.
    if (op) rnp_op_verify_destroy(op);
    if (literal) rnp_output_destroy(literal);
    if (message) rnp_input_destroy(message);
    if (binary) rnp_output_destroy(binary);
    if (armoured) rnp_input_destroy(armoured);
    if (ffi) rnp_ffi_destroy(ffi);
    if (nullFd >= 0) ::close(nullFd);
  }
};

base::Error RnpError(std::string_view what, rnp_result_t code) {
  return base::Errorf("%s: %s", what, rnp_result_to_string(code));
}

// The library calls this when it needs a passphrase; `ctx` is the string registered with the
// provider, and each request gets the same answer. False means that no passphrase is supplied.
bool AnswerPassphrase(rnp_ffi_t, void* ctx, rnp_key_handle_t, const char*, char buf[], size_t len) {
  const auto* text = static_cast<const std::string*>(ctx);
  // The terminating zero needs room too: 7 characters fit a buffer of 8 but not one of 7. A
  // passphrase that is too long is refused rather than cut short.
  if (text->size() + 1 > len) return false;
  std::memcpy(buf, text->c_str(), text->size() + 1);
  return true;
}

}  // namespace

// Passing nullopt goes back to the configured passphrase.
void SetDeviceFilePassphrase(std::optional<std::string> p) {
  std::lock_guard g(loadingMu);
  passphraseOverride = std::move(p);
}

// Passing nullopt goes back to the configured folder. Only the include form reads this; the folder
// walks get their folder as an argument.
void SetIncludeFolderForTesting(std::optional<std::string> dir) {
  std::lock_guard g(loadingMu);
  includeFolderOverride = std::move(dir);
}

// Works in three stages: the armour is decoded into memory, the binary message is decrypted into a
// second memory output, and the protection check then decides whether that text may be returned.
// Input that is not armoured already fails in the first stage.
base::Result<std::string> DecryptDeviceText(std::string_view armoured) {
  RnpSession s;
  // No keys are loaded into this context, so only messages that can be opened with a passphrase
  // will decrypt.
  if (auto rc = rnp_ffi_create(&s.ffi, "GPG", "GPG"); rc != RNP_SUCCESS) return base::Fail(RnpError("opening OpenPGP reader", rc));
  // The library writes its own diagnostics to standard error; ours go through the log.
  s.nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (s.nullFd >= 0) rnp_ffi_set_log_fd(s.ffi, s.nullFd);
  // The provider is given the address of this string, so it must stay in scope until the
  // decryption has run.
  std::string secret = Passphrase();
  rnp_ffi_set_pass_provider(s.ffi, AnswerPassphrase, &secret);

  // The final false means the library does not copy the input: the caller's text has to stay valid
  // until this function returns.
  auto rc = rnp_input_from_memory(&s.armoured, reinterpret_cast<const uint8_t*>(armoured.data()), armoured.size(), false);
  if (rc == RNP_SUCCESS) rc = rnp_output_to_memory(&s.binary, 0);
  if (rc != RNP_SUCCESS) return base::Fail(RnpError("reading device file", rc));
  if (rc = rnp_dearmor(s.armoured, s.binary); rc != RNP_SUCCESS) return base::Fail(RnpError("decoding armour", rc));
  uint8_t* buf = nullptr;
  size_t len = 0;
  // Again no copy: `buf` points into the memory of s.binary, and the message input made from it
  // below reads there. s.binary must therefore not be released before the decryption is finished.
  if (rc = rnp_output_memory_get_buf(s.binary, &buf, &len, false); rc != RNP_SUCCESS) {
    return base::Fail(RnpError("decoding armour", rc));
  }
  rc = rnp_input_from_memory(&s.message, buf, len, false);
  // A limit of 0 lets the output grow as large as the text requires.
  if (rc == RNP_SUCCESS) rc = rnp_output_to_memory(&s.literal, 0);
  if (rc == RNP_SUCCESS) rc = rnp_op_verify_create(&s.op, s.ffi, s.message, s.literal);
  if (rc != RNP_SUCCESS) return base::Fail(RnpError("opening message", rc));
  // Creating the operation only sets it up; the passphrase request and the decryption happen in
  // this call.
  rc = rnp_op_verify_execute(s.op);
  std::fill(secret.begin(), secret.end(), '\0');
  if (rc != RNP_SUCCESS) return base::Fail(RnpError("decrypting message", rc));
  // librnp accepts a message without an integrity check even when it was altered: only a
  // verified MDC or AEAD tag makes the text trustworthy.
  char* mode = nullptr;
  bool valid = false;
  if (rc = rnp_op_verify_get_protection_info(s.op, &mode, nullptr, &valid); rc != RNP_SUCCESS) {
    return base::Fail(RnpError("checking message protection", rc));
  }
  // The library allocated the mode text, so it is copied before being freed. The null test is
  // needed because a std::string must not be built from a null pointer.
  std::string modeText = mode ? mode : "";
  rnp_buffer_destroy(mode);
  if (!valid) return base::Fail(base::Errorf("message is not integrity protected (mode %s)", modeText));
  if (rc = rnp_output_memory_get_buf(s.literal, &buf, &len, false); rc != RNP_SUCCESS) {
    return base::Fail(RnpError("reading literal data", rc));
  }
  // The text is copied out here because the session frees the buffer on return. Its length is
  // given explicitly, so zero bytes inside the text do not end it early.
  return std::string(reinterpret_cast<const char*>(buf), len);
}

base::Result<std::string> DecryptDeviceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: %s", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  // Only a real read failure is caught here. An empty file passes on as empty text and is left to
  // the decryption to reject.
  if (in.bad()) return base::Fail(base::Errorf("read %s: read error", path));
  return DecryptDeviceText(text.str());
}

// ---------------------------------------------------------------------------------------------
// Walks.

namespace {

// Visits an entry before its children. A failure returned by `fn` travels up through every level
// and ends the whole walk, while success in answer to a reported error lets the walk go on.
base::Status WalkEntry(const fs::path& path, bool isDir, const WalkFn& fn) {
  if (auto st = fn(path, isDir, std::nullopt); !st) return st;
  if (!isDir) return {};
  std::error_code ec;
  // The folder is read completely before any child is visited. That allows sorting, and it means
  // no directory handle stays open during the recursion.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // The folder was already announced without an error, so `fn` sees it a second time here. Entries
  // gathered before the error are dropped.
  if (ec) return fn(path, true, base::Errorf("open %s: %s", path.string(), ec.message()));
  // File systems list entries in no fixed order; sorting by name makes the load order repeatable.
  // The comparison is by character, so "10.device" comes before "9.device".
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::error_code sec;
    bool dir = e.is_directory(sec);
    if (sec) {
      // An entry whose kind cannot be determined is reported as a non-directory with the error. If
      // `fn` accepts that, only this entry is skipped.
      if (auto st = fn(e.path(), false, base::Errorf("lstat %s: %s", e.path().string(), sec.message())); !st) return st;
      continue;
    }
    if (auto st = WalkEntry(e.path(), dir, fn); !st) return st;
  }
  return {};
}

}  // namespace

// The root may also be a single file, which is then the only entry visited. A missing root is
// handed to `fn` as an error, so the callback decides whether that is a failure.
base::Status WalkTree(const fs::path& root, const WalkFn& fn) {
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (ec || !fs::exists(st)) {
    // A missing path can show as an error code or only as a status, so the message has a fixed
    // text for the second case.
    return fn(root, false, base::Errorf("lstat %s: %s", root.string(), ec ? ec.message() : "no such file or directory"));
  }
  return WalkEntry(root, fs::is_directory(st), fn);
}

// Makes two complete walks, encrypted files first, so "z.edevice" is evaluated before "a.device".
// The first failure ends the load, and nothing evaluated up to then is undone.
base::Status LoadDeviceDeclarations(const std::string& dir) {
  auto encrypted = [](const fs::path& path, bool isDir, const std::optional<base::Error>& walkErr) -> base::Status {
    // The walk error is tested before the name, so any unreadable entry fails the load, whatever
    // its suffix.
    if (walkErr) return base::Fail(*walkErr);
    std::string name = path.filename().string();
    if (isDir || !HasSuffix(name, ".edevice")) return {};
    auto text = DecryptDeviceFile(path.string());
    if (!text) {
      base::LogError("Could not decrypt device file: '%s': %s", name, text.error().Text());
      return base::Fail(base::Errorf("error declaring device (from encrypted file): '%s': %w", name, text.error()));
    }
    BindingScope scope;
    // Files of both walks are evaluated in the one global environment, which is why their order
    // can matter.
    auto r = parenth::ParseAndEvalAllInEnvironment(*text, parenth::GlobalEnvironment());
    if (!r) {
      base::LogError("Could not load encrypted device file: '%s': %s", name, r.error().Text());
      return base::Fail(base::Errorf("error declaring device (from encrypted file): '%s': %w", name, r.error()));
    }
    base::LogInfo("Loaded encrypted device file: %s", name);
    return {};
  };
  auto plain = [](const fs::path& path, bool isDir, const std::optional<base::Error>& walkErr) -> base::Status {
    if (walkErr) return base::Fail(*walkErr);
    std::string name = path.filename().string();
    if (isDir || !HasSuffix(name, ".device")) return {};
    BindingScope scope;
    auto r = parenth::ProcessFileInEnvironment(path.string(), parenth::GlobalEnvironment());
    if (!r) {
      base::LogError("Could not load device file: '%s': %s", name, r.error().Text());
      return base::Fail(base::Errorf("error declaring device: '%s': %w", name, r.error()));
    }
    base::LogDebug("Loaded device file: %s", name);
    return {};
  };
  if (auto st = WalkTree(dir, encrypted); !st) return st;
  return WalkTree(dir, plain);
}

// Evaluates each entry whose name ends in ".lsp", in walk order, and stops at the first failure.
base::Status LoadLispSupportCode(const std::string& dir) {
  auto load = [](const fs::path& path, bool, const std::optional<base::Error>& walkErr) -> base::Status {
    std::string name = path.filename().string();
    // A walk error is returned for other names only, which covers a missing folder. A path ending
    // in ".lsp" goes to the interpreter, and its result is what counts.
    if (!HasSuffix(name, ".lsp")) return walkErr ? base::Fail(*walkErr) : base::Status{};
    BindingScope scope;
    auto r = parenth::ProcessFileInEnvironment(path.string(), parenth::GlobalEnvironment());
    base::LogInfo("Loadsupport file: %s %v", path.string(), r ? std::string("<nil>") : r.error().Text());
    if (!r) {
      base::LogError("Could not load lisp support file: '%s': %s", name, r.error().Text());
      return base::Fail(base::Errorf("error loading support file: '%s': %w", name, r.error()));
    }
    return {};
  };
  return WalkTree(dir, load);
}

// ---------------------------------------------------------------------------------------------
// include / includable.

namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

// Gives the name a form starts with, whether written as a symbol or a string. Everything else, an
// empty form included, yields an empty name that matches no keyword, so callers can compare
// without further checks.
std::string HeadName(const Data* form) {
  Data* head = parenth::Car(form);
  if (head == nullptr) return {};
  if (head->Type == parenth::SymbolType) return parenth::SymbolName(head);
  if (head->Type == parenth::StringType) return parenth::StringValue(head);
  return {};
}

// Used only for the error text in Include. Type DeviceApi with the name a gives
// map[string]*support.DeviceApi{"a":(*support.DeviceApi)(...)}.
std::string TableLiteral(std::string_view type, const std::vector<std::string>& names) {
  std::string out = base::Sprintf("map[string]*support.%s{", type);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::Sprintf("%q:(*support.%s)(...)", names[i], type);
  }
  return out + "}";
}

std::string IncludeFolder() {
  {
    std::lock_guard g(loadingMu);
    if (includeFolderOverride) return *includeFolderOverride;
  }
  auto config = Config();
  return config ? config->DeviceSpecificationsPath() : std::string();
}

// Reads another device file and evaluates the body of its device and includable forms in the
// caller's environment. The structures and APIs this produces are added to the declaration being
// built; other values are dropped.
base::Result<DataPtr> Include(Data* args, SymbolTableFrame* env) {
  Data* arg = parenth::Car(args);
  if (arg == nullptr || (arg->Type != parenth::StringType && arg->Type != parenth::SymbolType)) {
    return FormError(base::Sprintf("Included filename must be a string or symbol, but was %s", parenth::String(arg)), env);
  }
  std::string name = arg->Type == parenth::SymbolType ? parenth::SymbolName(arg) : parenth::StringValue(arg);
  // Device files only ever include siblings by bare name: anything that could leave the
  // specification folder is refused.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos) {
    return FormError(base::Sprintf("Included filename must be a plain file name, but was %q", name), env);
  }
  // The path has no extension yet; the encrypted and the plain candidate are formed from it below.
  std::string base = (fs::path(IncludeFolder()) / name).string();

  auto decl = CurrentDeviceDeclaration();
  // A structure or API already on the declaration shows that something came before this include.
  // Outside a device declaration there is nothing to compare, so the check is skipped.
  if (name == "standard-boilerplate" && decl) {
    auto structs = decl->StructureNames();
    auto apis = decl->ApiNames();
    if (!structs.empty() || !apis.empty()) {
      std::string ids;
      for (std::size_t i = 0; i < decl->PIDs.size(); ++i) ids += (i ? " " : "") + std::to_string(decl->PIDs[i]);
      return FormError(base::Sprintf("standard-boilerplate should never be anything except the first include for a "
                                     "device file. PID: [%s], Structs: %s, APIs: %s\n",
                                     ids, TableLiteral("DeviceStructure", structs), TableLiteral("DeviceApi", apis)),
                       env);
    }
  }

  std::string source;
  // The encrypted file is preferred. If it is absent or cannot be decrypted, the plain one is
  // tried, and when that fails too, the error reported is the one for the plain file.
  if (auto text = DecryptDeviceFile(base + ".edevice")) {
    source = std::move(*text);
  } else {
    auto plain = parenth::ReadFile(base + ".device");
    if (!plain) return FormError(plain.error().Text(), env);
    source = std::move(*plain);
  }
  // The whole source is parsed before anything is evaluated, so a syntax error near the end leaves
  // the declaration unchanged.
  auto forms = parenth::ParseAll(source);
  if (!forms) return FormError(forms.error().Text(), env);

  for (const DataPtr& top : *forms) {
    std::string head = HeadName(top);
    Data* body = nullptr;
    if (head == "device") {
      // A device form has one more element before its body than an includable form: (device X (a)
      // (b)) leaves (a) and (b), and (includable (a)) leaves (a).
      body = parenth::Cddr(top);
    } else if (head == "includable") {
      body = parenth::Cdr(top);
    } else {
      // Other top-level forms of the included file are not evaluated at all.
      continue;
    }
    for (const DataPtr& form : parenth::ToArray(body)) {
      std::string h = HeadName(form);
      // These fields belong to the included file's own device. Skipping them unevaluated leaves
      // the including device with its own interface settings.
      if (h == "usage" || h == "usage-page" || h == "interface-num" || h == "sync-interface") continue;
      auto r = parenth::Eval(form, env);
      // The error goes up unchanged. Structures and APIs added by earlier forms stay on the
      // declaration.
      if (!r) return std::unexpected(r.error());
      std::string_view tag = parenth::ObjectType(*r);
      if (tag == kDeviceStructureTag) {
        auto s = parenth::ObjectValueAs<DeviceStructure>(*r, kDeviceStructureTag);
        // The device declaration found at the start takes precedence; without one, whatever
        // declaration is current at this point receives the structure.
        std::shared_ptr<IDeclaration> target = decl ? std::shared_ptr<IDeclaration>(decl) : CurrentDeclaration();
        if (!target) return FormError("Unknown target for included structure", env);
        target->AddStructure(s);
      } else if (tag == kDeviceApiTag) {
        auto a = parenth::ObjectValueAs<DeviceApi>(*r, kDeviceApiTag);
        std::shared_ptr<IDeclaration> target = decl ? std::shared_ptr<IDeclaration>(decl) : CurrentDeclaration();
        if (!target) return FormError("Unknown target for included API", env);
        target->AddApi(a);
      }
    }
  }
  return parenth::StringWithValue("OK");
}

// (device-event id flags json): hands a device file's event to the device connector once the
// runtime is open; before that, and in driver-only mode, it does nothing.
base::Result<DataPtr> DeviceEvent(Data* args, SymbolTableFrame*) {
  // This is a copy, so the event runs without the loading lock held.
  if (auto fn = DeviceEventFunction()) {
    fn(parenth::IntegerValue(parenth::Car(args)), static_cast<std::uint32_t>(parenth::IntegerValue(parenth::Cadr(args))),
       parenth::StringValue(parenth::Caddr(args)));
  }
  return DataPtr();
}

}  // namespace

void RegisterLoadingBuiltins() {
  // The folder walks evaluate includable files like any others. As a special form that ignores its
  // arguments, this leaves the body untouched there; only Include evaluates it.
  parenth::MakeSpecialForm("includable", "*", [](Data*, SymbolTableFrame*) -> base::Result<DataPtr> { return DataPtr(); });
  parenth::MakePrimitiveFunction("include", "1", Include);
  parenth::MakeRestrictedPrimitiveFunction("device-event", "3", DeviceEvent);
}

// ---------------------------------------------------------------------------------------------
// Starting the driver bridge.

void SetDriverBridge(DriverBridge b) {
  // Has to be called before either start function. A start works on its own copy, so a later
  // change does not affect one under way.
  std::lock_guard g(loadingMu);
  bridge = std::move(b);
}

// Null until a start has created and initialised the filter.
std::shared_ptr<listener::ConnectionFilterI> ConnectionFilter() {
  std::lock_guard g(loadingMu);
  return connectionFilter;
}

// Null until StartDriverBridge has stored it; StartDriverOnly never does.
std::shared_ptr<driver::GlimSyncerI> LightingSyncer() {
  std::lock_guard g(loadingMu);
  return lightingSyncer;
}

// An empty function makes device-event do nothing again.
void SetDeviceEventFunction(DeviceEventFn fn) {
  std::lock_guard g(loadingMu);
  deviceEventFn = std::move(fn);
}

DeviceEventFn DeviceEventFunction() {
  std::lock_guard g(loadingMu);
  return deviceEventFn;
}

namespace {

DriverBridge CurrentBridge() {
  std::lock_guard g(loadingMu);
  return bridge;
}

// The filter and the listener; both starts begin with them.
base::Result<std::shared_ptr<driver::EventListener>> MakeListener(const DriverBridge& b,
                                                                  ListenerDeviceSupportService& service,
                                                                  std::shared_ptr<IDeviceConnector> connector) {
  if (!b.Listeners || !b.Driver) return base::Fail(base::Errorf("device support: no driver bridge"));
  auto filter = b.Listeners->NewDeviceInfoFilter();
  if (!filter) return base::Fail(base::Errorf("device support: no connection filter"));
  // Initialisation comes before the filter is stored, so ConnectionFilter never hands out one that
  // failed here. The filter stays stored even if creating the listener fails afterwards.
  if (auto st = filter->Init(); !st) return base::Fail(base::Errorf("initialising the connection filter: %w", st.error()));
  {
    std::lock_guard g(loadingMu);
    connectionFilter = filter;
  }
  // Non-owning: the service lives as long as the process, like the listener.
  std::shared_ptr<ListenerDeviceSupportService> support(std::shared_ptr<void>(), &service);
  auto listener = b.Listeners->NewDeviceListener(std::move(connector), std::move(filter), std::move(support));
  if (!listener) return base::Fail(base::Errorf("device support: no device listener"));
  return listener;
}

}  // namespace

base::Status StartDriverBridge(ListenerDeviceSupportService& service, std::shared_ptr<IDeviceConnector> connector,
                               std::function<void()> preConnectFinished) {
  DriverBridge b = CurrentBridge();
  // Checked before MakeListener, which already stores a filter, so an incomplete bridge fails
  // without leaving anything behind.
  if (!b.Sequencer || !b.Syncer) return base::Fail(base::Errorf("device support: no sequencer or lighting syncer"));
  auto listener = MakeListener(b, service, connector);
  if (!listener) return std::unexpected(listener.error());
  if (connector) {
    // The function holds its own reference to the connector and so keeps it alive until it is
    // replaced. Without a connector the function set earlier, if any, stays in place.
    SetDeviceEventFunction([connector](std::int64_t id, std::uint32_t flags, const std::string& json) {
      connector->DeviceEvent(static_cast<std::uint32_t>(id), flags, json);
    });
  }
  SetSequencer(b.Sequencer);
  // Listeners needs no null test here because MakeListener has already refused a bridge without
  // it.
  b.Sequencer->Initialize(b.Listeners->NewSequenceListener());
  {
    std::lock_guard g(loadingMu);
    lightingSyncer = b.Syncer;
  }
  // A failing lighting syncer is only logged: devices still start, and the syncer remains stored.
  if (auto st = b.Syncer->Initialize(); !st) base::LogError("Error initializing lighting syncer: %s", st.error().Text());
  // The driver comes last, so the event function, sequencer and lighting syncer are in place
  // before it begins to work with devices.
  b.Driver->InitializeDeviceDriver(*listener, std::move(preConnectFinished));
  return {};
}

// Sets up no sequencer, lighting syncer or event function, so it accepts a bridge that lacks the
// first two. The null argument means there is no pre-connect callback.
base::Status StartDriverOnly(ListenerDeviceSupportService& service, std::shared_ptr<IDeviceConnector> connector) {
  DriverBridge b = CurrentBridge();
  auto listener = MakeListener(b, service, std::move(connector));
  if (!listener) return std::unexpected(listener.error());
  b.Driver->InitializeDeviceDriver(*listener, nullptr);
  return {};
}

}  // namespace core::device::support
