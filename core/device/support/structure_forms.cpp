// The Lisp forms that declare byte structures (`struct`, `field` and its clauses, direction
// sections, alignment switches, `derived-struct`, `fields-from-struct`), the structure dumps,
// and the small conversions between bytes, association lists and JSON text.
#include <map>

#include "core/device/support/declaration.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/forms.h"
#include "core/device/support/structure.h"
#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;
using Replacements = std::map<std::string, std::uint32_t, std::less<>>;

base::Result<DataPtr> Error(std::string message, SymbolTableFrame* env) {
  return parenth::ProcessError(std::move(message), env);
}

std::uint32_t Low32(const Data* d) { return static_cast<std::uint32_t>(parenth::IntegerValue(d)); }

Data* CurrentFieldSymbol() { return parenth::Intern("CurrentField"); }

std::shared_ptr<DeviceField> CurrentFieldIn(SymbolTableFrame* env) {
  DataPtr v = env->ValueOfWithFunctionSlotCheck(CurrentFieldSymbol(), false);
  return parenth::ObjectValueAs<DeviceField>(v, kDeviceFieldTag);
}

DataPtr StructureCell(std::shared_ptr<DeviceStructure> s) {
  return parenth::ObjectWithTypeAndValue(std::string(kDeviceStructureTag), std::move(s));
}

// A structure-typed field needs the structure both bound in the declaration's environment and
// entered in its table.
bool IsValidType(const Data* type) {
  std::string name = parenth::StringValue(type);
  if (PrimitiveFieldType(name)) return true;
  std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
  if (!decl || !decl->GetEnv() || name.empty()) return false;
  DataPtr v = decl->GetEnv()->ValueOfWithFunctionSlotCheck(parenth::Intern(name), false);
  auto s = parenth::ObjectValueAs<DeviceStructure>(v, kDeviceStructureTag);
  return s && s->Name == name;
}

base::Result<std::int64_t> FieldSizeOf(const std::string& typeName, bool incoming) {
  if (const FieldType* t = PrimitiveFieldType(typeName)) return t->Size;
  std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
  std::shared_ptr<DeviceStructure> s = decl ? decl->GetStructureNamed(typeName) : nullptr;
  if (!s) return base::Fail(base::Sprintf("Field type %s is not a structure of this declaration", typeName));
  const auto& def = incoming ? s->Incoming : s->Outgoing;
  std::int64_t size = 0;
  if (def) {
    for (const auto& f : def->Fields) size += f->Size * f->RepeatCount;
  }
  return size;
}

std::shared_ptr<DeviceField> deepCopyField(const DeviceField& f, const Replacements& replacements) {
  auto copy = std::make_shared<DeviceField>(f);
  if (f.ValidRange) copy->ValidRange = f.ValidRange->Clone();
  if (f.InvalidRange) copy->InvalidRange = f.InvalidRange->Clone();
  if (f.ValidValues) copy->ValidValues = std::make_shared<Values>(*f.ValidValues);
  if (auto it = replacements.find(f.Name); it != replacements.end()) copy->Constant = it->second;
  return copy;
}

std::shared_ptr<DeviceStructureDefinition> deepCopyDeviceStructureDefinition(const DeviceStructureDefinition* def,
                                                                             DeviceStructure* parent,
                                                                             const Replacements& replacements) {
  if (def == nullptr) return nullptr;
  auto copy = std::make_shared<DeviceStructureDefinition>();
  copy->Parent = parent;
  copy->Size = def->Size;
  for (const auto& f : def->Fields) copy->Fields.push_back(deepCopyField(*f, replacements));
  return copy;
}

