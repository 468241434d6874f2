// This platform's registry: every check says no, every read and write fails with one text.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace platform_registry_registry_test {

namespace reg = ::platform::registry;

TEST(PlatformRegistry, EveryOperationAnswersAsWithoutARegistry) {
  const reg::darwinRegistryModel model;
  const reg::IRegistry& r = model;
  const std::vector<std::pair<std::string, bool>> checks = {
      {"CheckRegistryHKCU", r.CheckRegistryHKCU("SOFTWARE\\Valve\\Steam")},
      {"CheckRegistryHKLM", r.CheckRegistryHKLM("")},
      {"CheckStringValueHKCU", r.CheckStringValueHKCU("k", "n", "v")},
      {"CheckStringValueHKLM", r.CheckStringValueHKLM("", "", "")},
      {"CheckValueExistsHKLM", r.CheckValueExistsHKLM("k", "n")},
  };
  for (const auto& [name, answer] : checks) EXPECT_FALSE(answer) << name;

  struct Failing {
    std::string name;
    std::function<base::Status()> call;
  };
  // Each read also leaves its value empty or zero.
  auto text = [](base::Result<std::string> v) -> base::Status {
    if (v) return {};
    EXPECT_TRUE(v.value_or("").empty());
    return base::Fail(v.error());
  };
  const std::vector<Failing> failing = {
      {"GetStringValueHKCU", [&] { return text(r.GetStringValueHKCU("k", "n")); }},
      {"GetStringValueHKLM", [&] { return text(r.GetStringValueHKLM("k", "n")); }},
      {"GetSubKeysHKCU", [&]() -> base::Status { auto v = r.GetSubKeysHKCU("k"); if (v) return {}; return base::Fail(v.error()); }},
      {"GetSubKeysHKLM", [&]() -> base::Status { auto v = r.GetSubKeysHKLM(""); if (v) return {}; return base::Fail(v.error()); }},
      {"GetUint32ValueHKLM", [&]() -> base::Status { auto v = r.GetUint32ValueHKLM("k", "n"); EXPECT_EQ(v.value_or(0), 0u); if (v) return {}; return base::Fail(v.error()); }},
      {"GetUint64ValueHKLM", [&]() -> base::Status { auto v = r.GetUint64ValueHKLM("k", "n"); EXPECT_EQ(v.value_or(0), 0u); if (v) return {}; return base::Fail(v.error()); }},
      {"RemoveKeyHKLM", [&] { return r.RemoveKeyHKLM("k"); }},
      {"SetStringValueHKLM", [&] { return r.SetStringValueHKLM("k", "n", "v"); }},
      {"SetStringValuesHKLM", [&] { return r.SetStringValuesHKLM("k", {{"a", "b"}}); }},
      {"SetUint32ValueHKLM", [&] { return r.SetUint32ValueHKLM("k", "n", 7); }},
      {"SetUint32ValuesHKLM", [&] { return r.SetUint32ValuesHKLM("k", {{"a", 1}}); }},
  };
  for (const Failing& f : failing) {
    base::Status st = f.call();
    ASSERT_FALSE(st) << f.name;
    EXPECT_EQ(st.error().Text(), "Windows Registry functions not supported on Darwin") << f.name;
    EXPECT_EQ(st.error().Text().size(), 50u) << f.name;
  }
}

}  // namespace platform_registry_registry_test
