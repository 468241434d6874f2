// Reading dbconf.yml with yaml-cpp.
#include "shared/dbconfig/dbconf.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/ioutils/ioutils.h"

namespace dbconfig {

namespace {

// A relative file name in an open string, taken against the database folder. A "file:" URI
// keeps its options; characters that end a URI path are escaped in the folder's name.
std::string UriPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      out += base::Sprintf("%%%02X", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string UriUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string DbconfPath(std::string_view folder) { return base::path::Join(folder, "dbconf.yml"); }

base::Result<std::string> ReadOpenString(std::string_view folder, std::string_view env) {
  std::string path = DbconfPath(folder);
  // A missing file is "not found": yaml-cpp calls every file it cannot open a "bad file", which
  // reads as damage.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return base::Fail(base::Error::WithPayload("not found", DbconfFailure::kUnreadable));
  }
  auto text = ioutils::Default().ReadFile(path);
  if (!text) return base::Fail(base::Error::WithPayload(text.error().Text(), DbconfFailure::kUnreadable));
  YAML::Node doc;
  try {
    doc = YAML::Load(*text);
  } catch (const std::exception& e) {
    return base::Fail(base::Error::WithPayload(std::string(e.what()), DbconfFailure::kUnreadable));
  }
  // The key "<env>.open" is followed element by element through the document.
  std::string key = base::Sprintf("%s.open", env);
  YAML::Node node = doc;
  size_t start = 0;
  bool found = true;
  while (found) {
    size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node.IsMap() || !node[part]) {
      found = false;
      break;
    }
    node = node[part];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!found || !node.IsScalar()) {
    return base::Fail(base::Error::WithPayload(base::Sprintf("%s has no entry %q", path, key), DbconfFailure::kNoOpen));
  }
  return node.as<std::string>();
}

base::Result<std::string> ReadOpenStringLogged(std::string_view folder, std::string_view env) {
  auto raw = ReadOpenString(folder, env);
  if (raw) return raw;
  const auto* kind = raw.error().As<DbconfFailure>();
  if (kind && *kind == DbconfFailure::kNoOpen) {
    base::LogError("Error getting db open: %v", raw.error());
  } else {
    base::LogError("yaml.ReadFile(%s): %v", DbconfPath(folder), raw.error());
  }
  return raw;
}

OpenString ResolveOpenString(std::string_view raw, std::string_view databasePath, bool expandEnv) {
  std::string expanded = expandEnv ? base::strings::ExpandEnv(raw) : std::string(raw);
  bool uri = std::string_view(expanded).starts_with("file:");
  std::string_view rest = expanded;
  if (uri) rest.remove_prefix(5);
  size_t q = rest.find('?');
  std::string name(rest.substr(0, q));
  std::string options = q == std::string_view::npos ? std::string() : std::string(rest.substr(q));
  if (uri) {
    // "file://host/path" and "file:///path" carry an authority; only the local one is used.
    std::string_view n = name;
    if (n.starts_with("//")) {
      size_t slash = n.find('/', 2);
      n = slash == std::string_view::npos ? std::string_view() : n.substr(slash);
    }
    std::string path = UriUnescape(n);
    if (path.empty() || path == ":memory:") return {expanded, path};
    if (!base::path::IsAbs(path)) path = base::path::Join(databasePath, path);
    return {"file:" + UriPath(path) + options, path};
  }
  if (name.empty() || name == ":memory:") return {expanded, name};
  std::string path = base::path::IsAbs(name) ? name : base::path::Join(databasePath, name);
  return {path + options, path};
}

}  // namespace dbconfig
