// The lighting-sync built-ins of device files and the gathering of a device's configuration.
#include "core/models/glimsync_builtins/glimsync_builtins.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/device/driver/write_buffers.h"
#include "core/device/handler.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/sequences.h"
#include "core/domains/device.h"
#include "core/utils/glimsync_unified_actions/unified_actions.h"
#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/lists_util.h"
#include "parenth/primitives.h"

namespace core::models::glimsync_builtins {

namespace {

using device::support::DeviceDeclaration;
using module_ipc::ActuationLevel;
using module_ipc::GlimSyncZone;
using module_ipc::MultiWriteBufferWithProtocol;
using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

std::mutex handlerMu;
std::shared_ptr<device::IDeviceHandler> theHandler;  // guarded by handlerMu

// Returns its own reference, so a handler replaced by SetDeviceHandler stays alive until the
// running call is done, and the mutex is not held during that call. Without a handler set, the
// process-wide instance is used.
std::shared_ptr<device::IDeviceHandler> Handler() {
  std::lock_guard g(handlerMu);
  return theHandler ? theHandler : device::DeviceHandlerInstance();
}

// These four checks answer false for a null cell, so callers can pass the result of a lookup or an
// evaluation without testing it first.
bool IsInteger(const Data* d) { return d != nullptr && d->Type == parenth::IntegerType; }
bool IsBoolean(const Data* d) { return d != nullptr && d->Type == parenth::BooleanType; }
bool IsString(const Data* d) { return d != nullptr && d->Type == parenth::StringType; }
bool IsSymbol(const Data* d) { return d != nullptr && d->Type == parenth::SymbolType; }

// ---- constructors ----

// The arguments as integers, when every one is an integer cell.
std::optional<std::vector<std::int64_t>> IntegerArgs(Data* args) {
  // An empty argument list gives an empty vector, not nullopt; nullopt means that some argument
  // was not an integer.
  std::vector<std::int64_t> out;
  for (Data* a = args; parenth::NotNilP(a); a = parenth::Cdr(a)) {
    if (!IsInteger(parenth::Car(a))) return std::nullopt;
    out.push_back(parenth::IntegerValue(parenth::Car(a)));
  }
  return out;
}

// Each value is cut to the width of its field.
template <class T>
T Cut(std::int64_t v) {
  // Going through the unsigned 64-bit type keeps the low bits and reports nothing: for a 16-bit
  // field 65537 becomes 1 and -1 becomes 65535. Callers that need a range check must do it before
  // the cut.
  return static_cast<T>(static_cast<std::uint64_t>(v));
}

// Boxes the zone under the tag by which EvaluatedObjects finds it again; a different tag on either
// side would make Gather reject the zones.
DataPtr Zone(GlimSyncZone z) {
  return parenth::ObjectWithTypeAndValue(std::string(kGlimSyncZoneTag), std::make_shared<GlimSyncZone>(z));
}

// The three zone constructors fill the same struct and differ in the optional fields they set; the
// fields a constructor doesn't take keep the struct's defaults. All of them reject the whole call
// if one argument is not an integer.
void RegisterConstructors() {
  // The body indexes arguments 0 to 5 without looking at their number, so it depends on the count
  // "6" registered here. Change both together; the same goes for the constructors below.
  parenth::MakePrimitiveFunction("glim-sync-zone", "6", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto v = IntegerArgs(args);
    if (!v) return parenth::ProcessError("All arguments to glim-sync-zone need to be integers", env);
    GlimSyncZone z;
    z.X = Cut<std::uint16_t>((*v)[0]);
    z.Y = Cut<std::uint16_t>((*v)[1]);
    z.RedByteOffset = Cut<std::uint32_t>((*v)[2]);
    z.GreenByteOffset = Cut<std::uint32_t>((*v)[3]);
    z.BlueByteOffset = Cut<std::uint32_t>((*v)[4]);
    z.BufferIndex = Cut<std::uint32_t>((*v)[5]);
    return Zone(z);
  });
  // Three more values sit between the coordinates and the colour offsets, so the red offset is
  // argument 5 here and not 2.
  parenth::MakePrimitiveFunction(
      "glim-sync-zone-bitmap-hid-code", "9", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
        auto v = IntegerArgs(args);
        if (!v) return parenth::ProcessError("All arguments to glim-sync-zone-bitmap-hid-code need to be integers", env);
        GlimSyncZone z;
        z.X = Cut<std::uint16_t>((*v)[0]);
        z.Y = Cut<std::uint16_t>((*v)[1]);
        z.BitmapX = Cut<std::uint8_t>((*v)[2]);
        z.BitmapY = Cut<std::uint8_t>((*v)[3]);
        z.HidCode = Cut<std::uint8_t>((*v)[4]);
        z.RedByteOffset = Cut<std::uint32_t>((*v)[5]);
        z.GreenByteOffset = Cut<std::uint32_t>((*v)[6]);
        z.BlueByteOffset = Cut<std::uint32_t>((*v)[7]);
        z.BufferIndex = Cut<std::uint32_t>((*v)[8]);
        return Zone(z);
      });
  // The index is argument 2 and moves the offsets up by one. It is cut to 8 bits, so index 256
  // would turn into 0.
  parenth::MakePrimitiveFunction(
      "glim-sync-zone-linear", "7", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
        auto v = IntegerArgs(args);
        if (!v) return parenth::ProcessError("All arguments to glim-sync-zone-linear need to be integers", env);
        GlimSyncZone z;
        z.X = Cut<std::uint16_t>((*v)[0]);
        z.Y = Cut<std::uint16_t>((*v)[1]);
        z.LinearIndex = Cut<std::uint8_t>((*v)[2]);
        z.RedByteOffset = Cut<std::uint32_t>((*v)[3]);
        z.GreenByteOffset = Cut<std::uint32_t>((*v)[4]);
        z.BlueByteOffset = Cut<std::uint32_t>((*v)[5]);
        z.BufferIndex = Cut<std::uint32_t>((*v)[6]);
        return Zone(z);
      });
  parenth::MakePrimitiveFunction(
      "glim-sync-actuation_level", "2", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
        auto v = IntegerArgs(args);
        if (!v) return parenth::ProcessError("All arguments of glim-sync-actuation_level need to be integer", env);
        // The two fields differ in width: the first value is cut to 8 bits, the second to 16.
        ActuationLevel a{Cut<std::uint8_t>((*v)[0]), Cut<std::uint16_t>((*v)[1])};
        return parenth::ObjectWithTypeAndValue(std::string(kActuationLevelTag), std::make_shared<ActuationLevel>(a));
      });
}

