// Reading dbconf.yml with yaml-cpp.
#include "shared/dbconfig/dbconf.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "shared/ioutils/ioutils.h"

namespace dbconfig {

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

}  // namespace dbconfig
