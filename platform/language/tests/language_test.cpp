#include "platform/language/language.h"

#include <gtest/gtest.h>

#include <map>

namespace platform::language {
namespace language_test {

TEST(Language, FirstSetVariableWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {{{"LANGUAGE", "pt_BR:en"}, {"LANG", "de_DE.UTF-8"}}, "pt-BR"},
           {{{"LANGUAGE", ""}, {"LC_ALL", "zh_Hant_TW.UTF-8"}}, "zh-Hant-TW"},
           {{{"LC_MESSAGES", "de_CH@euro"}, {"LANG", "fr_FR"}}, "de-CH"},
           {{{"LANG", "sv_SE.UTF-8"}}, "sv-SE"},
           {{{"LANG", "C.UTF-8"}}, std::nullopt},
           {{{"LC_ALL", "POSIX"}}, std::nullopt},
           {{}, std::nullopt},
       }) {
    auto got = GetCurrentLanguage([&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(got, c.want) << (c.want ? *c.want : "none");
  }
}

}  // namespace language_test
}  // namespace platform::language
