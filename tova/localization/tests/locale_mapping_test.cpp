/*
 * Feeds system language codes to the mapping and readers to GetSystemLanguageCode, and compares
 * the results.
 */
#include "tova/localization/locale_mapping.h"

#include <gtest/gtest.h>

namespace tova::localization {
namespace locale_mapping_test {

TEST(LocaleMapping, SystemLanguagesMapToSupportedLocales) {
  // The last rows show that letter case and the whole language part count: "DE-de" and "eng" both
  // give English.
  for (const auto& [code, want] : std::vector<std::pair<std::string, std::string>>{
           {"zh-Hant-TW", "zh_hant"}, {"zh-Hans", "zh_hans"}, {"zh-HK", "zh_HK"}, {"zh", "zh_hans"},
           {"pt-BR", "pt_br"},        {"pt-PT", "pt"},        {"pt", "pt"},       {"en-GB", "en_US"},
           {"de-CH", "de"},           {"ja", "ja"},           {"ru-UA", "ru_RU"}, {"sv-SE", "en_US"},
           {"DE-de", "en_US"},        {"", "en_US"},          {"eng", "en_US"},
       }) {
    EXPECT_EQ(TranslateLanguageToLocale(code), want) << code;
  }
  EXPECT_EQ(GetSystemLanguageCode([] { return std::optional<std::string>(); }), "en_US");
  // The code comes back unmapped; mapping is a separate step.
  EXPECT_EQ(GetSystemLanguageCode([] { return std::optional<std::string>("fr-CA"); }), "fr-CA");
}

}  // namespace locale_mapping_test
}  // namespace tova::localization