std::shared_ptr<DeviceStructure> deepCopyStruct(const DeviceStructure& base, std::string name,
                                                const Replacements& replacements) {
  auto copy = std::make_shared<DeviceStructure>();
  copy->Name = std::move(name);
  copy->Aligned = base.Aligned;
  copy->Parent = base.Parent;
  SetCurrentStructure(copy);
  copy->Incoming = deepCopyDeviceStructureDefinition(base.Incoming.get(), copy.get(), replacements);
  copy->Outgoing = deepCopyDeviceStructureDefinition(base.Outgoing.get(), copy.get(), replacements);
  return copy;
}

base::Status AppendField(DeviceStructureDefinition& def, std::shared_ptr<DeviceField> f) {
  if (!def.Fields.empty() && def.Fields.back()->TypeName == "varstring") {
    return base::Fail("varstring fields can only be the last field in a struct");
  }
  def.Fields.push_back(std::move(f));
  return {};
}

// Signed bounds of `range` read at the field's own width.
base::Result<std::int32_t> convertToSignedRange(const DeviceField& f, std::uint32_t v) {
  const FieldType* t = PrimitiveFieldType(f.TypeName);
  if (!t || !t->Signed || t->Kind == FieldKind::kFloat32) {
    return base::Fail(base::Sprintf("can't convert range %s to signed value", f.TypeName));
  }
  if (t->Size >= 4) return static_cast<std::int32_t>(v);
  unsigned shift = 32 - 8 * static_cast<unsigned>(t->Size);
  return static_cast<std::int32_t>(v << shift) >> shift;
}

// ---- struct and its sections -----------------------------------------------------------------

base::Result<DataPtr> DefOutgoingLike(Data* args, SymbolTableFrame* env, Direction dir, bool common, const char* name) {
  std::shared_ptr<DeviceStructure> s = CurrentStructure();
  if (!s) return Error(base::Sprintf("%s: no structure is being declared", name), env);
  auto def = ProcessStructureDefinition(args, env, dir);
  std::shared_ptr<DeviceStructureDefinition> result = def ? *def : nullptr;
  if (common) {
    s->Outgoing = result;
    s->Incoming = result;
  } else if (dir == Direction::kIncoming) {
    s->Incoming = result;
  } else {
    s->Outgoing = result;
  }
  if (!def) return std::unexpected(def.error());
  return DataPtr();
}

base::Result<DataPtr> DefAlignedLike(SymbolTableFrame* env, bool aligned, const char* name) {
  std::shared_ptr<DeviceStructure> s = CurrentStructure();
  if (!s) return Error(base::Sprintf("%s: no structure is being declared", name), env);
  s->Aligned = aligned;
  return DataPtr(parenth::BooleanWithValue(aligned));
}

base::Result<DataPtr> DefField(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return Error("Field name must be a symbol", env);
  if (parenth::Length(args) < 2) return Error("Field must have at least a name and type", env);
  Data* type = parenth::Cadr(args);
  if (!IsSymbolCell(type)) return Error("Field type must be a symbol", env);
  if (!IsValidType(type)) return Error("Field type must be uint8, uint16, uint32 or a user defined device structure", env);
  auto field = std::make_shared<DeviceField>();
  field->Name = parenth::SymbolName(name);
  field->TypeName = parenth::SymbolName(type);
  auto size = FieldSizeOf(field->TypeName, CurrentDirection() == Direction::kIncoming);
  if (!size) return Error(size.error().Text(), env);
  field->Size = *size;
  DataPtr cell = parenth::ObjectWithTypeAndValue(std::string(kDeviceFieldTag), field);
  if (auto b = env->BindLocallyTo(CurrentFieldSymbol(), cell); !b) return std::unexpected(b.error());
  if (std::shared_ptr<DeviceStructure> s = CurrentStructure()) field->Aligned = s->Aligned;
  for (const auto& clause : parenth::ToArray(parenth::Cddr(args))) {
    auto r = parenth::Eval(clause, env);
    if (!r) {
      // A stray clause evaluated later must not change this abandoned field.
      (void)env->BindLocallyTo(CurrentFieldSymbol(), nullptr);
      return std::unexpected(r.error());
    }
  }
  if (field->TypeName == "bytearray" && field->Size < 0) {
    (void)env->BindLocallyTo(CurrentFieldSymbol(), nullptr);
    return Error("bytearray fields require a size", env);
  }
  if (auto b = env->BindLocallyTo(CurrentFieldSymbol(), nullptr); !b) return std::unexpected(b.error());
  return cell;
}

