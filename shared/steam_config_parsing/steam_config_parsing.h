// Steam's key-value files and lookups by key path.
//
// Both readers give the same tree: a table from string keys to values that are strings, numbers
// or nested tables. The text form ("libraryfolders.vdf", "appmanifest_*.acf") gives only strings
// and tables, its keys lower-cased and its values as written; the binary form ("appinfo.vdf")
// gives every kind, its keys as stored.
//
// Lookups lower-case every key of a key path before looking it up (HasKey excepted), so paths can
// be written in any case against text-form trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "shared/ioutils/ioutils.h"

namespace steam_config_parsing {

struct KeyValue;
using Table = std::map<std::string, KeyValue>;

// Bounds on what the stores' files may make the scanners hold: a file longer than
// kMaxFileBytes is refused unread (the largest app cache seen is a few MiB), and a name taken
// from one (an app's name, id or install folder) longer than kMaxNameBytes is refused.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxNameBytes = 1024;

// One value of a tree.
struct KeyValue {
  std::variant<Table, std::string, int32_t, float, uint64_t, int64_t> v;
};

// The end-of-data errors of the readers: no byte of a field left, or the data ended inside one.
const base::Error& ErrEOF();
const base::Error& ErrUnexpectedEOF();

// The binary app information cache, read once; entries are parsed only when asked for.
class SteamAppInfoParser {
 public:
  virtual ~SteamAppInfoParser() = default;
  // The entry's table; fails with "no app found with ID %d" for an unknown app.
  virtual base::Result<Table> GetAppData(uint32_t appId) const = 0;
};

class appInfoParserFactoryService {
 public:
  virtual ~appInfoParserFactoryService() = default;
  virtual base::Result<std::shared_ptr<const SteamAppInfoParser>> NewAppInfoParser(std::string bytes) const = 0;
};

// The factory of the binary reader below.
class factory final : public appInfoParserFactoryService {
 public:
  base::Result<std::shared_ptr<const SteamAppInfoParser>> NewAppInfoParser(std::string bytes) const override;
};

// The binary reader: indexes the entries of `bytes` (an "appinfo.vdf") by app id.
base::Result<std::shared_ptr<const SteamAppInfoParser>> newAppInfoParser(std::string bytes);

// Nested tables of the binary form deeper than this are refused.
inline constexpr int kMaxTableDepth = 64;

// The root table of a text-form file read through `fs`.
base::Result<Table> NewAppMetadataValueMap(ioutils::IUtils& fs, std::string_view path);
base::Result<Table> NewAppMetadataValueMapFromFileSystem(std::string_view path);
// The root table of text-form `text` (what NewAppMetadataValueMap reads from the file).
base::Result<Table> ParseAppMetadata(std::string_view text);

using KeyPath = std::vector<std::string>;

// The final value of `path` (at least one key) as text.
base::Result<std::string> Value(const Table& table, const KeyPath& path);
// The table at `path` (at least one key).
base::Result<const Table*> IntermediateValue(const Table& table, const KeyPath& path);
// Visits the sub-tables of the table at `path` in byte order of their keys; a visit returns
// whether to stop.
using SubkeyVisit = std::function<base::Result<bool>(const std::string& key, const Table& sub)>;
base::Status DoEachSubkey(const Table& table, const KeyPath& path, const SubkeyVisit& visit);
// Whether the table's top level holds `key`, compared as given.
bool HasKey(const Table& table, std::string_view key);

}  // namespace steam_config_parsing
