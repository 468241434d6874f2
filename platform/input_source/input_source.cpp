// Input-source identifiers for XKB layouts, and the simulated sources.
#include "platform/input_source/input_source.h"

#include <array>
#include <utility>

namespace platform::input_source {
namespace {

// XKB layout name, identifier after "org.xkb.": the names the core's region mapper knows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kKnown{{
    {"us", "keylayout.US"},
    {"gb", "keylayout.British"},
    {"ch", "keylayout.SwissGerman"},
    {"de", "keylayout.German"},
    {"it", "keylayout.Italian"},
    {"be", "keylayout.Belgian"},
    {"fr", "keylayout.French"},
    {"es", "keylayout.Spanish"},
    {"dk", "keylayout.Danish"},
    {"no", "keylayout.Norwegian"},
    {"se", "keylayout.Swedish"},
    {"pt", "keylayout.Portuguese"},
    {"br", "keylayout.Brazilian"},
    {"ru", "keylayout.Russian"},
    {"kr", "inputmethod.Korean"},
    {"jp", "inputmethod.Kotoeri.Japanese"},
    {"tw", "inputmethod.TCIM"},
    {"cn", "keylayout.SCIM"},
}};

}  // namespace

std::string IdentifierForLayout(std::string_view xkbLayout) {
  for (const auto& [layout, id] : kKnown) {
    if (layout == xkbLayout) return "org.xkb." + std::string(id);
  }
  return "org.xkb.keylayout." + std::string(xkbLayout);
}

std::string LayoutOfGroup(std::string_view layouts, int group) {
  std::string_view first;
  int at = 0;
  while (true) {
    const auto comma = layouts.find(',');
    const std::string_view one = layouts.substr(0, comma);
    if (at == 0) first = one;
    if (at == group) return std::string(one);
    if (comma == std::string_view::npos) break;
    layouts.remove_prefix(comma + 1);
    ++at;
  }
  return std::string(first);
}

base::Status SimInputSources::Observe(std::function<void()> onChange) {
  if (noDisplay) return base::Fail("no X display");
  onChange_ = std::move(onChange);
  return {};
}

base::Result<std::string> SimInputSources::CurrentKeyboardInputSourceID() {
  if (current_.empty()) return base::Fail("no keyboard input source");
  return current_;
}

void SimInputSources::Select(std::string identifier) {
  current_ = std::move(identifier);
  if (onChange_) onChange_();
}

}  // namespace platform::input_source