// ---- field clauses ------------------------------------------------------------------------

using ClauseBody = std::function<base::Result<DataPtr>(DeviceField&, Data* args, SymbolTableFrame* env)>;

parenth::PrimitiveBody Clause(ClauseBody body) {
  return [body = std::move(body)](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    std::shared_ptr<DeviceField> f = CurrentFieldIn(env);
    if (!f) return Error("CurrentField not set in environment", env);
    return body(*f, args, env);
  };
}

base::Result<DataPtr> DefConstant(DeviceField& f, Data* args, SymbolTableFrame* env) {
  f.IsConstant = true;
  Data* n = parenth::Car(args);
  if (!IsNumberCell(n)) return Error("constant requires a numeric argument", env);
  f.Constant = Low32(n);
  return DataPtr();
}

base::Result<DataPtr> DefRangeLike(DeviceField& f, Data* args, SymbolTableFrame* env, bool excluding) {
  Data* lo = parenth::Car(args);
  Data* hi = parenth::Cadr(args);
  if (!IsNumberCell(lo) || !IsNumberCell(hi)) {
    return Error(excluding ? "excluding requires numeric arguments" : "range requires numeric arguments", env);
  }
  const FieldType* t = PrimitiveFieldType(f.TypeName);
  std::shared_ptr<ValidateRange> range;
  if (t && t->Kind == FieldKind::kFloat32) {
    float l = parenth::FloatValue(lo), h = parenth::FloatValue(hi);
    if (!(l < h)) return Error("range requires arguments in ascending order", env);
    range = excluding ? std::shared_ptr<ValidateRange>(std::make_shared<InvalidFloatRange>(l, h))
                      : std::make_shared<FloatRange>(l, h);
  } else if (t && t->Signed) {
    std::int32_t l = static_cast<std::int32_t>(Low32(lo)), h = static_cast<std::int32_t>(Low32(hi));
    if (!excluding) {
      auto cl = convertToSignedRange(f, Low32(lo));
      auto ch = convertToSignedRange(f, Low32(hi));
      if (!cl) return Error(cl.error().Text(), env);
      if (!ch) return Error(ch.error().Text(), env);
      l = *cl;
      h = *ch;
    }
    if (!(l < h)) return Error("range requires arguments in ascending order", env);
    range = excluding ? std::shared_ptr<ValidateRange>(std::make_shared<InvalidSignedRange>(l, h))
                      : std::make_shared<SignedRange>(l, h);
  } else {
    std::uint32_t l = Low32(lo), h = Low32(hi);
    if (!(l < h)) {
      return Error(excluding ? "excluding requires arguments in ascending order" : "range requires arguments in ascending order",
                   env);
    }
    range = excluding ? std::shared_ptr<ValidateRange>(std::make_shared<InvalidUnsignedRange>(l, h))
                      : std::make_shared<UnsignedRange>(l, h);
  }
  (excluding ? f.InvalidRange : f.ValidRange) = std::move(range);
  return DataPtr();
}

base::Result<DataPtr> DefValues(DeviceField& f, Data* args, SymbolTableFrame* env) {
  Data* first = parenth::Car(args);
  Data* list = (first == nullptr || parenth::IsConsKind(first)) ? first : args;
  auto values = std::make_shared<Values>();
  f.ValidValues = values;
  for (const auto& v : parenth::ToArray(list)) {
    if (!IsNumberCell(v)) return Error("values requires numeric arguments", env);
    values->Vals.push_back(Low32(v));
  }
  return DataPtr();
}

