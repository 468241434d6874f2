// JSON bridges: JSON value trees and text to Parenth data and back, in the association-list
// and the frame family.
#include "parenth/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/json_events.h"
#include "parenth/environment.h"
#include "parenth/eval.h"
#include "parenth/frame.h"

namespace parenth {

namespace {

using Json = nlohmann::json;

// A number read as a double: an Integer when whole and inside the 64-bit range, else the
// nearest 32-bit Float. Beyond the largest float the nearest is still that float up to half a
// unit in its last place (the text 3.4028235e38 of the largest float is such a value), and
// infinite from there on; decided here, as the conversion is undefined out of range.
DataPtr NumberFromDouble(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    return IntegerWithValue(static_cast<std::int64_t>(d));
  }
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    if (std::fabs(d) < kRoundsToInfinity) return FloatWithValue(d > 0 ? kMax : -kMax);
    return FloatWithValue(d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
  }
  return FloatWithValue(static_cast<float>(d));
}

DataPtr NumberFromUnsigned(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return IntegerWithValue(static_cast<std::int64_t>(u));
  }
  return FloatWithValue(static_cast<float>(u));
}

DataPtr NumberFromJson(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return IntegerWithValue(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return NumberFromUnsigned(v.get<std::uint64_t>());
    default: return NumberFromDouble(v.get<double>());
  }
}

// The association list of an object's `n` members; `member(k)` gives the name and value of the
// k-th in the byte order of the names, each name once (both are taken). The pairs are put on
// from the last name back; an empty object is an empty list.
template <class F>
DataPtr AlistOfMembers(std::size_t n, F member) {
  if (n == 0) return EmptyCons();
  DataPtr result;
  for (std::size_t k = n; k-- > 0;) {
    auto [name, value] = member(k);
    result = AlistCons(AlistCellCons(StringWithValue(std::move(name)), std::move(value)), result);
  }
  return result;
}

// The two families differ only in how an object is represented.
template <bool kFrames>
DataPtr FromJson(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: return nullptr;
    case Json::value_t::boolean: return BooleanWithValue(v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return NumberFromJson(v);
    case Json::value_t::string: return StringWithValue(v.get<std::string>());
    case Json::value_t::array: {
      std::vector<DataPtr> items;
      items.reserve(v.size());
      for (const Json& e : v) items.push_back(FromJson<kFrames>(e));
      return ArrayToList(items);  // a null element becomes an empty list and keeps its place
    }
    case Json::value_t::object: {
      if constexpr (kFrames) {
        FrameMapData slots;
        slots.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) slots.emplace(it.key() + ":", FromJson<kFrames>(it.value()));
        return FrameWithValue(MakeRef<FrameMap>(std::move(slots)));
      } else {
        // The tree holds the names in byte order, each once.
        std::vector<std::pair<std::string, DataPtr>> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), FromJson<kFrames>(it.value()));
        return AlistOfMembers(members.size(), [&](std::size_t k) -> std::pair<std::string&, DataPtr&> {
          return {members[k].first, members[k].second};
        });
      }
    }
  }
  return nullptr;
}

const Data* NextCell(const Data* c) { return IsConsKind(c) && NotNilP(c) ? Cdr(c) : nullptr; }

// The first cell of the ring a list's tail leads into (set-cdr! can make one), or null for a
// list that ends. Floyd's walk: no allocation for the usual, ending list.
const Data* CycleEntry(const Data* list) {
  const Data* slow = list;
  const Data* fast = list;
  while (true) {
    fast = NextCell(NextCell(fast));
    slow = NextCell(slow);
    if (fast == nullptr || slow == nullptr) return nullptr;
    if (fast == slow) break;
  }
  for (slow = list; slow != fast; slow = NextCell(slow)) fast = NextCell(fast);
  return slow;
}