// ---- pausing from device files ----

// One request to the lighting sync's run loop per handle; its answer's error is ignored.
void SendToHandles(int eventType, const std::vector<std::uint32_t>& handles) {
  for (std::uint32_t h : handles) (void)device::support::SendGlimSyncControlEvent({eventType, h, 0});
}

// Expects an already evaluated cell: the primitives pass their argument as it comes, while the
// block form evaluates its first form before calling.
base::Result<std::shared_ptr<DeviceDeclaration>> DeclarationFor(const Data* id, SymbolTableFrame* env) {
  if (!IsInteger(id)) return base::Fail("pause-glim-sync-for-block: product id should be an integer");
  const std::int64_t pid = parenth::IntegerValue(id);
  // The lookup uses the low 32 bits of the id, whereas the error text below prints the full value
  // the device file gave.
  auto decl = device::support::GetDeviceWithPIDUnsafe(static_cast<std::uint32_t>(pid));
  if (!decl) return base::Fail(base::Sprintf("pause-glim-sync-for-block: could not find product id %d", pid));
  (void)env;
  return decl;
}

// Builds the body for both primitives; the event type captured by value is all that tells pause
// from resume. The body answers nil, and a product without handles sends nothing and still
// succeeds.
parenth::PrimitiveBody PauseOrResume(int eventType) {
  return [eventType](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto decl = DeclarationFor(parenth::Car(args), env);
    if (!decl) return parenth::ProcessError(decl.error().Text(), env);
    SendToHandles(eventType, (*decl)->Handles());
    return DataPtr();
  };
}

