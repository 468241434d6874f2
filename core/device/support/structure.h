// Byte structures: the declared layouts of a device model (`DeviceStructure`, its two direction
// definitions and their `DeviceField`s, with the value checks), and the expanded form used for
// one exchange with the device: fields flattened to absolute offsets, filled from a settings
// document, checked, packed little-endian into bytes, and decoded back into a settings document.
//
// Ownership. A declaration owns its structures, a structure its definitions, a definition its
// fields (shared pointers, because derived structures deep-copy and the two directions may share
// one definition). An expanded structure refers to the declared fields and owns only its own
// values; it is made for one exchange, or kept by an API and Reset before each (see DeviceApi).
//
// Concurrency. Declared structures are read-only once their declaration is loaded, except that
// a deferred check sets and removes a range on the declared field while it runs: the fill, check
// and pack of one structure must not run on two tasks at once (the API of the same name
// serialises them with its CalcMutex). Expanded structures belong to the task that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "parenth/data.h"

namespace core::device::support {

class IDeclaration;
struct DeviceStructure;

// Host-object tags of the records that reach Lisp code.
inline constexpr std::string_view kDeviceStructureTag = "DeviceStructure";
inline constexpr std::string_view kDeviceFieldTag = "DeviceField";
inline constexpr std::string_view kConstantReplacementTag = "ConstantReplacement";

// ---------------------------------------------------------------------------------------------
// Field types.

enum class FieldKind { kUint8, kInt8, kUint16, kInt16, kUint24, kInt24, kUint32, kInt32, kFloat32, kVarstring, kBytearray };

struct FieldType {
  std::string_view Name;
  FieldKind Kind;
  std::int64_t Size;       // element size; -1 for bytearray until `size` sets it
  std::int64_t Alignment;  // alignment unit (3 for the three-byte types)
  bool Signed;             // sign-extended when read back
};

// The primitive type of that exact name, or null (a structure name, or no type at all).
const FieldType* PrimitiveFieldType(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Value checks. Every check sees the field's 32-bit value.

class ValidateRange {
 public:
  virtual ~ValidateRange() = default;
  virtual bool Validate(std::uint32_t v) const = 0;
  virtual std::shared_ptr<ValidateRange> Clone() const = 0;
};

template <class T, bool Invalid>
class BoundsRange final : public ValidateRange {
 public:
  BoundsRange(T lo, T hi) : Lo(lo), Hi(hi) {}
  bool Validate(std::uint32_t v) const override;
  std::shared_ptr<ValidateRange> Clone() const override { return std::make_shared<BoundsRange>(Lo, Hi); }
  const T Lo;
  const T Hi;
};

// An accepted range includes both bounds; a refused range refuses only what lies strictly
// between them. Float ranges refuse NaN.
using UnsignedRange = BoundsRange<std::uint32_t, false>;
using SignedRange = BoundsRange<std::int32_t, false>;
using FloatRange = BoundsRange<float, false>;
using InvalidUnsignedRange = BoundsRange<std::uint32_t, true>;
using InvalidSignedRange = BoundsRange<std::int32_t, true>;
using InvalidFloatRange = BoundsRange<float, true>;

struct Values {
  std::vector<std::uint32_t> Vals;
  bool Validate(std::uint32_t v) const;
};

// ---------------------------------------------------------------------------------------------
// Declared records.

struct DeviceField {
  std::string Name;
  std::string TypeName;
  bool Aligned = true;
  std::int64_t Size = 0;
  std::int64_t RepeatCount = 1;
  bool IsArray = false;
  bool IsConstant = false;
  std::uint32_t Constant = 0;
  std::shared_ptr<ValidateRange> ValidRange;
  std::shared_ptr<ValidateRange> InvalidRange;
  std::shared_ptr<Values> ValidValues;
  parenth::DataPtr DeferredValidationCode;
  parenth::DataPtr ToJsonTransform;
  parenth::DataPtr FromJsonTransform;
};

struct DeviceStructureDefinition {
  DeviceStructure* Parent = nullptr;  // the structure being declared when this list was made
  std::vector<std::shared_ptr<DeviceField>> Fields;
  std::int64_t Size = 0;

  // One line per declared field to standard output, when debug logging is on.
  void Dump() const;
};

struct ExpandedDeviceStructure;
struct ExpandedDeviceStructureDefinition;

struct DeviceStructure {
  std::string Name;
  // The declaration that was current when the structure was made. Weak: a declaration whose
  // body failed is dropped while its environment (and so this structure) may live on.
  std::weak_ptr<IDeclaration> Parent;
  bool Aligned = true;
  std::shared_ptr<DeviceStructureDefinition> Outgoing;
  std::shared_ptr<DeviceStructureDefinition> Incoming;  // may be the same record as Outgoing

  // Flattens both directions for use with `decl` (a missing direction expands empty).
  base::Result<ExpandedDeviceStructure> Expand(IDeclaration& decl) const;
  // The outgoing layout of Expand alone, for making bytes; fails where Expand fails (the
  // incoming layout is checked, not built).
  base::Result<ExpandedDeviceStructureDefinition> ExpandOutgoing(IDeclaration& decl) const;
  // Print the declared or expanded layouts to standard output, when debug logging is on.
  void Dump() const;
  void DumpExpanded() const;
};

struct ConstantReplacement {
  std::string FieldName;
  std::uint32_t Constant = 0;
};

// ---------------------------------------------------------------------------------------------
// Expanded layouts.

struct ExpandedField {
  std::shared_ptr<DeviceField> FieldDefinition;
  const FieldType* Type = nullptr;  // FieldDefinition's primitive type, set by expansion
  std::string Path;  // "/lighting/zones/2/red"
  std::int64_t Offset = 0;
  std::uint32_t Value = 0;  // the bits, for float32
  // Bytes of a bytearray, text of a varstring, or nothing.
  std::variant<std::monostate, std::vector<std::uint8_t>, std::string> ValueInterface;
  std::int64_t Size = 0;

  // Fills this element from a settings value, the Lisp form of a JSON document (objects are
  // association lists with String keys, arrays lists); see the .cpp for the walk.
  void extractValueFromJson(parenth::Data* settings);
  // One element's check; `env` holds the values of this and the earlier fields by name.
  bool Validate(parenth::SymbolTableFrame* env);
};

struct ExpandedDeviceStructureDefinition {
  std::string Name;  // of the expanded structure
  std::vector<ExpandedField> Fields;
  std::int64_t Size = 0;

  // Fills every field from the settings value, then sets Size from the last field. The value
  // is only read (a from-json function gets copies).
  void PopulateFromJson(parenth::Data* settings);
  // Every field back to what the expansion gave it (its constant or zero, no bytes or text, its
  // declared size), so that the layout can be filled again.
  void Reset();
  // (true, "") when every field passes, else (false, path of the first that failed).
  std::pair<bool, std::string> Validate();
  // A zero-filled sequence of Size bytes with every field written at its offset.
  base::Result<std::vector<std::uint8_t>> Bytes() const;
  base::Status AddFieldToByteArray(const ExpandedField& f, std::vector<std::uint8_t>& bytes) const;
  // Fills every field from device bytes; fails when the bytes are shorter than a field needs.
  base::Status PopulateFromBytes(std::span<const std::uint8_t> bytes);
  // The settings document of the current field values (a new document).
  nlohmann::json Json() const;
  // Json() in canonical text; empty when it cannot be written.
  std::string JsonString() const;
  void Dump() const;
};

struct ExpandedDeviceStructure {
  std::string Name;
  IDeclaration* Parent = nullptr;
  ExpandedDeviceStructureDefinition Outgoing;
  ExpandedDeviceStructureDefinition Incoming;
};

// Longest accepted field path, in bytes.
inline constexpr std::size_t kMaxFieldPath = 1024;

}  // namespace core::device::support
