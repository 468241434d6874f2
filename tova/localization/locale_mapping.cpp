/*
 * Reduces a dash-separated system language code to one of the hub's locale names, with English for
 * whatever it does not match.
 */
#include "tova/localization/locale_mapping.h"

#include <cctype>

#include "platform/language/language.h"

namespace tova::localization {

std::string TranslateLanguageToLocale(std::string_view code) {
  if (code.empty()) return std::string(kEnglish);
  auto dash = code.find('-');
  std::string_view lang = code.substr(0, dash);
  std::string second;
  if (dash != std::string_view::npos) {
    std::string_view rest = code.substr(dash + 1);
    // Only the second part counts, so "zh-Hant-TW" leaves "hant" here.
    second = std::string(rest.substr(0, rest.find('-')));
    for (char& c : second) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The language part is compared as it came, so "DE-de" ends at English.
  for (std::string_view same : {"de", "es", "fr", "it", "ja", "ko"})
    if (lang == same) return std::string(lang);
  if (lang == "pt") return second == "br" ? "pt_br" : "pt";
  if (lang == "ru") return "ru_RU";
  if (lang == "zh") {
    if (second == "hk") return "zh_HK";
    if (second == "hant") return "zh_hant";
    return "zh_hans";
  }
  return std::string(kEnglish);
}

std::string GetSystemLanguageCode(const std::function<std::optional<std::string>()>& current) {
  // An empty `current` means the platform reader; one that returns no value means English.
  auto code = current ? current() : platform::language::GetCurrentLanguage();
  return code ? *code : std::string(kEnglish);
}

}  // namespace tova::localization