base::Result<DataPtr> DefSize(DeviceField& f, Data* args, SymbolTableFrame* env) {
  if (f.TypeName != "bytearray") return Error("size only works on bytearray fields", env);
  Data* n = parenth::Car(args);
  if (!IsNumberCell(n)) return Error("size requires a numeric argument", env);
  std::int64_t size = parenth::IntegerValue(n);
  if (size < 0) return Error("size requires a non-negative value", env);
  f.Size = size;
  return DataPtr();
}

base::Result<DataPtr> DefRepeat(DeviceField& f, Data* args, SymbolTableFrame* env) {
  Data* n = parenth::Car(args);
  if (!IsNumberCell(n)) return Error("repeat requires a numeric argument", env);
  f.RepeatCount = parenth::IntegerValue(n);
  f.IsArray = true;
  return DataPtr();
}

ClauseBody CodeClause(parenth::DataPtr DeviceField::*slot, const char* message) {
  return [slot, message](DeviceField& f, Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    Data* code = parenth::Car(args);
    if (message != nullptr && !parenth::IsConsKind(code)) return Error(message, env);
    f.*slot = code;
    return DataPtr();
  };
}

// ---- derived structures ---------------------------------------------------------------------

base::Result<DataPtr> DefDerivedStruct(Data* args, SymbolTableFrame* env) {
  std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
  if (!decl) return Error("derived-struct: no declaration bound", env);
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return Error("Struct name must be a symbol", env);
  Data* baseName = parenth::Cadr(args);
  if (!IsSymbolCell(baseName)) return Error("Name of struct to derive from must be a symbol", env);
  std::shared_ptr<DeviceStructure> base = decl->GetStructureNamed(parenth::SymbolName(baseName));
  if (!base) return Error("Struct specified to derive could not be found", env);
  Replacements replacements;
  if (parenth::Length(args) >= 3) {
    auto r = parenth::Eval(parenth::Caddr(args), env);
    if (!r) return std::unexpected(r.error());
    auto cr = parenth::ObjectValueAs<ConstantReplacement>(*r, kConstantReplacementTag);
    if (!cr) return Error("Expected ConstantReplacement", env);
    replacements[cr->FieldName] = cr->Constant;
  }
  std::shared_ptr<DeviceStructure> copy = deepCopyStruct(*base, parenth::SymbolName(name), replacements);
  SetCurrentStructure(nullptr);
  DataPtr cell = StructureCell(copy);
  if (decl->GetEnv()) {
    if (auto b = decl->GetEnv()->BindLocallyTo(name, cell); !b) return std::unexpected(b.error());
  }
  return cell;
}

base::Result<DataPtr> DefConstantReplacement(Data* args, SymbolTableFrame* env) {
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return Error("Field name must be a symbol", env);
  Data* n = parenth::Cadr(args);
  if (!IsNumberCell(n)) return Error("Replacement constant must be numeric", env);
  auto cr = std::make_shared<ConstantReplacement>(ConstantReplacement{parenth::SymbolName(name), Low32(n)});
  return parenth::ObjectWithTypeAndValue(std::string(kConstantReplacementTag), cr);
}

base::Result<DataPtr> DefFieldsFromStruct(Data* args, SymbolTableFrame* env) {
  std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
  if (!decl) return Error("fields-from-struct: no declaration bound", env);
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return Error("Name of struct to get fields from must be a symbol", env);
  std::shared_ptr<DeviceStructure> s = decl->GetStructureNamed(parenth::SymbolName(name));
  if (!s) return Error("Struct specified to get fields from could not be found", env);
  std::vector<DataPtr> cells;
  if (s->Outgoing) {
    for (const auto& f : s->Outgoing->Fields) {
      cells.push_back(parenth::ObjectWithTypeAndValue(std::string(kDeviceFieldTag), deepCopyField(*f, {})));
    }
  }
  return parenth::ArrayToList(cells);
}

