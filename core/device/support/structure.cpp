// Byte structures: expansion, filling from settings, checks, packing and decoding.
#include "core/device/support/structure.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "core/device/support/declaration.h"
#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/json.h"

namespace core::device::support {

namespace {

constexpr FieldType kFieldTypes[] = {
    {"uint8", FieldKind::kUint8, 1, 1, false},         {"int8", FieldKind::kInt8, 1, 1, true},
    {"uint16", FieldKind::kUint16, 2, 2, false},       {"int16", FieldKind::kInt16, 2, 2, true},
    {"uint24", FieldKind::kUint24, 3, 3, false},       {"int24", FieldKind::kInt24, 3, 3, true},
    {"uint32", FieldKind::kUint32, 4, 4, false},       {"int32", FieldKind::kInt32, 4, 4, true},
    {"float32", FieldKind::kFloat32, 4, 4, true},      {"varstring", FieldKind::kVarstring, 1, 1, false},
    {"bytearray", FieldKind::kBytearray, -1, 1, false},
};

// The path steps of an expanded field: its path split at "/" without the empty first piece.
void SplitPath(std::string_view path, std::vector<std::string_view>& steps) {
  steps.clear();
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    steps.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

// A step that is a base-10 signed 32-bit integer addresses an array element.
std::optional<std::int32_t> IndexStep(std::string_view s) {
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

std::uint32_t SignExtend(std::uint32_t v, std::int64_t bytes) {
  if (bytes >= 4) return v;
  unsigned shift = 32 - 8 * static_cast<unsigned>(bytes);
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v << shift) >> shift);
}

// The primitive type of an expanded element (looked up once, at expansion).
const FieldType* TypeOf(const ExpandedField& f) {
  return f.Type != nullptr ? f.Type : PrimitiveFieldType(f.FieldDefinition->TypeName);
}

// ---- Filling from a settings value ------------------------------------------------------------
//
// A settings value is Lisp data: objects are association lists with String keys, arrays lists.

using parenth::Data;

// The step into member `s` of `v`: the `Cdr` of `Assoc` of a String holding s (null when
// there is no such key). False when the walk must stop, as `Assoc` fails at an element that
// is not a pair. A circular list is searched one trip round.
bool MemberStep(Data* v, std::string_view s, Data*& out) {
  out = nullptr;
  auto visit = [&](Data* pair, bool& stop) {
    if (pair == nullptr) return false;
    if (pair->Type != parenth::AlistCellType && pair->Type != parenth::ConsCellType) {
      stop = true;
      return true;
    }
    if (!parenth::StringCellIs(parenth::Car(pair), s)) return false;
    out = parenth::Cdr(pair);
    return true;
  };
  bool stop = false;
  // Objects are short: a list is checked for a loop only once the walk gets long. Its elements
  // come in the same order either way, so the first match is the same.
  constexpr std::size_t kLongList = 1024;
  std::size_t walked = 0;
  for (Data* c = v; parenth::IsConsKind(c) && parenth::NotNilP(c); c = parenth::Cdr(c)) {
    if (++walked == kLongList && parenth::CircularP(v)) {
      for (const parenth::DataPtr& pair : parenth::ToArray(v)) {
        if (visit(pair.get(), stop)) break;
      }
      return !stop;
    }
    if (visit(parenth::Car(c), stop)) break;
  }
  return !stop;
}

// Element n of `v` (`Nth` at n + 1, null outside the list), walked from `cell`, the cell of
// element `from` (from <= n), given the list's `Length`.
Data* ElementStep(const Data* cell, std::int64_t from, std::int64_t n, std::int64_t length) {
  if (n < 0 || length < n + 1) return nullptr;
  for (std::int64_t i = from; i < n; ++i) cell = parenth::Cdr(cell);
  return parenth::IsConsKind(cell) ? parenth::Car(cell) : nullptr;  // an improper tail holds no element
}

// The leaf: `v` converted by the element's type.
void FillLeaf(ExpandedField& f, const Data* v) {
  const DeviceField& def = *f.FieldDefinition;
  const FieldType* type = TypeOf(f);
  switch (type ? type->Kind : FieldKind::kUint32) {
    case FieldKind::kVarstring: {
      std::string text;
      if (v->Type == parenth::StringType || v->Type == parenth::SymbolType) text = parenth::StringValue(v);
      f.Size = static_cast<std::int64_t>(text.size()) + 1;
      f.ValueInterface = std::move(text);
      break;
    }
    case FieldKind::kBytearray: {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(def.Size, 0)), 0);
      std::size_t i = 0;
      for (const Data* c = v; i < bytes.size() && parenth::IsConsKind(c) && parenth::NotNilP(c); c = parenth::Cdr(c)) {
        bytes[i++] = static_cast<std::uint8_t>(parenth::IntegerValue(parenth::Car(c)));
      }
      f.ValueInterface = std::move(bytes);
      break;
    }
    case FieldKind::kFloat32:
      if (v->Type == parenth::FloatType || v->Type == parenth::IntegerType) {
        f.Value = std::bit_cast<std::uint32_t>(parenth::FloatValue(v));
      } else {
        f.Value = 0;
      }
      break;
    default:
      f.Value = static_cast<std::uint32_t>(parenth::IntegerValue(v));
      break;
  }
}

