// Timed sequences: the declaration forms and the start, stop and resume operations.
#include "core/device/support/sequences.h"
#include "core/device/support/builtin_args.h"

#include "core/device/support/api.h"
#include "core/device/support/forms.h"
#include "core/device/support/raw.h"
#include "core/device/support/structure.h"
#include "core/device/support/write.h"
#include "parenth/json.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

base::Status RunCode(const DataPtr& fn, SymbolTableFrame* env) {
  if (parenth::NilP(fn)) return {};
  auto r = parenth::Apply(fn, nullptr, env);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The declaration whose body is being evaluated, with its environment.
base::Result<std::shared_ptr<DeviceDeclaration>> LoadingDeclaration(SymbolTableFrame* env) {
  auto decl = CurrentDeviceDeclaration();
  if (!decl || !decl->Env) return base::Fail(base::Errorf("sequence forms need a device declaration under load"));
  (void)env;
  return decl;
}

base::Status BindInDeclaration(DeviceDeclaration& decl, const std::string& name, DataPtr value) {
  auto r = decl.Env->BindLocallyTo(parenth::Intern(name), std::move(value));
  if (!r) return std::unexpected(r.error());
  return {};
}

void PutWord(std::vector<std::uint8_t>& out, std::uint64_t w) {
  out.push_back(static_cast<std::uint8_t>(w));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

base::Result<DataPtr> DefTemplate(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return FormError("Template name must be a symbol", env);
  auto decl = LoadingDeclaration(env);
  if (!decl) return FormError(decl.error().Text(), env);
  auto s = std::make_shared<DeviceStructure>();
  s->Name = parenth::SymbolName(name) + "-template";
  s->Parent = std::static_pointer_cast<IDeclaration>(*decl);
  s->Aligned = true;
  auto previous = CurrentStructure();
  SetCurrentStructure(s);
  auto def = ProcessStructureDefinition(parenth::Cdr(args), env, Direction::kOutgoing);
  SetCurrentStructure(previous);
  if (!def) return FormError(def.error().Text(), env);
  s->Outgoing = *def;
  s->Incoming = *def;
  if (auto st = BindInDeclaration(**decl, s->Name, parenth::ObjectWithTypeAndValue(std::string(kDeviceStructureTag), s)); !st) {
    return FormError(st.error().Text(), env);
  }
  return DataPtr();
}

base::Result<DataPtr> BindInstructions(const std::string& templ, std::vector<std::uint8_t> bytes, SymbolTableFrame* env) {
  auto decl = LoadingDeclaration(env);
  if (!decl) return FormError(decl.error().Text(), env);
  DataPtr cell = parenth::ByteArrayWithValue(std::move(bytes));
  if (auto st = BindInDeclaration(**decl, templ + "-instructions", cell); !st) return FormError(st.error().Text(), env);
  return cell;
}

base::Result<DataPtr> DefRewriteInstructions(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return FormError("Template name must be a symbol", env);
  Data* size = parenth::Cadr(args);
  if (!IsNumberCell(size)) return FormError("Tuple size must be a number", env);
  Data* rules = parenth::Caddr(args);
  if (!parenth::IsConsKind(rules) || parenth::NilP(rules)) return FormError("Instructions must have data", env);
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint64_t>(parenth::IntegerValue(size)));
  for (const DataPtr& rule : parenth::ToArray(rules)) {
    Data* t = parenth::Car(rule);
    Data* f = parenth::Cadr(rule);
    if (!IsNumberCell(t) || !IsNumberCell(f)) return FormError("Rewrite rules must be all literal numeric values", env);
    PutWord(bytes, static_cast<std::uint64_t>(parenth::IntegerValue(t)));
    PutWord(bytes, static_cast<std::uint64_t>(parenth::IntegerValue(f)));
  }
  return BindInstructions(parenth::SymbolName(name), std::move(bytes), env);
}

base::Result<DataPtr> DefRewriteInstructionsRange(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return FormError("Template name must be a symbol", env);
  Data* count = parenth::Cadr(args);
  if (!IsNumberCell(count)) return FormError("Tuple size must be a number", env);
  Data* templStart = parenth::Caddr(args);
  if (!IsNumberCell(templStart)) return FormError("Template start index must be a number", env);
  Data* dataStart = parenth::Car(parenth::Cdddr(args));
  if (!IsNumberCell(dataStart)) return FormError("Data start index must be a number", env);
  std::int64_t n = parenth::IntegerValue(count);
  std::int64_t s = parenth::IntegerValue(templStart);
  std::int64_t f = parenth::IntegerValue(dataStart);
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint64_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    PutWord(bytes, static_cast<std::uint64_t>(s + i));
    PutWord(bytes, static_cast<std::uint64_t>(f + i));
  }
  return BindInstructions(parenth::SymbolName(name), std::move(bytes), env);
}