// ---- dumps and conversions ----------------------------------------------------------------------

base::Result<DataPtr> BytesToString(Data* args, SymbolTableFrame* env) {
  Data* arg = parenth::Car(args);
  std::vector<std::uint8_t> bytes;
  if (parenth::ByteArray* ba = parenth::ByteArrayValue(arg)) {
    bytes = ba->Bytes();
  } else if (arg == nullptr || parenth::IsConsKind(arg)) {
    for (const auto& el : parenth::ToArray(arg)) bytes.push_back(static_cast<std::uint8_t>(parenth::IntegerValue(el)));
  } else {
    return Error(base::Sprintf("bytes->string requires a byte array or a list, but was %s", parenth::String(arg)), env);
  }
  std::string text;
  for (std::uint8_t b : bytes) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return parenth::StringWithValue(std::move(text));
}

}  // namespace

base::Result<std::shared_ptr<DeviceStructureDefinition>> ProcessStructureDefinition(Data* body, SymbolTableFrame* env,
                                                                                   Direction direction) {
  auto def = std::make_shared<DeviceStructureDefinition>();
  def->Parent = CurrentStructure().get();
  SetCurrentDirection(direction);
  bool nothing = false;
  for (const auto& form : parenth::ToArray(body)) {
    auto r = parenth::Eval(form, env);
    if (!r) return std::unexpected(r.error());
    Data* v = *r;
    if (v != nullptr && v->Type == parenth::BooleanType) continue;
    if (parenth::NilP(v)) {
      nothing = true;
      continue;
    }
    if (auto f = parenth::ObjectValueAs<DeviceField>(v, kDeviceFieldTag)) {
      if (auto st = AppendField(*def, std::move(f)); !st) return std::unexpected(st.error());
      continue;
    }
    if (parenth::IsConsKind(v)) {
      std::vector<std::shared_ptr<DeviceField>> fields;
      for (const auto& el : parenth::ToArray(v)) {
        auto f = parenth::ObjectValueAs<DeviceField>(el, kDeviceFieldTag);
        if (!f) return base::Fail("Expected list to contain only DeviceFields");
        fields.push_back(std::move(f));
      }
      for (auto& f : fields) {
        if (auto st = AppendField(*def, std::move(f)); !st) return std::unexpected(st.error());
      }
      continue;
    }
    return base::Fail("Expected DeviceField or list of DeviceFields");
  }
  if (nothing) return std::shared_ptr<DeviceStructureDefinition>();
  return def;
}

base::Result<DataPtr> DefStruct(Data* args, SymbolTableFrame* env) {
  std::shared_ptr<IDeclaration> decl = CurrentDeclaration();
  if (!decl) return Error("struct: no declaration bound", env);
  Data* name = parenth::Car(args);
  if (!IsSymbolCell(name)) return Error("Struct name must be a symbol", env);
  if (parenth::NilP(parenth::Cdr(args))) return Error("Struct must have at least one section", env);
  auto s = std::make_shared<DeviceStructure>();
  s->Name = parenth::SymbolName(name);
  s->Parent = decl;
  SetCurrentStructure(s);
  auto def = ProcessStructureDefinition(parenth::Cdr(args), env, Direction::kOutgoing);
  if (!def) return std::unexpected(def.error());
  if (*def) {
    s->Outgoing = *def;
    s->Incoming = *def;
  }
  SetCurrentStructure(nullptr);
  DataPtr cell = StructureCell(s);
  if (decl->GetEnv()) {
    if (auto b = decl->GetEnv()->BindLocallyTo(name, cell); !b) return std::unexpected(b.error());
  }
  return cell;
}

