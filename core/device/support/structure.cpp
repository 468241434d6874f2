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
std::vector<std::string_view> PathSteps(std::string_view path) {
  std::vector<std::string_view> steps;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    steps.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return steps;
}

// A step that is a base-10 signed 32-bit integer addresses an array element.
std::optional<std::int32_t> IndexStep(std::string_view s) {
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// An absent value: no value, null, or an empty array or object (the Lisp empty list).
bool Absent(const nlohmann::json* v) {
  return v == nullptr || v->is_null() || ((v->is_array() || v->is_object()) && v->empty());
}

// The integer of a number as the interpreter reads one: an integer as it is, a float truncated
// toward zero (saturating; NaN is 0), anything else 0.
std::int64_t JsonIntegerValue(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    // Beyond the 64-bit signed range the interpreter holds a Float, which saturates.
    std::uint64_t u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                    : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

// The nearest 32-bit float, with values beyond its range made infinite explicitly (a plain
// conversion of an out-of-range double is undefined).
float ToFloat(double d) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // FLT_MAX plus half a unit in the last place
  if (std::isnan(d) || std::fabs(d) <= std::numeric_limits<float>::max()) return static_cast<float>(d);
  if (std::fabs(d) < kRoundsToInfinity) return std::copysign(std::numeric_limits<float>::max(), static_cast<float>(d > 0 ? 1 : -1));
  return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

std::uint32_t SignExtend(std::uint32_t v, std::int64_t bytes) {
  if (bytes >= 4) return v;
  unsigned shift = 32 - 8 * static_cast<unsigned>(bytes);
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v << shift) >> shift);
}

void ExtractWalk(ExpandedField& f, const nlohmann::json* v, std::span<const std::string_view> steps,
                 const nlohmann::json* e) {
  const DeviceField& def = *f.FieldDefinition;
  if (def.IsConstant || Absent(v)) return;
  // A transformed value lives in a copy: the caller's document is never changed.
  nlohmann::json transformed;
  if (def.FromJsonTransform && !steps.empty() && steps.front() == def.Name) {
    // The function sees the object holding the field's key and the one enclosing it (an empty
    // list at the top level), both in their Lisp form.
    parenth::DataPtr a = parenth::JsonToLisp(*v);
    parenth::DataPtr b = e ? parenth::JsonToLisp(*e) : parenth::DataPtr();
    auto result = parenth::TransformJson(def.FromJsonTransform.get(), a, b);
    if (!result) return;
    transformed = v->is_object() ? *v : nlohmann::json::object();
    transformed[std::string(steps.front())] = parenth::LispToJson(*result);
    v = &transformed;
  }
  if (!steps.empty()) {
    std::string_view s = steps.front();
    const nlohmann::json* next = nullptr;
    if (auto n = IndexStep(s)) {
      if (v->is_array() && *n >= 0 && static_cast<std::size_t>(*n) < v->size()) next = &(*v)[*n];
    } else if (v->is_object()) {
      auto it = v->find(s);
      if (it != v->end()) next = &*it;
    }
    ExtractWalk(f, next, steps.subspan(1), v);
    return;
  }
  const FieldType* type = PrimitiveFieldType(def.TypeName);
  switch (type ? type->Kind : FieldKind::kUint32) {
    case FieldKind::kVarstring: {
      std::string text = v->is_string() ? v->get<std::string>() : std::string();
      f.Size = static_cast<std::int64_t>(text.size()) + 1;
      f.ValueInterface = std::move(text);
      break;
    }
    case FieldKind::kBytearray: {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(def.Size, 0)), 0);
      if (v->is_array()) {
        std::size_t i = 0;
        for (const auto& el : *v) {
          if (i >= bytes.size()) break;
          bytes[i++] = static_cast<std::uint8_t>(JsonIntegerValue(el));
        }
      }
      f.ValueInterface = std::move(bytes);
      break;
    }
    case FieldKind::kFloat32: {
      if (v->is_number_float()) {
        f.Value = std::bit_cast<std::uint32_t>(ToFloat(v->get<double>()));
      } else if (v->is_number()) {
        f.Value = std::bit_cast<std::uint32_t>(static_cast<float>(JsonIntegerValue(*v)));
      } else {
        f.Value = 0;
      }
      break;
    }
    default:
      f.Value = static_cast<std::uint32_t>(JsonIntegerValue(*v));
      break;
  }
}

nlohmann::json LeafJson(const ExpandedField& f) {
  const DeviceField& def = *f.FieldDefinition;
  const FieldType* type = PrimitiveFieldType(def.TypeName);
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

void ExpandedField::extractValueFromJson(const nlohmann::json& settings) {
  std::vector<std::string_view> steps = PathSteps(Path);
  ExtractWalk(*this, &settings, steps, nullptr);
}

void ExpandedDeviceStructureDefinition::PopulateFromJson(const nlohmann::json& settings) {
  for (auto& f : Fields) f.extractValueFromJson(settings);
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
  const FieldType* type = PrimitiveFieldType(def.TypeName);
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
    const FieldType* type = PrimitiveFieldType(f.FieldDefinition->TypeName);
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
    const FieldType* type = PrimitiveFieldType(def.TypeName);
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
  for (const auto& f : Fields) {
    std::vector<std::string_view> steps = PathSteps(f.Path);
    out = InsertIntoJson(f, steps, std::move(out));
  }
  return out;
}

std::string ExpandedDeviceStructureDefinition::JsonString() const {
  auto text = base::JsonMarshal(Json());
  return text ? *text : std::string();
}

}  // namespace core::device::support