// The walk for value v, remaining steps and enclosing value e, as written for one field.
void ExtractWalk(ExpandedField& f, Data* v, std::span<const std::string_view> steps, Data* e) {
  const DeviceField& def = *f.FieldDefinition;
  if (def.IsConstant || parenth::NilP(v)) return;
  parenth::DataPtr transformed;
  if (def.FromJsonTransform && !steps.empty() && steps.front() == def.Name) {
    // The function sees copies of the object holding the field's key and of the one enclosing
    // it (an empty list at the top level): the caller's document is never changed.
    parenth::DataPtr a = parenth::Copy(v);
    parenth::DataPtr b = e ? parenth::Copy(e) : parenth::DataPtr();
    auto result = parenth::TransformJson(def.FromJsonTransform.get(), a.get(), b.get());
    if (!result) return;
    // The result is found under the field's name, in front of the object's own members.
    Data* rest = parenth::IsConsKind(v) ? v : nullptr;
    transformed = parenth::AlistCons(parenth::AlistCellCons(parenth::StringWithValue(std::string(steps.front())), *result),
                                     parenth::DataPtr(rest));
    v = transformed.get();
  }
  if (steps.empty()) {
    FillLeaf(f, v);
    return;
  }
  Data* next = nullptr;
  if (auto n = IndexStep(steps.front())) {
    next = ElementStep(v, 0, *n, parenth::Length(v));
  } else if (!MemberStep(v, steps.front(), next)) {
    return;
  }
  ExtractWalk(f, next, steps.subspan(1), v);
}

// The walks of consecutive fields share their leading steps (/zones/3/r, /zones/3/g, ...):
// each step's value is kept, and a field starts where its path leaves the previous one. An
// index step that follows an earlier index into the same list walks on from that element.
// Only valid while no Lisp code runs: fields with a from-json function take the plain walk
// and clear what was kept.
class SharedWalk {
 public:
  explicit SharedWalk(Data* root) : root_(root) {}

  void Fill(ExpandedField& f) {
    const DeviceField& def = *f.FieldDefinition;
    if (def.IsConstant) return;
    SplitPath(f.Path, steps_);
    if (def.FromJsonTransform) {
      levels_.clear();
      ExtractWalk(f, root_, steps_, nullptr);
      return;
    }
    std::size_t common = 0;
    while (common < steps_.size() && common < levels_.size() && levels_[common].step == steps_[common]) ++common;
    // The previous field's step at the first differing depth, for walking on along its list.
    const Level before = common < levels_.size() ? levels_[common] : Level{};
    levels_.resize(common);
    Data* v = common == 0 ? root_ : levels_[common - 1].value;
    for (std::size_t d = common; d < steps_.size(); ++d) {
      if (parenth::NilP(v)) return;
      Level level{steps_[d]};
      if (auto n = IndexStep(steps_[d])) {
        level.index = *n;
        if (d == common && before.cell != nullptr && before.index >= 0 && before.index <= *n) {
          level.length = before.length;
          level.cell = before.cell;
          for (std::int64_t i = before.index; i < *n && level.cell != nullptr; ++i) level.cell = parenth::Cdr(level.cell);
        } else {
          level.length = parenth::Length(v);
          level.cell = v;
          for (std::int64_t i = 0; i < *n && level.cell != nullptr; ++i) level.cell = parenth::Cdr(level.cell);
        }
        level.value = ElementStep(level.cell, *n, *n, level.length);
        if (*n < 0 || level.length < *n + 1) level.cell = nullptr;
      } else if (!MemberStep(v, steps_[d], level.value)) {
        level.value = nullptr;  // the walk stops here, for every field below this step too
      }
      levels_.push_back(level);
      v = level.value;
    }
    if (parenth::NilP(v)) return;
    FillLeaf(f, v);
  }