// A special form, so it receives its arguments unevaluated: it must pause first and evaluate the
// body afterwards. As an ordinary primitive the body would already have run by the time the pause
// went out. The result is that of the last body form.
base::Result<DataPtr> PauseGlimSyncForBlock(Data* args, SymbolTableFrame* env) {
  // The product id may be any expression, and its evaluation happens before the pause, so an error
  // here leaves nothing to resume.
  auto id = parenth::Eval(parenth::Car(args), env);
  if (!id) return std::unexpected(id.error());
  auto decl = DeclarationFor(id->get(), env);
  if (!decl) return parenth::ProcessError(decl.error().Text(), env);
  // Taken once as a copy, so the resumes go to exactly the handles that were paused, even if the
  // body changes the device's handles.
  const std::vector<std::uint32_t> handles = (*decl)->Handles();
  SendToHandles(device::support::kGlimSyncPauseHandle, handles);
  // The resumes go out however the body ends, a raised failure included.
  struct Resume {
    // A reference is enough, since the vector is declared before the guard and is therefore
    // destroyed after it.
    const std::vector<std::uint32_t>& handles;
    ~Resume() { SendToHandles(device::support::kGlimSyncResumeHandle, handles); }
  } resume{handles};
  // The body starts no sooner than 50 ms after the pause requests were sent. The guard already
  // exists at this point, and the calling thread is blocked for the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stays null, which is nil, when there are no body forms.
  DataPtr last;
  // Skips the product id and evaluates the remaining forms in order; the first failure ends the
  // loop and is passed on as it is.
  for (Data* form = parenth::Cdr(args); parenth::NotNilP(form); form = parenth::Cdr(form)) {
    auto r = parenth::Eval(parenth::Car(form), env);
    if (!r) return std::unexpected(r.error());
    last = std::move(*r);
  }
  return last;
}

// Null until Initialize stores a handler. The atomic load gives the caller its own reference, so a
// replacement during a rewrite doesn't destroy the handler in use.
std::atomic<std::shared_ptr<utils::glimsync_unified_actions::UnifiedActionHandler>> theRewrites;

// Pause and resume are ordinary primitives with one argument; only the block form takes any number
// of forms and controls their evaluation itself.
void RegisterPauseAndRewrite() {
  parenth::MakePrimitiveFunction("pause-glim-sync", "1", PauseOrResume(device::support::kGlimSyncPauseHandle));
  parenth::MakePrimitiveFunction("resume-glim-sync", "1", PauseOrResume(device::support::kGlimSyncResumeHandle));
  parenth::MakeSpecialForm("pause-glim-sync-for-block", "*", PauseGlimSyncForBlock);
  parenth::MakePrimitiveFunction(
      "glim-sync-make-device-rewrite", "1", [](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
        if (!IsInteger(parenth::Car(args))) {
          return parenth::ProcessError("glim-sync-make-device-rewrite: product id should be an integer", env);
        }
        // Without a handler the primitive does nothing and still answers nil, so a device file
        // sees no difference.
        if (auto rewrites = theRewrites.load()) {
          rewrites->MakeDeviceRewriteByWritePid(Cut<std::uint32_t>(parenth::IntegerValue(parenth::Car(args))));
        }
        return DataPtr();
      });
}

// ---- gathering ----

// Runs a device function; its failure is wrapped in `wrap` ("... %s").
base::Result<DataPtr> Call(DeviceDeclaration& decl, std::string_view name, std::string_view wrap) {
  // The text in `wrap` is used as a format string and needs its one %s. The original error is kept
  // as the cause, next to the readable text.
  auto r = device::support::EvalDeviceFunctionBase(&decl, name, nullptr, true);
  if (!r) return base::Fail(base::Error::WithCause(base::Sprintf(std::string(wrap), r.error().Text()), r.error()));
  return r;
}

// Keeps two failures apart: a function that raised is reported with `wrap`, one that returned
// something else than a boolean with `invalid`. There is no truthiness here, so nil or 0 is an
// error and not false.
base::Result<bool> Boolean(DeviceDeclaration& decl, std::string_view name, std::string_view wrap,
                           std::string_view invalid) {
  auto r = Call(decl, name, wrap);
  if (!r) return std::unexpected(r.error());
  if (!IsBoolean(r->get())) return base::Fail(std::string(invalid));
  return parenth::BooleanValue(r->get());
}

