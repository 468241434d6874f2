#include "platform/language/language.h"

#include <cstdlib>

namespace platform::language {

std::optional<std::string> GetCurrentLanguage(const std::function<std::string(const char*)>& getenv) {
  auto env = getenv ? getenv : [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  std::string code = env("LANGUAGE");
  code = code.substr(0, code.find(':'));
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!code.empty()) break;
    code = env(name);
  }
  code = code.substr(0, code.find_first_of(".@"));
  if (code.empty() || code == "C" || code == "POSIX") return std::nullopt;
  for (char& c : code)
    if (c == '_') c = '-';
  return code;
}

}  // namespace platform::language