 private:
  struct Level {
    std::string_view step;
    Data* value = nullptr;  // after the step; null where the walk stops
    // Index steps: the list cell of the element, its index and the list's `Length`.
    const Data* cell = nullptr;
    std::int64_t index = -1;
    std::int64_t length = 0;
  };

  Data* root_;
  std::vector<std::string_view> steps_;
  std::vector<Level> levels_;
};

nlohmann::json LeafJson(const ExpandedField& f) {
  const DeviceField& def = *f.FieldDefinition;
  const FieldType* type = TypeOf(f);
  if (type && type->Kind == FieldKind::kBytearray) {
    nlohmann::json out = nlohmann::json::array();
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&f.ValueInterface)) {
      for (std::uint8_t b : *bytes) out.push_back(b);
    } else {
      for (std::int64_t i = 0; i < def.Size; ++i) out.push_back(0);
    }
    return out;
  }
  if (type && type->Kind == FieldKind::kFloat32) {
    // A float reads back as the float, so that writing back what was read keeps its bits.
    // JSON has no NaN or infinity: those keep the integer form of their bits, so that the rest
    // of the document can still be written.
    float value = std::bit_cast<float>(f.Value);
    if (std::isfinite(value)) return base::JsonFloat32(value);
    return static_cast<std::int64_t>(static_cast<std::int32_t>(f.Value));
  }
  if (type && type->Signed) return static_cast<std::int64_t>(static_cast<std::int32_t>(SignExtend(f.Value, type->Size)));
  return static_cast<std::int64_t>(f.Value);
}

nlohmann::json InsertIntoJson(const ExpandedField& f, std::span<const std::string_view> steps, nlohmann::json v) {
  if (steps.empty()) return LeafJson(f);
  std::string_view s = steps.front();
  if (auto n = IndexStep(s)) {
    if (v.is_null()) v = nlohmann::json::array();
    if (!v.is_array() || *n < 0) return v;
    if (v.size() < static_cast<std::size_t>(*n) + 1) {
      v.push_back(InsertIntoJson(f, steps.subspan(1), nullptr));
    } else {
      v[*n] = InsertIntoJson(f, steps.subspan(1), std::move(v[*n]));
    }
    return v;
  }
  if (v.is_null()) v = nlohmann::json::object();
  if (!v.is_object()) return v;
  std::string key(s);
  auto it = v.find(key);
  nlohmann::json child = it != v.end() ? std::move(*it) : nlohmann::json();
  v[key] = InsertIntoJson(f, steps.subspan(1), std::move(child));
  return v;
}

base::Status AddExpandedField(IDeclaration& decl, ExpandedDeviceStructureDefinition& out,
                              const std::shared_ptr<DeviceField>& f, const std::string& prefix, bool incoming) {
  // The type and the nested structure are the same for every repetition: looked up once.
  const FieldType* type = PrimitiveFieldType(f->TypeName);
  std::shared_ptr<DeviceStructure> nested;
  std::string path;
  for (std::int64_t i = 0; i < f->RepeatCount; ++i) {
    path.assign(prefix);
    path += '/';
    path += f->Name;
    if (f->IsArray) {
      path += '/';
      path += std::to_string(i);
    }
    if (path.size() > kMaxFieldPath) return base::Fail(base::Sprintf("field path too long (%s)", path));
    if (type != nullptr) {
      std::int64_t pad = 0;
      if (f->Aligned && out.Size != 0 && out.Size % type->Alignment != 0) pad = type->Alignment - out.Size % type->Alignment;
      ExpandedField& ef = out.Fields.emplace_back();
      ef.FieldDefinition = f;
      ef.Type = type;
      ef.Offset = out.Size + pad;
      ef.Size = f->Size;
      ef.Path = path;
      if (f->IsConstant) ef.Value = f->Constant;
      out.Size = ef.Offset + std::max<std::int64_t>(f->Size, 0);
      continue;
    }
    if (!nested) nested = decl.GetStructureNamed(f->TypeName);
    if (!nested) {
      return base::Fail(base::Sprintf("Structure \"%s\" used by field %s is not declared", f->TypeName, f->Name));
    }
    const auto& def = incoming ? nested->Incoming : nested->Outgoing;
    if (!def) continue;
    for (const auto& inner : def->Fields) {
      if (auto st = AddExpandedField(decl, out, inner, path, incoming); !st) return st;
    }
  }
  return {};
}