base::Result<DataPtr> DefForceRewriteApis(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return FormError("Template name must be a symbol", env);
  Data* list = parenth::Cadr(args);
  if (!parenth::IsConsKind(list) || parenth::NilP(list)) return FormError("Rewrite apis must have data", env);
  auto names = std::make_shared<std::vector<std::string>>();
  for (const DataPtr& el : parenth::ToArray(list)) {
    if (el == nullptr || el->Type != parenth::StringType) return FormError("Rewrite api must be all string values", env);
    names->push_back(parenth::StringValue(el));
  }
  auto decl = LoadingDeclaration(env);
  if (!decl) return FormError(decl.error().Text(), env);
  DataPtr cell = parenth::ObjectWithTypeAndValue("[]string", names);
  if (auto st = BindInDeclaration(**decl, parenth::SymbolName(name) + "-rewriteApis", cell); !st) {
    return FormError(st.error().Text(), env);
  }
  return cell;
}

base::Result<DataPtr> DefStepLength(Data* args, SymbolTableFrame* env) {
  auto decl = LoadingDeclaration(env);
  if (!decl) return FormError(decl.error().Text(), env);
  Data* n = parenth::Car(args);
  (*decl)->SequenceStepLengthMs = IsNumberCell(n) ? parenth::IntegerValue(n) : 0;
  return DataPtr();
}

