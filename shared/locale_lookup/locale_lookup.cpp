#include "shared/locale_lookup/locale_lookup.h"

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace locale_lookup {

namespace {

bool IsWordRune(char32_t r) {
  if (r <= 0x7F) return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
  return base::unicode::IsLetter(r) || base::unicode::IsDigit(r);
}

std::string FirstUpper(std::string_view name) {
  if (name.empty()) return {};
  auto first = base::utf8::DecodeRune(name);
  std::string out = base::utf8::EncodeRune(base::unicode::ToTitle(first.rune));
  out.append(name.substr(first.size));
  return out;
}

std::string LookupName(const std::string& jsonName, const Renames& renames) {
  if (auto it = renames.find(jsonName); it != renames.end()) return it->second;
  return FirstUpper(jsonName);
}

}  // namespace

std::string LookupForm(std::string_view part) {
  bool atWordStart = true;
  return base::strings::Map(
      [&atWordStart](char32_t r) -> std::int32_t {
        const bool word = IsWordRune(r);
        const char32_t out = word && atWordStart ? base::unicode::ToTitle(r) : r;
        atWordStart = !word;
        return static_cast<std::int32_t>(out);
      },
      part);
}

base::Result<std::string> Lookup(const nlohmann::json& tree, std::string_view key, const Renames& renames) {
  const nlohmann::json* at = &tree;
  for (const auto& part : base::strings::Split(key, ".")) {
    if (!at->is_object()) return base::Fail("Cannot call fieldByName on non-struct values");
    const std::string wanted = LookupForm(part);
    const nlohmann::json* next = nullptr;
    for (auto child = at->begin(); child != at->end(); ++child) {
      if (LookupName(child.key(), renames) == wanted) {
        next = &child.value();
        break;
      }
    }
    if (next == nullptr) {
      return base::Fail(base::Errorf("Locale struct does not contain the specified key (part %s of full key %s)", part, key));
    }
    at = next;
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace locale_lookup
