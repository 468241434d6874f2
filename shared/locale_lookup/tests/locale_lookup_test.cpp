#include "shared/locale_lookup/locale_lookup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace locale_lookup {
namespace locale_lookup_test {

struct Stores {
  std::string Steam;
  std::string MTGArena;
  static base::JsonFields JsonDecl() {
    return {"Stores", {base::JsonField<&Stores::Steam>("steam"), base::JsonField<&Stores::MTGArena>("mtgarena")}};
  }
};
struct Library {
  Stores Scanners;
  std::string En_US;
  static base::JsonFields JsonDecl() {
    return {"Library", {base::JsonField<&Library::Scanners>("storefronts"), base::JsonField<&Library::En_US>("en_US")}};
  }
};
struct Texts {
  Library Library_;
  std::string WindowTitle;
  static base::JsonFields JsonDecl() {
    return {"Texts", {base::JsonField<&Texts::Library_>("library"), base::JsonField<&Texts::WindowTitle>("windowTitle")}};
  }
};

TEST(LocaleLookup, LookupFormTitlesEveryWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"deviceConfig", "DeviceConfig"}, {"en_US", "En_US"}, {"a-b c", "A-B C"}, {"x.y", "X.Y"},
      {"9lives", "9lives"},             {"", ""},           {"élan", "Élan"},   {"Main", "Main"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LookupForm(in), want) << in;
}

TEST(LocaleLookup, KeysResolveByLookupNames) {
  Texts texts;
  texts.WindowTitle = "Orvane";
  texts.Library_.Scanners.Steam = "Steam";
  texts.Library_.Scanners.MTGArena = "Arena";
  texts.Library_.En_US = "English";
  auto tree = base::JsonToValue(texts);
  ASSERT_TRUE(tree);
  const Renames renames = {{"storefronts", "Scanners"}, {"mtgarena", "MTGArena"}};
  const struct {
    const char* key;
    const char* text;   // the text found, or
    const char* error;  // the error
  } cases[] = {
      {"windowTitle", "Orvane", nullptr},
      {"WindowTitle", "Orvane", nullptr},
      {"library.scanners.steam", "Steam", nullptr},
      {"library.en_US", "English", nullptr},
      // A renamed node answers to its lookup name only, and "mtgarena" titles to "Mtgarena".
      {"library.storefronts.steam", nullptr,
       "Locale struct does not contain the specified key (part storefronts of full key library.storefronts.steam)"},
      {"library.scanners.mtgarena", nullptr,
       "Locale struct does not contain the specified key (part mtgarena of full key library.scanners.mtgarena)"},
      {"library.scanners.MTGArena", "Arena", nullptr},
      {"windowtitle", nullptr, "Locale struct does not contain the specified key (part windowtitle of full key windowtitle)"},
      {"library..steam", nullptr, "Locale struct does not contain the specified key (part  of full key library..steam)"},
      {"windowTitle.more", nullptr, "Cannot call fieldByName on non-struct values"},
      {"library", "", nullptr},  // ends on a record
  };
  for (const auto& c : cases) {
    auto got = Lookup(*tree, c.key, renames);
    if (c.error) {
      ASSERT_FALSE(got) << c.key;
      EXPECT_EQ(got.error().Text(), c.error) << c.key;
    } else {
      ASSERT_TRUE(got) << c.key << ": " << got.error().Text();
      EXPECT_EQ(*got, c.text) << c.key;
    }
  }
  // Without the renames the children answer to their JSON names.
  EXPECT_EQ(*Lookup(*tree, "library.storefronts.mtgarena"), "Arena");
}

}  // namespace locale_lookup_test
}  // namespace locale_lookup