// How many fields `f` expands to, for reserving room; saturates at `limit`. Nothing when the
// expansion will fail on the way (a path too long, a structure not declared): the walk stops
// there as the expansion does, so a structure that refers back to itself ends too.
std::optional<std::size_t> ExpandedFieldCount(IDeclaration& decl, const DeviceField& f, bool incoming,
                                              std::size_t pathLength, std::size_t limit) {
  if (f.RepeatCount <= 0) return 0;
  pathLength += 1 + f.Name.size() + (f.IsArray ? 2 : 0);  // the first repetition's path
  if (pathLength > kMaxFieldPath) return std::nullopt;
  std::size_t each = 1;
  if (PrimitiveFieldType(f.TypeName) == nullptr) {
    std::shared_ptr<DeviceStructure> nested = decl.GetStructureNamed(f.TypeName);
    if (!nested) return std::nullopt;
    const auto& def = incoming ? nested->Incoming : nested->Outgoing;
    if (!def) return 0;
    each = 0;
    for (const auto& inner : def->Fields) {
      auto n = ExpandedFieldCount(decl, *inner, incoming, pathLength, limit);
      if (!n) return std::nullopt;
      each = std::min(each + *n, limit);
    }
  }
  const auto repeats = static_cast<std::uint64_t>(f.RepeatCount);
  if (each == 0) return 0;
  return repeats >= limit / each ? limit : static_cast<std::size_t>(each * repeats);
}

// Whether `f` expands under a path prefix of `prefixLength` bytes, without building anything:
// the expansion fails exactly where a path grows past the limit or a nested structure is not
// declared. The last repetition has the longest path, and a nested layout fails under a
// shorter prefix only if it fails under the longest one too, so checking that one suffices.
bool Expands(IDeclaration& decl, const DeviceField& f, std::size_t prefixLength, bool incoming) {
  if (f.RepeatCount <= 0) return true;
  std::size_t longest = prefixLength + 1 + f.Name.size();
  if (f.IsArray) longest += 1 + std::to_string(f.RepeatCount - 1).size();
  if (longest > kMaxFieldPath) return false;
  if (PrimitiveFieldType(f.TypeName) != nullptr) return true;
  std::shared_ptr<DeviceStructure> nested = decl.GetStructureNamed(f.TypeName);
  if (!nested) return false;
  const auto& def = incoming ? nested->Incoming : nested->Outgoing;
  if (!def) return true;
  for (const auto& inner : def->Fields) {
    if (!Expands(decl, *inner, longest, incoming)) return false;
  }
  return true;
}

base::Result<ExpandedDeviceStructureDefinition> ExpandDefinition(IDeclaration& decl, const std::string& name,
                                                                  const DeviceStructureDefinition* def, bool incoming) {
  ExpandedDeviceStructureDefinition out;
  out.Name = name;
  if (def) {
    // One allocation for the whole list instead of a growing one that moves every field it holds.
    constexpr std::size_t kReserveLimit = 1 << 16;
    std::optional<std::size_t> count = 0;
    for (const auto& f : def->Fields) {
      auto n = ExpandedFieldCount(decl, *f, incoming, 0, kReserveLimit);
      count = n ? std::optional(std::min(*count + *n, kReserveLimit)) : std::nullopt;
      if (!count) break;
    }
    if (count) out.Fields.reserve(*count);
    for (const auto& f : def->Fields) {
      if (auto st = AddExpandedField(decl, out, f, "", incoming); !st) return std::unexpected(st.error());
    }
  }
  return out;
}