// Returns the full 64-bit value; the caller decides how to cut it to its field.
base::Result<std::int64_t> Integer(DeviceDeclaration& decl, std::string_view name, std::string_view wrap,
                                   std::string_view invalid) {
  auto r = Call(decl, name, wrap);
  if (!r) return std::unexpected(r.error());
  if (!IsInteger(r->get())) return base::Fail(std::string(invalid));
  return parenth::IntegerValue(r->get());
}

// Converts the driver's type to the module_ipc type of the same name, member by member and in the
// same order. A member added to both types has to be carried over here as well.
MultiWriteBufferWithProtocol FromDriverBuffers(const device::driver::MultiWriteBufferWithProtocol& in) {
  MultiWriteBufferWithProtocol out;
  for (const auto& b : in.WriteBuffers) out.WriteBuffers.push_back({b.Protocol, b.Buffer});
  out.MixesReadAndWriteChunks = in.MixesReadAndWriteChunks;
  out.NoPreempt = in.NoPreempt;
  return out;
}

// Gives null when the cell is not a boxed object of this tag, which both callers use as their type
// check.
std::shared_ptr<device::driver::MultiWriteBufferWithProtocol> AsWriteBuffers(const Data* d) {
  return parenth::ObjectValueAs<device::driver::MultiWriteBufferWithProtocol>(d, device::driver::kMultiWriteBufferTag);
}

base::Result<MultiWriteBufferWithProtocol> CustomInitBuffers(DeviceDeclaration& decl) {
  auto r = Call(decl, "get-glim-sync-custom-init-write", "Error getting custom init data buffer: %s");
  if (!r) return std::unexpected(r.error());
  // Nil means that the device needs no init writes and gives an empty set. It has to be tested
  // before the conversion, which would treat nil as an invalid result.
  if (parenth::NilP(r->get())) return MultiWriteBufferWithProtocol{};
  if (auto b = AsWriteBuffers(r->get())) return FromDriverBuffers(*b);
  return base::Fail("Invalid result from get-glim-sync-custom-init-write");
}

// Zone writes have two sources. Sequences named by the device file win, and the custom function is
// called only when that list is empty, so a device that lists sequences never has its custom
// function run here.
base::Result<MultiWriteBufferWithProtocol> ZoneWriteBuffers(DeviceDeclaration& decl) {
  auto listed = Call(decl, "get-glim-sync-sequences-used-for-zone-writes", "Error getting sequences used for zone writes: %s");
  if (!listed) return std::unexpected(listed.error());
  if (!parenth::lists::IsListOrAlist(listed->get())) {
    return base::Fail("Invalid result from get-glim-sync-sequences-used-for-zone-writes");
  }
  if (parenth::NotNilP(listed->get())) {
    MultiWriteBufferWithProtocol out;
    for (const DataPtr& entry : parenth::lists::Elements(listed->get())) {
      if (!IsString(entry.get()) && !IsSymbol(entry.get())) {
        // One bad entry fails the whole gathering; entries are not skipped, because zones refer to
        // buffers by index and a gap would shift the later ones.
        return base::Fail(
            base::Sprintf("Invalid value in sequences for zone writes: %s", parenth::PrintString(entry.get())));
      }
      // A name may be a string or a symbol; either way "foo" is looked up as the variable
      // foo_sequence.
      const std::string text = IsString(entry.get()) ? parenth::StringValue(entry.get()) : parenth::SymbolName(entry.get());
      // A device without an environment gives a null binding here, which ends in the "is not a
      // sequence" error below instead of a null access.
      DataPtr bound = decl.Env ? decl.Env->ValueOf(parenth::Intern(text + "_sequence")) : DataPtr();
      auto seq = parenth::ObjectValueAs<device::support::Sequence>(bound.get(), device::support::kSequenceTag);
      if (!seq) return base::Fail("sequence specified in get-glim-sync-sequences-used-for-zone-writes is not a sequence");
      // Only the protocol and the template bytes are taken over, in the order of the list; the two
      // flags of the result keep their defaults on this path.
      out.WriteBuffers.push_back({seq->Protocol, seq->TemplateBytes});
    }
    return out;
  }
  auto custom = Call(decl, "get-glim-sync-custom-zone-write", "Error during call of get-glim-sync-custom-zone-write: %s");
  if (!custom) return std::unexpected(custom.error());
  // Unlike the init writes, nil is an error here: having listed no sequences, the device must
  // supply its buffers this way.
  if (auto b = AsWriteBuffers(custom->get())) return FromDriverBuffers(*b);
  // Worked out first because the object type may only be asked of a boxed cell; for other results
  // the message shows an empty type.
  const bool isObject = custom->get() != nullptr && custom->get()->Type == parenth::BoxedObjectType;
  return base::Fail(base::Sprintf("Invalid result from get-glim-sync-custom-zone-write: (is object: %t, object type: %s)",
                                  isObject, isObject ? std::string(parenth::ObjectType(custom->get())) : std::string()));
}