base::Result<DataPtr> DefSequence(Data* args, SymbolTableFrame* env) {
  auto items = parenth::ToArray(args);
  if (items.size() != 4 && items.size() != 6) return FormError("sequence takes 4 or 6 arguments", env);
  if (!IsSymbolCell(items[0])) return FormError("Template API name must be a symbol", env);
  if (!IsSymbolCell(items[1])) return FormError("Template name must be a symbol", env);
  if (!IsSymbolCell(items[2])) return FormError("Sequence name must be a symbol", env);
  auto declR = LoadingDeclaration(env);
  if (!declR) return FormError(declR.error().Text(), env);
  DeviceDeclaration& decl = **declR;
  const std::string templ = parenth::SymbolName(items[1]);

  // The template's default contents.
  DataPtr templCell = env->ValueOf(parenth::Intern(templ + "-template"));
  auto structure = parenth::ObjectValueAs<DeviceStructure>(templCell, kDeviceStructureTag);
  if (!structure) return FormError(base::Sprintf("Couldn't find template named %s.", templ + "-template"), env);
  auto expanded = structure->Expand(decl);
  if (!expanded) return FormError(expanded.error().Text(), env);
  expanded->Outgoing.PopulateFromJson(nullptr);
  auto packed = expanded->Outgoing.Bytes();
  if (!packed) return FormError(packed.error().Text(), env);

  // The write command comes from an API built like any other, but kept out of the table.
  std::vector<DataPtr> apiForm{parenth::Intern("api"), parenth::Intern("unused"), items[3]};
  if (items.size() == 6) {
    apiForm.push_back(items[4]);
    apiForm.push_back(items[5]);
  }
  auto apiCell = parenth::Eval(parenth::ArrayToList(apiForm), env);
  if (!apiCell) return std::unexpected(apiCell.error());
  auto api = parenth::ObjectValueAs<DeviceApi>(*apiCell, kDeviceApiTag);
  if (!api || api->Write.empty() || !api->Write.front()) {
    return FormError(base::Sprintf("Sequence %s has no write command", parenth::SymbolName(items[2])), env);
  }

  auto seq = std::make_shared<Sequence>();
  {
    std::lock_guard g(api->CalcMutex);
    if (auto b = api->Env->BindLocallyTo(parenth::Intern("payload"), parenth::ByteArrayWithValue(*packed)); !b) {
      return FormError(b.error().Text(), env);
    }
    auto lets = EvalLet(*api);
    if (!lets) return FormError(lets.error().Text(), env);
    auto bytes = api->Write.front()->SerializePayload(*lets);
    if (!bytes) return FormError(bytes.error().Text(), env);
    seq->TemplateBytes = std::move(*bytes);
  }
  seq->Protocol = api->Write.front()->Protocol;

  DataPtr instructions = decl.Env->ValueOf(parenth::Intern(templ + "-instructions"));
  parenth::ByteArray* words = parenth::ByteArrayValue(instructions);
  if (words == nullptr) return FormError(base::Sprintf("Couldn't find instruction bytes named %s.", templ + "-instructions"), env);
  std::vector<std::uint8_t> raw = words->Bytes();
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) seq->Instructions.push_back(static_cast<std::uint16_t>(raw[i] | raw[i + 1] << 8));

  if (auto names = parenth::ObjectValueAs<std::vector<std::string>>(decl.Env->ValueOf(parenth::Intern(templ + "-rewriteApis")), "[]string")) {
    seq->RewriteApis = *names;
  }
  seq->StepMs = static_cast<std::uint32_t>(decl.SequenceStepLengthMs);
  seq->SequenceName = base::Sprintf("%X_%s", decl.PIDs.empty() ? 0u : decl.PIDs.front(), parenth::SymbolName(items[2]));
  seq->TemplateName = templ;
  seq->ApiName = parenth::SymbolName(items[0]);
  if (items.size() == 6) {
    for (int i : {4, 5}) {
      auto fn = parenth::Eval(items[i], env);
      if (!fn) return std::unexpected(fn.error());
      if (!parenth::FunctionValue(*fn) && !parenth::PrimitiveValue(*fn)) {
        return FormError(i == 4 ? "startup parameter should be a function" : "shutdown parameter should be a function", env);
      }
      (i == 4 ? seq->Startup : seq->Shutdown) = *fn;
    }
  }
  DataPtr cell = parenth::ObjectWithTypeAndValue(std::string(kSequenceTag), seq);
  if (auto st = BindInDeclaration(decl, templ + "_sequence", cell); !st) return FormError(st.error().Text(), env);
  return cell;
}

std::shared_ptr<Sequence> SequenceNamed(const DeviceDeclaration& decl, const std::string& key) {
  if (!decl.Env) return nullptr;
  return parenth::ObjectValueAs<Sequence>(decl.Env->ValueOf(parenth::Intern(key)), kSequenceTag);
}

base::Result<Data*> Member(Data* value, const char* name) {
  DataPtr key = parenth::StringWithValue(name);
  auto pair = parenth::Assoc(key, value);
  if (!pair) return std::unexpected(pair.error());
  return *pair == nullptr ? nullptr : parenth::Cdr(*pair);
}