// Lisp to JSON. `path` holds the frames being converted, so a frame met again inside itself
// is cut off instead of converted forever.
template <bool kFrames>
class Encoder {
 public:
  Json Convert(const Data* c, std::size_t depth) {
    if (c == nullptr) return nullptr;
    if (depth > kMaxJsonDepth) return nullptr;
    switch (c->Type) {
      case IntegerType: return IntegerValue(c);
      case FloatType: return base::JsonFloat32(FloatValue(c));
      case BooleanType: return BooleanValue(c);
      case StringType:
      case SymbolType: return StringValue(c);
      case ConsCellType: return ConvertList(c, depth);
      case AlistType:
        if constexpr (kFrames) {
          return "";
        } else {
          return ConvertAlist(c, depth);
        }
      case BoxedObjectType:
        if constexpr (kFrames) {
          if (const ByteArray* b = ByteArrayValue(c)) {
            Json out = Json::array();
            for (std::uint8_t byte : b->Bytes()) out.push_back(byte);
            return out;
          }
        }
        return "";
      case FrameType:
        if constexpr (kFrames) {
          return ConvertFrame(FrameValue(c), depth);
        } else {
          return "";
        }
      default: return "";
    }
  }

 private:
  Json ConvertList(const Data* list, std::size_t depth) {
    Json out = Json::array();
    const Data* entry = CycleEntry(list);
    bool entered = false;
    for (const Data* c = list; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      if (c == entry && std::exchange(entered, true)) break;  // each cell of a ring once
      out.push_back(Convert(Car(c), depth + 1));
    }
    return out;
  }

  Json ConvertAlist(const Data* alist, std::size_t depth) {
    Json out = Json::object();
    const Data* entry = CycleEntry(alist);
    bool entered = false;
    for (const Data* c = alist; IsConsKind(c) && NotNilP(c); c = Cdr(c)) {
      if (c == entry && std::exchange(entered, true)) break;
      const Data* pair = Car(c);
      if (IsConsKind(pair)) {
        const Data* key = Car(pair);
        std::string name;
        if (key != nullptr && (key->Type == StringType || key->Type == SymbolType)) name = StringValue(key);
        out[name] = Convert(Cdr(pair), depth + 1);
      }
    }
    return out;
  }

  Json ConvertFrame(const FrameMap* f, std::size_t depth) {
    if (f == nullptr) return Json::object();  // a Frame cell without a frame object reads as empty
    if (!path_.insert(f).second) return nullptr;
    Json out = Json::object();
    // A snapshot of the own slots: no frame lock is held while the values are converted.
    for (const auto& [name, value] : f->SortedSlots()) {
      if (FunctionValue(value) != nullptr) continue;
      std::string_view member = name;
      while (member.ends_with(':')) member.remove_suffix(1);
      out[std::string(member)] = Convert(value, depth + 1);
    }
    path_.erase(f);
    return out;
  }

  std::unordered_set<const FrameMap*> path_;
};

// JSON text straight to association-list data, as the reader tells it, with the rules of
// FromJson<false> for the tree it would otherwise have built: values wait on a stack until
// their container closes; an object's members are put in the byte order of their names, the
// last of a repeated name winning.
class AlistBuilder final : public base::JsonEvents {
 public:
  DataPtr Result() { return values_.empty() ? DataPtr() : std::move(values_.front()); }

  void Null() override { values_.emplace_back(); }
  void Bool(bool b) override { values_.push_back(BooleanWithValue(b)); }
  void Integer(std::int64_t i) override { values_.push_back(IntegerWithValue(i)); }
  void Unsigned(std::uint64_t u) override { values_.push_back(NumberFromUnsigned(u)); }
  void Double(double d) override { values_.push_back(NumberFromDouble(d)); }
  void String(std::string&& s) override { values_.push_back(StringWithValue(std::move(s))); }
  void BeginArray() override { open_.push_back({values_.size(), keys_.size()}); }
  void BeginObject() override { open_.push_back({values_.size(), keys_.size()}); }
  void Key(std::string&& name) override { keys_.push_back(std::move(name)); }