// A list whose entries are evaluated in the device's environment to host objects of `tag`.
template <class T>
base::Result<std::vector<T>> EvaluatedObjects(DeviceDeclaration& decl, std::string_view name, std::string_view wrap,
                                              std::string_view notList, std::string_view evalFailed,
                                              std::string_view wrongType, std::string_view tag) {
  auto r = Call(decl, name, wrap);
  if (!r) return std::unexpected(r.error());
  if (!parenth::lists::IsListOrAlist(r->get())) return base::Fail(std::string(notList));
  std::vector<T> out;
  // An empty list is a valid answer at this level. Gather accepts it for actuation levels and
  // refuses it for zones.
  if (parenth::NilP(r->get())) return out;
  for (const DataPtr& entry : parenth::lists::Elements(r->get())) {
    // The entries are expressions, such as a (glim-sync-zone ...) form, and are evaluated in the
    // device's own environment so that they can use its variables.
    auto value = parenth::Eval(entry.get(), decl.Env.get());
    // The evaluation's own error text is dropped here and replaced with the fixed message, unlike
    // failures in Call.
    if (!value) return base::Fail(std::string(evalFailed));
    auto object = parenth::ObjectValueAs<T>(value->get(), tag);
    if (!object) return base::Fail(std::string(wrongType));
    // Copies the object out of its box, so the result doesn't depend on the lifetime of the
    // interpreter's cells.
    out.push_back(*object);
  }
  return out;
}