void StopAll(DeviceDeclaration& decl, Sequence& seq, std::uint32_t idForLog) {
  auto s = Sequencer();
  auto ids = seq.IdsByHandle();
  if (s) {
    if (ids.empty()) {
      s->StopSequence(seq.Id);
    } else {
      for (const auto& [handle, id] : ids) s->StopSequence(id);
    }
  }
  decl.ApiSequenceRunning[seq.ApiName] = false;
  if (auto st = seq.RunShutdown(decl.Env.get()); !st) {
    base::LogError("Error running sequence '%s' shutdown on device %d: %s", seq.ApiName, idForLog, st.error().Text());
  }
}

}  // namespace

base::Status Sequence::RunStartup(SymbolTableFrame* env) const { return RunCode(Startup, env); }
base::Status Sequence::RunShutdown(SymbolTableFrame* env) const { return RunCode(Shutdown, env); }

std::map<std::uint32_t, std::uint32_t> Sequence::IdsByHandle() const {
  std::lock_guard g(mu_);
  return ids_;
}

void Sequence::SetIdsByHandle(std::map<std::uint32_t, std::uint32_t> ids) {
  std::lock_guard g(mu_);
  ids_ = std::move(ids);
}

std::string Sequence::NameForHandle(std::size_t position, std::uint32_t handle) const {
  return position == 0 ? SequenceName : base::Sprintf("%s_%X", SequenceName, handle);
}

void SetSequencer(std::shared_ptr<driver::SequencerI> s) { SetDeviceSequencer(std::move(s)); }

std::shared_ptr<driver::SequencerI> Sequencer() { return DeviceSequencer(); }

void InitSequencerBuiltins() {
  parenth::MakeSpecialForm("template", ">=2", DefTemplate);
  parenth::MakeSpecialForm("rewrite-instructions", "3", DefRewriteInstructions);
  parenth::MakeSpecialForm("rewrite-instructions-range", "4", DefRewriteInstructionsRange);
  parenth::MakeSpecialForm("sequence", "4|6", DefSequence);
  parenth::MakeSpecialForm("force-rewrite-apis", ">=2", DefForceRewriteApis);
  parenth::MakeSpecialForm("sequence-step-length-ms", "1", DefStepLength);
}