void RegisterStructureBuiltins() {
  using parenth::MakePrimitiveFunction;
  using parenth::MakeSpecialForm;
  MakeSpecialForm("struct", "*", DefStruct);
  MakeSpecialForm("field", "*", DefField);
  MakeSpecialForm("outgoing", "*", [](Data* a, SymbolTableFrame* e) {
    return DefOutgoingLike(a, e, Direction::kOutgoing, false, "outgoing");
  });
  MakeSpecialForm("incoming", "*", [](Data* a, SymbolTableFrame* e) {
    return DefOutgoingLike(a, e, Direction::kIncoming, false, "incoming");
  });
  MakeSpecialForm("common", "*", [](Data* a, SymbolTableFrame* e) {
    return DefOutgoingLike(a, e, Direction::kOutgoing, true, "common");
  });
  MakePrimitiveFunction("aligned", "0", [](Data*, SymbolTableFrame* e) { return DefAlignedLike(e, true, "aligned"); });
  MakePrimitiveFunction("unaligned", "0", [](Data*, SymbolTableFrame* e) { return DefAlignedLike(e, false, "unaligned"); });
  MakePrimitiveFunction("constant", "1", Clause(DefConstant));
  MakePrimitiveFunction("range", "2", Clause([](DeviceField& f, Data* a, SymbolTableFrame* e) {
    return DefRangeLike(f, a, e, false);
  }));
  MakePrimitiveFunction("excluding", "2", Clause([](DeviceField& f, Data* a, SymbolTableFrame* e) {
    return DefRangeLike(f, a, e, true);
  }));
  MakePrimitiveFunction("values", ">=1", Clause(DefValues));
  MakePrimitiveFunction("size", "1", Clause(DefSize));
  MakePrimitiveFunction("repeat", "1", Clause(DefRepeat));
  MakeSpecialForm("deferred-validation", "1", Clause(CodeClause(&DeviceField::DeferredValidationCode, nullptr)));
  MakeSpecialForm("to-json", "1", Clause(CodeClause(&DeviceField::ToJsonTransform, "to-json requires code")));
  MakeSpecialForm("from-json", "1", Clause(CodeClause(&DeviceField::FromJsonTransform, "from-json requires code")));
  MakeSpecialForm("derived-struct", "*", DefDerivedStruct);
  MakeSpecialForm("constant-replacement", "2", DefConstantReplacement);
  MakeSpecialForm("fields-from-struct", "1", DefFieldsFromStruct);
  MakePrimitiveFunction("dump-struct", "1", [](Data* a, SymbolTableFrame* e) -> base::Result<DataPtr> {
    auto s = parenth::ObjectValueAs<DeviceStructure>(parenth::Car(a), kDeviceStructureTag);
    if (!s) return Error("dump-structure expected a DeviceStructure", e);
    s->Dump();
    return DataPtr();
  });
  MakePrimitiveFunction("dump-expanded", "1", [](Data* a, SymbolTableFrame* e) -> base::Result<DataPtr> {
    auto s = parenth::ObjectValueAs<DeviceStructure>(parenth::Car(a), kDeviceStructureTag);
    if (!s) return Error("dump-expanded expected a DeviceStructure", e);
    s->DumpExpanded();
    return DataPtr();
  });
  for (const char* n : {"bytes-to-string", "bytes->string"}) MakePrimitiveFunction(n, "1", BytesToString);
  for (const char* n : {"alist-to-json", "alist->json"}) {
    MakePrimitiveFunction(n, "1", [](Data* a, SymbolTableFrame*) -> base::Result<DataPtr> {
      return parenth::StringWithValue(parenth::LispToJsonString(parenth::Car(a)));
    });
  }
  for (const char* n : {"json-to-alist", "json->alist"}) {
    MakePrimitiveFunction(n, "1", [](Data* a, SymbolTableFrame* e) -> base::Result<DataPtr> {
      Data* arg = parenth::Car(a);
      if (arg == nullptr || arg->Type != parenth::StringType) return Error("json-to-alist requires a string argument.", e);
      return parenth::JsonStringToLisp(parenth::StringValue(arg));
    });
  }
}

}  // namespace core::device::support