bool ApplyStaticCheck(const DeviceField& def, std::uint32_t value, bool& decided) {
  decided = true;
  if (def.ValidRange) return def.ValidRange->Validate(value);
  if (def.InvalidRange) return def.InvalidRange->Validate(value);
  if (def.ValidValues) return def.ValidValues->Validate(value);
  decided = false;
  return true;
}

}  // namespace

const FieldType* PrimitiveFieldType(std::string_view name) {
  for (const auto& t : kFieldTypes) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

template <class T, bool Invalid>
bool BoundsRange<T, Invalid>::Validate(std::uint32_t v) const {
  T x;
  if constexpr (std::is_same_v<T, float>) {
    x = std::bit_cast<float>(v);
    if (std::isnan(x)) return false;
  } else {
    x = static_cast<T>(v);
  }
  if constexpr (Invalid) {
    return x <= Lo || x >= Hi;
  } else {
    return Lo <= x && x <= Hi;
  }
}
template class BoundsRange<std::uint32_t, false>;
template class BoundsRange<std::int32_t, false>;
template class BoundsRange<float, false>;
template class BoundsRange<std::uint32_t, true>;
template class BoundsRange<std::int32_t, true>;
template class BoundsRange<float, true>;

bool Values::Validate(std::uint32_t v) const {
  for (std::uint32_t x : Vals) {
    if (x == v) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Expansion and dumps.

base::Result<ExpandedDeviceStructure> DeviceStructure::Expand(IDeclaration& decl) const {
  ExpandedDeviceStructure out;
  out.Name = Name;
  out.Parent = &decl;
  auto outgoing = ExpandDefinition(decl, Name, Outgoing.get(), false);
  if (!outgoing) return std::unexpected(outgoing.error());
  auto incoming = ExpandDefinition(decl, Name, Incoming.get(), true);
  if (!incoming) return std::unexpected(incoming.error());
  out.Outgoing = std::move(*outgoing);
  out.Incoming = std::move(*incoming);
  return out;
}

base::Result<ExpandedDeviceStructureDefinition> DeviceStructure::ExpandOutgoing(IDeclaration& decl) const {
  auto outgoing = ExpandDefinition(decl, Name, Outgoing.get(), false);
  if (!outgoing) return std::unexpected(outgoing.error());
  if (Incoming) {
    for (const auto& f : Incoming->Fields) {
      if (Expands(decl, *f, 0, true)) continue;
      // Rare: the full expansion names the failure.
      auto incoming = ExpandDefinition(decl, Name, Incoming.get(), true);
      if (!incoming) return std::unexpected(incoming.error());
      break;
    }
  }
  return outgoing;
}

void DeviceStructureDefinition::Dump() const {
  if (!DebugLoggingEnabled()) return;
  for (const auto& f : Fields) {
    std::string line = f->IsArray ? base::Sprintf("    %s [%d]%s (%d bytes)\n", f->Name, f->RepeatCount, f->TypeName, f->Size)
                                  : base::Sprintf("    %s %s (%d bytes)\n", f->Name, f->TypeName, f->Size);
    std::fputs(line.c_str(), stdout);
  }
}

void DeviceStructure::Dump() const {
  if (!DebugLoggingEnabled()) return;
  std::fputs("Outgoing:", stdout);
  if (Outgoing) Outgoing->Dump();
  std::fputs("Incoming:", stdout);
  if (Incoming) Incoming->Dump();
}

void DeviceStructure::DumpExpanded() const {
  std::shared_ptr<IDeclaration> parent = Parent.lock();
  if (!DebugLoggingEnabled() || !parent) return;
  auto expanded = Expand(*parent);
  if (!expanded) {
    std::fputs((expanded.error().Text() + "\n").c_str(), stdout);
    return;
  }
  std::fputs("Outgoing:", stdout);
  expanded->Outgoing.Dump();
  std::fputs("Incoming:", stdout);
  expanded->Incoming.Dump();
}

void ExpandedDeviceStructureDefinition::Dump() const {
  std::string out = base::Sprintf("  %s (%d bytes)\n", Name, Size);
  for (const auto& f : Fields) {
    out += base::Sprintf("    %s %s (offset: %d, size: %d bytes) path: %s\n", f.FieldDefinition->Name,
                         f.FieldDefinition->TypeName, f.Offset, f.Size, f.Path);
  }
  std::fputs(out.c_str(), stdout);
}

// ---------------------------------------------------------------------------------------------
// Filling and checking.

void ExpandedField::extractValueFromJson(parenth::Data* settings) {
  std::vector<std::string_view> steps;
  SplitPath(Path, steps);
  ExtractWalk(*this, settings, steps, nullptr);
}

void ExpandedDeviceStructureDefinition::Reset() {
  for (ExpandedField& f : Fields) {
    const DeviceField& def = *f.FieldDefinition;
    f.Value = def.IsConstant ? def.Constant : 0;
    f.ValueInterface = std::monostate{};
    f.Size = def.Size;
  }
  Size = 0;
}

void ExpandedDeviceStructureDefinition::PopulateFromJson(parenth::Data* settings) {
  SharedWalk walk(settings);
  for (auto& f : Fields) walk.Fill(f);
  Size = Fields.empty() ? 0 : Fields.back().Offset + std::max<std::int64_t>(Fields.back().Size, 0);
}

bool ExpandedField::Validate(parenth::SymbolTableFrame* env) {
  DeviceField& def = *FieldDefinition;
  if (def.IsConstant) return true;
  bool decided = false;
  bool ok = ApplyStaticCheck(def, Value, decided);
  if (decided) return ok;
  if (!def.DeferredValidationCode) return true;
  if (env == nullptr) return false;
  parenth::Data* currentField = parenth::Intern("CurrentField");
  auto bound = env->BindLocallyTo(currentField, parenth::ObjectWithTypeAndValue(std::string(kDeviceFieldTag), FieldDefinition));
  if (!bound) {
    base::LogDebug("err setting CurrentField: %#v\n", bound.error());
    return false;
  }
  auto evaluated = parenth::Eval(def.DeferredValidationCode.get(), env);
  if (!evaluated) {
    base::LogDebug("err evaluating DeferredValidationCode: %#v\n", evaluated.error());
    return false;
  }
  auto cleared = env->BindLocallyTo(currentField, nullptr);
  if (!cleared) {
    base::LogDebug("err clearing CurrentField: %#v\n", cleared.error());
    return false;
  }
  ok = ApplyStaticCheck(def, Value, decided);
  // The code's check holds for this one value only.
  def.ValidRange.reset();
  def.InvalidRange.reset();
  def.ValidValues.reset();
  if (!decided) {
    base::LogDebug("Deferred validation code for path: %s, does not cover value: %#v\n", Path, Value);
    return true;
  }
  return ok;
}

std::pair<bool, std::string> ExpandedDeviceStructureDefinition::Validate() {
  // The "Validate" environment is made only when some field has deferred code: it is the only
  // reader of the bound values, and making it enters the top-level registry.
  parenth::Ref<parenth::SymbolTableFrame> env;
  std::size_t bound = 0;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    ExpandedField& f = Fields[i];
    if (f.FieldDefinition->DeferredValidationCode && !env && parenth::GlobalEnvironment() != nullptr) {
      env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "Validate");
    }
    if (env) {
      for (; bound <= i; ++bound) {
        const ExpandedField& b = Fields[bound];
        auto r = env->BindLocallyTo(parenth::Intern(b.FieldDefinition->Name),
                                    parenth::IntegerWithValue(static_cast<std::int64_t>(b.Value)));
        if (!r) {
          base::LogDebug("err binding %s: %#v\n", b.FieldDefinition->Name, r.error());
          return {false, b.Path};
        }
      }
    }
    if (!f.Validate(env.get())) return {false, f.Path};
  }
  return {true, std::string()};
}

// ---------------------------------------------------------------------------------------------
// Packing and decoding.

base::Status ExpandedDeviceStructureDefinition::AddFieldToByteArray(const ExpandedField& f,
                                                                    std::vector<std::uint8_t>& bytes) const {
  const DeviceField& def = *f.FieldDefinition;
  const FieldType* type = TypeOf(f);
  if (type == nullptr) return base::Fail(base::Sprintf("field %s has no primitive type (%s)", def.Name, def.TypeName));
  auto put = [&](std::int64_t at, std::span<const std::uint8_t> src) -> base::Status {
    if (at < 0 || static_cast<std::uint64_t>(at) + src.size() > bytes.size()) {
      return base::Fail(base::Sprintf("field %s (offset %d, %d bytes) lies outside the %d bytes of the structure",
                                      f.Path, at, src.size(), bytes.size()));
    }
    std::copy(src.begin(), src.end(), bytes.begin() + at);
    return {};
  };
  switch (type->Kind) {
    case FieldKind::kBytearray: {
      if (const auto* data = std::get_if<std::vector<std::uint8_t>>(&f.ValueInterface)) {
        if (static_cast<std::int64_t>(data->size()) != def.Size) {
          return base::Fail(base::Sprintf("bytearray array size does not match field size (field size: %d actual size: %d)",
                                          def.Size, data->size()));
        }
        return put(f.Offset, *data);
      }
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::max<std::int64_t>(def.Size, 0)), 0);
      return put(f.Offset, zeros);
    }
    case FieldKind::kVarstring: {
      const auto* text = std::get_if<std::string>(&f.ValueInterface);
      if (text == nullptr) return {};
      std::vector<std::uint8_t> data(text->begin(), text->end());
      data.push_back(0);
      return put(f.Offset, data);
    }
    default: {
      std::uint8_t le[4] = {static_cast<std::uint8_t>(f.Value), static_cast<std::uint8_t>(f.Value >> 8),
                            static_cast<std::uint8_t>(f.Value >> 16), static_cast<std::uint8_t>(f.Value >> 24)};
      return put(f.Offset, std::span<const std::uint8_t>(le, static_cast<std::size_t>(type->Size)));
    }
  }
}

