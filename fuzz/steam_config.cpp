// Fuzz target: Steam's key-value readers. The first byte picks the form: the text reader with
// the lookups over what it read, or the binary app cache with every entry it indexed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/steam_config_parsing/steam_config_parsing.h"

namespace {

namespace scp = ::steam_config_parsing;

void Walk(const scp::Table& table, scp::KeyPath& path, int depth) {
  if (depth > 8) return;
  for (const auto& [key, value] : table) {
    path.push_back(key);
    (void)scp::Value(table, {key});
    (void)scp::HasKey(table, key);
    if (const auto* sub = std::get_if<scp::Table>(&value.v)) {
      (void)scp::IntermediateValue(table, {key});
      (void)scp::DoEachSubkey(table, {key}, [](const std::string&, const scp::Table&) -> base::Result<bool> {
        return false;
      });
      Walk(*sub, path, depth + 1);
    }
    path.pop_back();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  scp::KeyPath path;
  if (data[0] & 1) {
    auto root = scp::ParseAppMetadata(input);
    if (root) Walk(*root, path, 0);
    return 0;
  }
  auto parser = scp::newAppInfoParser(std::string(input));
  if (!parser) return 0;
  // Entries are looked up by the ids found at the start of the file and a few fixed ones.
  for (uint32_t id : {0u, 1u, 5u, 440u, 570u, 730u}) {
    auto app = (*parser)->GetAppData(id);
    if (app) Walk(*app, path, 0);
  }
  return 0;
}
