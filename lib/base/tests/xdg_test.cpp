/*
 * Checks how the data, config and cache folders are chosen from a table of fake environments, so
 * the real environment of the process plays no part.
 */
#include "lib/base/xdg.h"

#include <gtest/gtest.h>

#include <map>

namespace base::xdg {
namespace xdg_test {

Getenv From(std::map<std::string, std::string> env) {
  // The lambda owns the map, so it stays valid after From returns. An unset name reads as an empty
  // string.
  return [env = std::move(env)](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(Xdg, VariablesCountOnlyAsAbsolutePathsElseTheFolderUnderHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data, config, cache;
  };
  // The rows also cover a trailing slash, which is dropped ("/d/" gives "/d"), and a missing or
  // relative HOME, which leaves the folders that depend on it empty.
  for (const Case& c : std::vector<Case>{
           {{{"HOME", "/home/kim"}}, "/home/kim/.local/share", "/home/kim/.config", "/home/kim/.cache"},
           {{{"HOME", "/home/kim"}, {"XDG_DATA_HOME", "/d/"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
            "/d",
            "/c",
            "/k"},
           // Relative values are ignored, as the rules say.
           {{{"HOME", "/home/kim"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./c"}},
            "/home/kim/.local/share",
            "/home/kim/.config",
            "/home/kim/.cache"},
           {{{"XDG_DATA_HOME", "/d"}}, "/d", "", ""},
           {{{"HOME", "relative"}}, "", "", ""},
       }) {
    EXPECT_EQ(DataHome(From(c.env)), c.data);
    EXPECT_EQ(ConfigHome(From(c.env)), c.config);
    EXPECT_EQ(CacheHome(From(c.env)), c.cache);
  }
}

}  // namespace xdg_test
}  // namespace base::xdg