base::Result<std::vector<std::uint8_t>> ExpandedDeviceStructureDefinition::Bytes() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(Size, 0)), 0);
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    const ExpandedField& f = Fields[i];
    // A filled text grows in place; anything after it would be overwritten.
    const FieldType* type = TypeOf(f);
    if (type && type->Kind == FieldKind::kVarstring && f.Size > 1 && i + 1 < Fields.size()) {
      return base::Fail(base::Sprintf("varstring field %s is followed by other fields and cannot hold a text", f.Path));
    }
    if (auto st = AddFieldToByteArray(f, bytes); !st) return std::unexpected(st.error());
  }
  return bytes;
}

base::Status ExpandedDeviceStructureDefinition::PopulateFromBytes(std::span<const std::uint8_t> bytes) {
  for (auto& f : Fields) {
    const DeviceField& def = *f.FieldDefinition;
    const FieldType* type = TypeOf(f);
    std::int64_t size = std::max<std::int64_t>(f.Size, 0);
    bool isBytes = type && type->Kind == FieldKind::kBytearray;
    if (!isBytes && def.IsConstant) {
      f.Value = def.Constant;
      continue;
    }
    if (f.Offset < 0 || static_cast<std::uint64_t>(f.Offset + size) > bytes.size()) {
      return base::Fail(base::Sprintf("reply of %d bytes is too short for field %s (offset %d, %d bytes)", bytes.size(),
                                      f.Path, f.Offset, size));
    }
    auto src = bytes.subspan(static_cast<std::size_t>(f.Offset), static_cast<std::size_t>(size));
    if (isBytes) {
      f.ValueInterface = std::vector<std::uint8_t>(src.begin(), src.end());
      continue;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < src.size() && i < 4; ++i) v |= static_cast<std::uint32_t>(src[i]) << (8 * i);
    f.Value = v;
  }
  return {};
}

nlohmann::json ExpandedDeviceStructureDefinition::Json() const {
  nlohmann::json out;
  std::vector<std::string_view> steps;
  for (const auto& f : Fields) {
    SplitPath(f.Path, steps);
    out = InsertIntoJson(f, steps, std::move(out));
  }
  return out;
}

std::string ExpandedDeviceStructureDefinition::JsonString() const {
  auto text = base::JsonMarshal(Json());
  return text ? *text : std::string();
}

}  // namespace core::device::support