// Asks the device file for one setting after the other and stops at the first error, which leaves
// `c` partly filled; the caller must then discard it. The pre-init hook comes first, so the
// getters see whatever it has set up.
base::Status Gather(DeviceDeclaration& decl, GlimSyncDeviceConfig& c) {
  if (auto r = Call(decl, "glim-sync-pre-init", "Error during glim-sync-pre-init: %s"); !r) return std::unexpected(r.error());
  auto step = Integer(decl, "get-glim-sync-step-ms", "Error getting glim sync step length in ms: %s",
                      "Invalid result from get-glim-sync-step-ms");
  if (!step) return std::unexpected(step.error());
  // Cut to 16 bits without a range check: a step of 65536 would be stored as 0.
  c.Step = Cut<std::uint16_t>(*step);
  auto coexist = Boolean(decl, "get-glim-sync-coexists-with-sequencer", "Error getting sequencer coexistence: %s",
                         "Invalid result from get-glim-sync-coexists-with-sequencer");
  if (!coexist) return std::unexpected(coexist.error());
  c.CanCoexistWithSequencer = *coexist;
  auto offset = Integer(decl, "get-glim-sync-calculation-offset-ms", "Error getting glim sync calculation offset in ms: %s",
                        "Invalid result from get-glim-sync-calculation-offset-ms");
  if (!offset) return std::unexpected(offset.error());
  // Only 8 bits wide, so an offset of 300 would be stored as 300 - 256 = 44.
  c.CalculationOffset = Cut<std::uint8_t>(*offset);
  auto init = CustomInitBuffers(decl);
  if (!init) return std::unexpected(init.error());
  c.CustomInitBuffers = std::move(*init);
  auto zoneWrites = ZoneWriteBuffers(decl);
  if (!zoneWrites) return std::unexpected(zoneWrites.error());
  c.ZoneWriteBuffers = std::move(*zoneWrites);
  struct Flag {
    const char* name;
    const char* wrap;
    const char* invalid;
    // The pointer to member ties each function to the field it fills, so a further boolean setting
    // takes just one more row.
    bool GlimSyncDeviceConfig::*field;
  } flags[] = {
      {"get-glim-sync-has-hid-codes", "Error calling get-glim-sync-has-hid-codes: %s",
       "Invalid result from get-glim-sync-has-hid-codes", &GlimSyncDeviceConfig::HasHidCodes},
      {"get-glim-sync-has-bitmap-coordinates", "Error calling get-glim-sync-has-bitmap-coordinates: %s",
       "Invalid result from get-glim-sync-has-bitmap-coordinates", &GlimSyncDeviceConfig::HasBitmapCoordinates},
      {"get-glim-sync-is-linear-device", "Error calling get-glim-sync-is-linear-device: %s",
       "Invalid result from get-glim-sync-is-linear-device", &GlimSyncDeviceConfig::HasLinearIndexing},
  };
  for (const auto& f : flags) {
    auto v = Boolean(decl, f.name, f.wrap, f.invalid);
    if (!v) return std::unexpected(v.error());
    c.*f.field = *v;
  }
  auto actuation = Boolean(decl, "get-glim-sync-has-actuation-support", "Error calling get-glim-sync-has-actuation-support: %s",
                           "Invalid result from get-glim-sync-has-actuation-support");
  if (!actuation) return std::unexpected(actuation.error());
  // The levels function is called only when the device claims support, so a device without it
  // needs no valid answer there and its list stays empty.
  if (*actuation) {
    auto levels = EvaluatedObjects<ActuationLevel>(
        decl, "get-glim-sync-actuation-levels", "error calling get-glim-sync-actuation-levels: %s",
        "value returned by get-glim-sync-actuation-levels must be a list",
        "error calling eval on list entry in get-glim-sync-actuation-levels",
        "entries in the list returned by get-glim-sync-actuation-levels must be actuation level", kActuationLevelTag);
    if (!levels) return std::unexpected(levels.error());
    c.ActuationLevels = std::move(*levels);
  }
  auto zones = EvaluatedObjects<GlimSyncZone>(
      decl, "get-glim-sync-zone-data", "Error calling get-glim-sync-zone-data: %s",
      "value returned by get-glim-sync-zone-data must be a list", "Error calling eval on list entry in get-glim-sync-zone-data",
      "entries in the list returned by get-glim-sync-zone-data must be glim sync zones", kGlimSyncZoneTag);
  if (!zones) return std::unexpected(zones.error());
  // Checked here because EvaluatedObjects treats an empty list as success.
  if (zones->empty()) return base::Fail("get-glim-sync-zone-data must return a non-zero number of zones");
  c.Zones = std::move(*zones);
  auto region = Call(decl, "get-glim-sync-region", "Error calling get-glim-sync-region: %s");
  if (!region) return std::unexpected(region.error());
  if (!IsString(region->get())) return base::Fail("value returned by get-glim-sync-region must be a string");
  c.Region = parenth::StringValue(region->get());
  auto plane = Call(decl, "get-glim-sync-coordinate-plane", "Error calling get-glim-sync-coordinate-plane: %s");
  if (!plane) return std::unexpected(plane.error());
  // A negative plane would pass as a plane above 8 once cut to 8 bits: it is out of range too.
  if (!IsInteger(plane->get()) || parenth::IntegerValue(plane->get()) < 0) {
    return base::Fail("value returned by get-glim-sync-coordinate-plane must be an integer in the range 0-255");
  }
  // The upper bound is exclusive and is tested on the uncut value, since 256 cut to 8 bits would
  // pass as plane 0.
  if (parenth::IntegerValue(plane->get()) >= GLIMSYNC_V2_COORDINATE_PLANE_MAX) {
    return base::Fail(
        "value returned by get-glim-sync-coordinate-plane must be an integer < GLIMSYNC_V2_COORDINATE_PLANE_MAX");
  }
  c.DefaultCoordinatePlane = Cut<std::uint8_t>(parenth::IntegerValue(plane->get()));
  return {};
}

}  // namespace

// Replaces the handler for later calls; those already running keep the one they fetched. Passing
// null brings back the default instance.
void SetDeviceHandler(std::shared_ptr<device::IDeviceHandler> handler) {
  std::lock_guard g(handlerMu);
  theHandler = std::move(handler);
}