  void EndArray() override {
    const Open o = Close();
    DataPtr list = ArrayToList(std::span<const DataPtr>(values_).subspan(o.values));  // a null element becomes an empty list
    values_.resize(o.values);
    values_.push_back(std::move(list));
  }

  void EndObject() override {
    const Open o = Close();
    const std::size_t n = values_.size() - o.values;
    auto name = [&](std::uint32_t i) -> const std::string& { return keys_[o.keys + i]; };
    // The members in the byte order of their names, stably (objects are small: insertion).
    order_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
    auto before = [&](std::uint32_t a, std::uint32_t b) { return name(a) < name(b); };
    if (n <= 16) {
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = i; j > 0 && before(order_[j], order_[j - 1]); --j) std::swap(order_[j], order_[j - 1]);
      }
    } else {
      std::stable_sort(order_.begin(), order_.end(), before);
    }
    // Of a repeated name, the last one stands.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 1 < n && name(order_[k + 1]) == name(order_[k])) continue;
      order_[kept++] = order_[k];
    }
    DataPtr object = AlistOfMembers(kept, [&](std::size_t k) -> std::pair<std::string&, DataPtr&> {
      return {keys_[o.keys + order_[k]], values_[o.values + order_[k]]};
    });
    values_.resize(o.values);
    keys_.resize(o.keys);
    values_.push_back(std::move(object));
  }

 private:
  struct Open {
    std::size_t values;
    std::size_t keys;
  };
  Open Close() {
    const Open o = open_.back();
    open_.pop_back();
    return o;
  }

  std::vector<DataPtr> values_;
  std::vector<std::string> keys_;
  std::vector<Open> open_;
  std::vector<std::uint32_t> order_;
};

base::Error BadlyFormed(std::string_view text, base::Error cause) {
  return base::Error::WithCause(base::Sprintf("Badly formed json: '%s'", text), std::move(cause));
}

base::Result<Json> ParseText(std::string_view text) {
  auto value = base::JsonParse(text, base::JsonNumbers::kExact);
  if (!value) return std::unexpected(BadlyFormed(text, value.error()));
  return value;
}

std::string Encode(const Json& value) {
  auto text = base::JsonMarshal(value);
  return text ? *text : std::string();
}

}  // namespace

DataPtr JsonToLisp(const nlohmann::json& value) { return FromJson<false>(value); }

base::Result<DataPtr> JsonStringToLisp(std::string_view text) {
  AlistBuilder builder;
  if (auto st = base::JsonParseEvents(text, base::JsonNumbers::kExact, builder); !st) {
    return std::unexpected(BadlyFormed(text, st.error()));
  }
  return builder.Result();
}

nlohmann::json LispToJson(const Data* cell) { return Encoder<false>().Convert(cell, 0); }

std::string LispToJsonString(const Data* cell) { return Encode(LispToJson(cell)); }

DataPtr JsonToLispWithFrames(const nlohmann::json& value) { return FromJson<true>(value); }

base::Result<DataPtr> JsonStringToLispWithFrames(std::string_view text) {
  auto value = ParseText(text);
  if (!value) return std::unexpected(value.error());
  return JsonToLispWithFrames(*value);
}

nlohmann::json LispWithFramesToJson(const Data* cell) { return Encoder<true>().Convert(cell, 0); }

std::string LispWithFramesToJsonString(const Data* cell) { return Encode(LispWithFramesToJson(cell)); }

base::Result<DataPtr> TransformJson(Data* expr, Data* a, Data* b) {
  SymbolTableFrame* global = GlobalEnvironment();
  auto fn = evalHelper(expr, global, false);
  if (!fn) return fn;
  // The values go in as they are: a list value is data here, never a call to evaluate.
  DataPtr args = InternalMakeList(a != nullptr ? DataPtr(a) : EmptyCons(), b != nullptr ? DataPtr(b) : EmptyCons());
  return ApplyWithoutEval(*fn, args, global);
}

}  // namespace parenth
