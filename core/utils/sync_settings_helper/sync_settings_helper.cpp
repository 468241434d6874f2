#include "core/utils/sync_settings_helper/sync_settings_helper.h"

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::utils::sync_settings_helper {

namespace {

using nlohmann::json;

bool isLeaf(const json& v) { return v.is_number() || v.is_string(); }

// The parsed tree of a whole JSON document: trailing text is refused like a syntax error.
base::Result<json> parseWhole(std::string_view text) {
  if (auto st = base::JsonValidate(text); !st) return std::unexpected(st.error());
  return base::JsonParse(text, base::JsonNumbers::kDouble);
}

base::Status mergeObject(const json& update, json& main, std::string_view where);

// One element of an update array into its slot of the main array: leaves replace, objects merge.
base::Status mergeElement(const json& update, json& main, std::string_view key, std::size_t i) {
  if (isLeaf(update)) {
    main = update;
    return {};
  }
  if (update.is_object()) return mergeObject(update, main, key);
  return base::Fail(base::Sprintf("MergingJSON update data entry %s holds a %s at index %d, which cannot be merged",
                                  key, update.type_name(), i));
}

base::Status mergeArray(const json& update, json& main, const std::string& key) {
  if (!main.is_array()) {
    return base::Fail(base::Sprintf("MergingJSON main data entry %s is a %s where the update data has an array", key,
                                    main.type_name()));
  }
  if (update.size() > main.size()) {
    const json& first = update.front();
    if (!isLeaf(first) && !first.is_object()) {
      return base::Fail(base::Sprintf("MergingJSON update data entry %s holds a %s at index 0, which cannot be merged",
                                      key, first.type_name()));
    }
    if (!isLeaf(first)) {
      return base::Fail(base::Sprintf(
          "Merging JSON failed due to array having too many entries to fit in the main data (got %d, expected %d)",
          update.size(), main.size()));
    }
    // A longer list of values replaces the stored one; its slots are filled below.
    main = json::array();
    main.get_ref<json::array_t&>().resize(update.size());
  }
  for (std::size_t i = 0; i < update.size(); ++i) {
    if (auto st = mergeElement(update[i], main[i], key, i); !st) return st;
  }
  return {};
}

// `where` names the key holding `main` for errors ("" at the top).
base::Status mergeObject(const json& update, json& main, std::string_view where) {
  if (!main.is_object()) {
    if (where.empty()) {
      return base::Fail(base::Sprintf("MergingJSON main data is a %s where the update data has an object",
                                      main.type_name()));
    }
    return base::Fail(base::Sprintf("MergingJSON main data entry %s is a %s where the update data has an object",
                                    where, main.type_name()));
  }
  for (const auto& [key, value] : update.items()) {
    auto it = main.find(key);
    if (it == main.end()) {
      return base::Fail(base::Sprintf("MergingJSON update data entry %s doesn't exist in main data", key));
    }
    if (isLeaf(value)) {
      *it = value;
    } else if (value.is_array()) {
      if (auto st = mergeArray(value, *it, key); !st) return st;
    } else if (value.is_object()) {
      if (auto st = mergeObject(value, *it, key); !st) return st;
    } else {
      return base::Fail(
          base::Sprintf("MergingJSON update data entry %s holds a %s, which cannot be merged", key, value.type_name()));
    }
  }
  return {};
}

// The merge over texts; the caller turns a failure into "main unchanged".
base::Result<std::string> mergeTexts(std::string_view update, std::string_view main) {
  auto u = parseWhole(update);
  if (!u) return base::Fail("Error merging JSON bytes on updateData");
  auto m = parseWhole(main);
  if (!m) return base::Fail("Error merging JSON bytes on mainData");
  auto merged = MergeJSONMap(*u, std::move(*m));
  if (!merged) return std::unexpected(merged.error());
  return base::JsonMarshal(*merged);
}

std::string_view asText(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

base::Result<bool> compareObjects(const json& left, const json& right, bool strict);

// A left array matches a prefix of the right one; elements beyond it do not matter.
base::Result<bool> compareArrays(const json& left, const json& right, bool strict) {
  if (!right.is_array()) return base::Fail("Trying to compare slice to a non-slice value");
  if (right.size() < left.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const json& l = left[i];
    const json& r = right[i];
    if (l.is_number()) {
      if (!r.is_number() || l.get<double>() != r.get<double>()) return false;
    } else if (l.is_object()) {
      // Strictness reaches objects inside arrays too.
      auto eq = compareObjects(l, r, strict);
      if (!eq || !*eq) return eq;
    } else {
      return base::Fail(base::Sprintf("Trying to compare a slice element of type %s", l.type_name()));
    }
  }
  return true;
}

base::Result<bool> compareObjects(const json& left, const json& right, bool strict) {
  if (!left.is_object() || !right.is_object()) {
    return base::Fail(
        base::Sprintf("Trying to compare %s to %s; both must be objects", left.type_name(), right.type_name()));
  }
  if (strict && left.size() != right.size()) return false;
  for (const auto& [key, l] : left.items()) {
    auto it = right.find(key);
    if (it == right.end()) return false;
    const json& r = *it;
    if (l.is_array()) {
      auto eq = compareArrays(l, r, strict);
      if (!eq || !*eq) return eq;
    } else if (l.is_number()) {
      if (!r.is_number()) return base::Fail("Trying to compare float to a nonfloat value");
      if (l.get<double>() != r.get<double>()) return false;
    } else if (l.is_string()) {
      if (!r.is_string()) return base::Fail("Trying to compare string to a non-string");
      if (l.get_ref<const std::string&>() != r.get_ref<const std::string&>()) return false;
    } else if (l.is_object()) {
      if (!r.is_object()) return base::Fail("Trying to compare object to a non-object value");
      auto eq = compareObjects(l, r, strict);
      if (!eq || !*eq) return eq;
    } else {
      return base::Fail(base::Sprintf("Trying to compare a %s value", l.type_name()));
    }
  }
  return true;
}

}  // namespace

base::Result<json> MergeJSONMap(const json& update, json main) {
  if (isLeaf(update)) return update;
  if (!update.is_object()) {
    return base::Fail(base::Sprintf("MergingJSON update data is a %s; only objects, numbers and strings can be merged",
                                    update.type_name()));
  }
  if (auto st = mergeObject(update, main, ""); !st) return std::unexpected(st.error());
  return main;
}

std::pair<Bytes, base::Status> MergeJSONBytes(const Bytes& update, const Bytes& main) {
  auto merged = mergeTexts(asText(update), asText(main));
  if (!merged) return {main, std::unexpected(merged.error())};
  return {Bytes(merged->begin(), merged->end()), {}};
}

std::pair<std::string, base::Status> MergeJSONStrings(std::string_view update, std::string_view main) {
  auto merged = mergeTexts(update, main);
  if (!merged) return {std::string(main), std::unexpected(merged.error())};
  return {std::move(*merged), {}};
}

base::Result<bool> DeepCompareJSONMap(const json& left, const json& right, bool strict) {
  return compareObjects(left, right, strict);
}

base::Result<bool> DeepCompareJSONString(std::string_view left, std::string_view right, bool strict) {
  auto l = parseWhole(left);
  if (!l) return base::Fail("Error comparing JSON bytes on data1");
  auto r = parseWhole(right);
  if (!r) return base::Fail("Error comparing JSON bytes on daat2");
  return compareObjects(*l, *r, strict);
}

base::Result<bool> DeepCompareJSONBytes(const Bytes& left, const Bytes& right, bool strict) {
  return DeepCompareJSONString(asText(left), asText(right), strict);
}

}  // namespace core::utils::sync_settings_helper
