// Locating the bundle and reading its string table.
#include "tova/scripts/macos/OrvaneLauncher/bundle.h"

#include <unistd.h>

#include <climits>

#include "lib/base/file.h"
#include "lib/base/path.h"

namespace tova::scripts::macos::launcher {
namespace {

void SkipBlanksAndComments(std::string_view text, std::size_t& at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (text.substr(at, 2) == "//") {
      // A line comment ends after its newline; an unclosed comment of either kind swallows the
      // rest of the text.
      const auto end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(at, 2) == "/*") {
      const auto end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return;
    }
  }
}

// A quoted text at `at`; false (and `at` past the bad part) when there is none.
bool ReadQuoted(std::string_view text, std::size_t& at, std::string& out) {
  // With no opening quote `at` stays put, while an unclosed text takes it to the end.
  if (at >= text.size() || text[at] != '"') return false;
  out.clear();
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return true;
    }
    // The escaped character is taken here, so \" adds a quote without ending the text. Apart from
    // n and t, a character after a backslash stands for itself.
    if (c == '\\' && at + 1 < text.size()) {
      c = text[++at];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
    }
    out.push_back(c);
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> ParseStringsTable(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    SkipBlanksAndComments(text, at);
    std::string key, value;
    bool ok = ReadQuoted(text, at, key);
    if (ok) {
      SkipBlanksAndComments(text, at);
      ok = at < text.size() && text[at] == '=';
      if (ok) {
        ++at;
        SkipBlanksAndComments(text, at);
        ok = ReadQuoted(text, at, value);
      }
    }
    if (ok) {
      SkipBlanksAndComments(text, at);
      // The semicolon is optional, and several entries may share a line. For a repeated key the
      // last value wins.
      if (at < text.size() && text[at] == ';') ++at;
      out[key] = value;
      continue;
    }
    // Skip the rest of a line that does not read.
    const auto end = text.find('\n', at);
    // Resumes after the next newline from where reading stopped. This moves forward even when
    // nothing was read, so the loop ends.
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return out;
}

Bundle Bundle::ForExecutable(std::string_view executable) {
  Bundle b;
  // /a/X.app/Contents/MacOS/X becomes /a/X.app/Contents/MacOS, then /a/X.app/Contents, then
  // /a/X.app.
  b.path_ = base::path::Dir(base::path::Dir(base::path::Dir(std::string(executable))));
  // Needs path_ to be set already. An unreadable table is no error: lookups then return their
  // keys.
  if (auto text = base::ReadFile(b.pathForResource("Localizable", "strings"))) b.strings_ = ParseStringsTable(*text);
  return b;
}

base::Result<Bundle> Bundle::Main() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::Fail("cannot read /proc/self/exe");
  // readlink writes no terminating NUL, so the length comes from its result.
  return ForExecutable(std::string_view(buf, static_cast<std::size_t>(n)));
}

std::string Bundle::pathForResource(std::string_view name, std::string_view type) const {
  return path_ + "/Contents/Resources/" + std::string(name) + "." + std::string(type);
}

std::string Bundle::localizedStringForKey(const std::string& key) const {
  auto it = strings_.find(key);
  return it == strings_.end() ? key : it->second;
}

}  // namespace tova::scripts::macos::launcher