// Gathers the configuration and runs the action under the device's lock. Success doesn't prove
// that the action ran: a counterfeit, unknown, unsupported or disconnected device, or one without
// handles, is passed over and gives success as well. A caller that needs to know must note it
// inside its action.
base::Status ExecuteActionWithDeviceConfiguration(const GlimSyncConfigExecutionFunc& action,
                                                  const domains::Device& device) {
  if (device.IsCounterfeit) return {};
  // Filled in by the lambda through a reference, so CallFunctionWithLock has to finish the lambda
  // before it returns. It stays a success if the lambda leaves early or never runs.
  base::Status result;
  const auto pid = static_cast<std::uint32_t>(device.ConnectedProductId);
  // Only the gathering's and the action's errors are reported, not the lock operation's own.
  (void)Handler()->CallFunctionWithLock(pid, [&] {
    // Looked up inside the lock, and the state is tested there too, so the checks and the
    // gathering work on the same declaration. Missing handles are accepted only for a simulated
    // connection.
    auto decl = device::support::GetDeviceWithPIDUnsafe(pid);
    if (!decl || !decl->SupportsGlimSync.load() || !decl->Connected.load() ||
        (decl->Handles().empty() && !decl->IsConnectionSimulated.load())) {
      return;
    }
    // Lives only for this call: an action gets a reference and must copy whatever it wants to
    // keep.
    GlimSyncDeviceConfig config;
    if (auto st = Gather(*decl, config); !st) {
      result = st;
      return;
    }
    // Reached only with a completely gathered configuration, so an action never sees a half-filled
    // one.
    result = action(*decl, config);
  });
  return result;
}

// Fills the sync part of `data` and touches nothing when the device is passed over or its
// gathering fails; the status alone doesn't tell a filled part from a device that was passed over.
base::Status AddGlimSyncConfigToDeviceConnectionData(module_ipc::DeviceConnectionData& data,
                                                     const domains::Device& device) {
  return ExecuteActionWithDeviceConfiguration(
      [&data](DeviceDeclaration& decl, const GlimSyncDeviceConfig& c) -> base::Status {
        auto& g = data.GlimSyncData;
        // Set only inside the action, so it marks for the reader that the fields after it come
        // from a full gathering.
        g.HasGlimSyncData = true;
        // The one value taken from the declaration itself and not from what the device's functions
        // returned.
        g.Whitelisted = decl.GlimSyncV2Whitelisted.load();
        g.CalculationOffset = c.CalculationOffset;
        // This and the other members are copied, because the configuration is gone once the action
        // returns.
        g.CustomInitWriteBuffers = c.CustomInitBuffers;
        g.StepMs = c.Step;
        g.Zones = c.Zones;
        g.ZoneWriteBuffers = c.ZoneWriteBuffers;
        g.HasBitmapCoordinates = c.HasBitmapCoordinates;
        g.HasLinearIndexing = c.HasLinearIndexing;
        g.HasHidCodes = c.HasHidCodes;
        g.Actuations = c.ActuationLevels;
        g.CanCoexistWithSequencer = c.CanCoexistWithSequencer;
        g.Region = c.Region;
        g.DefaultCoordinatePlane = c.DefaultCoordinatePlane;
        return {};
      },
      device);
}

void Initialize(std::shared_ptr<utils::glimsync_unified_actions::UnifiedActionHandler> rewrites) {
  // Stored before the primitives are registered, so glim-sync-make-device-rewrite finds its
  // handler from its first call.
  theRewrites.store(std::move(rewrites));
  RegisterConstructors();
  RegisterPauseAndRewrite();
  auto* global = parenth::GlobalEnvironment();
  // Gives device files names for the planes their get-glim-sync-coordinate-plane function may
  // return. The numbers end up in DefaultCoordinatePlane, so they must stay below
  // GLIMSYNC_V2_COORDINATE_PLANE_MAX or Gather refuses them.
  global->BindToProtected(parenth::Intern("COORDINATE_PLANE_DESK"), parenth::IntegerWithValue(0));
  global->BindToProtected(parenth::Intern("COORDINATE_PLANE_BACK_WALL_ABOVE_DESK"), parenth::IntegerWithValue(1));
  // The numbers are not consecutive: this one is 4, not 2, so a plane can't be numbered by
  // counting the names.
  global->BindToProtected(parenth::Intern("COORDINATE_PLANE_BACK_WALL_BELOW_DESK"), parenth::IntegerWithValue(4));
}

}  // namespace core::models::glimsync_builtins