base::Result<std::vector<std::uint8_t>> ExtractSequenceDataFrom(Data* value) {
  auto data = Member(value, "data");
  if (!data) return std::unexpected(data.error());
  std::vector<std::uint8_t> out;
  for (const DataPtr& frame : parenth::ToArray(*data)) {
    for (const DataPtr& b : parenth::ToArray(frame)) {
      if (!IsNumberCell(b)) return base::Fail(base::Errorf("Sequence data must be all numbers."));
      std::int64_t v = parenth::IntegerValue(b);
      if (v > 255) return base::Fail(base::Errorf("Sequence data must be all bytes."));
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

std::uint32_t ExtractRepeatingFrom(Data* value) {
  auto repeat = Member(value, "repeat");
  if (!repeat || !IsNumberCell(*repeat)) return 0;
  return static_cast<std::uint32_t>(parenth::IntegerValue(*repeat));
}

base::Status WriteSequence(DeviceDeclaration& decl, const std::string& key, Data* value) {
  if (parenth::Debugger().DebugLogging()) base::LogDebug("Sequence Loop: Writing %s\n", key);
  auto seq = SequenceNamed(decl, key);
  if (!seq) return base::Fail(base::Errorf("Can't find a sequence named: %s.", key));
  auto data = ExtractSequenceDataFrom(value);
  if (!data) return std::unexpected(data.error());
  const std::uint32_t firstId = decl.PIDs.empty() ? 0 : decl.PIDs.front();
  if (data->empty() || !decl.FirmwareVersionIsSupported) {
    StopAll(decl, *seq, firstId);
    return {};
  }
  if (parenth::Debugger().DebugLogging()) {
    base::LogDebug("Writing sequence with %d bytes of data.\nSequence template length: %d\n", data->size(),
                   seq->TemplateBytes.size());
  }
  auto s = Sequencer();
  if (!s) return base::Fail(base::Errorf("no sequencer to play sequence %s", seq->SequenceName));
  const std::uint32_t repeat = ExtractRepeatingFrom(value);
  std::map<std::uint32_t, std::uint32_t> ids;
  std::optional<base::Error> full;
  std::size_t position = 0;
  for (std::uint32_t handle : decl.Handles()) {
    if (auto st = seq->RunStartup(decl.Env.get()); !st) {
      base::LogError("Error running sequence '%s' startup on device %d: %s", seq->ApiName, firstId, st.error().Text());
    }
    std::string name = seq->NameForHandle(position++, handle);
    std::uint32_t id = s->NewSequence(name, handle, seq->Protocol, repeat, seq->TemplateBytes, seq->Instructions, *data, seq->StepMs);
    if (id == driver::SequencerI::kNoSequence) {
      // A full sequencer hands back a marker, not an id: keeping it would make later stops and
      // resumes address a sequence that does not exist.
      full = base::Errorf("the sequencer could not add sequence %s for handle 0x%x", name, handle);
      base::LogError("%s", full->Text());
      continue;
    }
    if (ids.empty()) seq->Id = id;
    ids[handle] = id;
  }
  seq->SetIdsByHandle(ids);
  decl.ApiSequenceRunning[seq->ApiName] = !ids.empty();
  if (full) return base::Fail(*full);
  return {};
}

base::Status StopSequence(std::uint32_t id, const std::string& templ) {
  auto decl = GetDeviceWithPIDUnsafe(id);
  if (!decl) return base::Fail(base::Errorf("Can't find device with PID '%x'", id));
  auto seq = SequenceNamed(*decl, templ + "_sequence");
  if (!seq) return base::Fail(base::Errorf("Can't find a sequence named: %s", templ + "_sequence"));
  StopAll(*decl, *seq, id);
  return {};
}

base::Status ResumeSequence(std::uint32_t id, const std::string& templ) {
  auto decl = GetDeviceWithPIDUnsafe(id);
  if (!decl) return base::Fail(base::Errorf("Can't find device with PID '%x'.", id));
  auto seq = SequenceNamed(*decl, templ + "_sequence");
  if (!seq) return base::Fail(base::Errorf("Can't find a sequence named: %s.", templ + "_sequence"));
  if (seq->Instructions.empty()) return {};
  if (auto st = seq->RunStartup(decl->Env.get()); !st) {
    base::LogError("Error running sequence '%s' startup on device %d: %s", seq->ApiName, id, st.error().Text());
  }
  if (auto s = Sequencer()) {
    auto ids = seq->IdsByHandle();
    if (ids.empty()) {
      s->ResumeSequence(seq->Id);
    } else {
      for (const auto& [handle, sid] : ids) s->ResumeSequence(sid);
    }
  }
  decl->ApiSequenceRunning[seq->ApiName] = true;
  return {};
}

base::Status DeploySequencesOnly(std::uint32_t id, std::string_view settingsJson) {
  auto found = GetDeviceWithPIDAllowLazyLoad(id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return base::Fail(base::Errorf("Can't find device with PID '0x%x'.", id));
  DeviceDeclaration& decl = **found;
  auto settings = parenth::JsonStringToLisp(settingsJson);
  if (!settings) return std::unexpected(settings.error());
  DataPtr changes = SettingsDiff(decl, settings->get());
  for (Data* l = changes.get(); parenth::IsConsKind(l) && !parenth::NilP(l); l = parenth::Cdr(l)) {
    Data* pair = parenth::Car(l);
    if (!parenth::IsConsKind(pair)) continue;
    std::string key = parenth::StringValue(parenth::Car(pair));
    if (key.size() > 9 && key.ends_with("_sequence")) {
      if (auto st = WriteSequence(decl, key, parenth::Cdr(pair)); !st) return st;
    }
  }
  // The cache takes the same changed pairs, sequences or not.
  return UpdateDeviceCachedSettings(id, settingsJson);
}

}  // namespace core::device::support
