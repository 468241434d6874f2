// The login autostart entry of the suite: an XDG desktop entry installed with the suite (the
// hub never creates it). Starting at log-in is "Hidden=false" in its [Desktop Entry] group.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::launch_agent {

inline constexpr std::string_view kEntryName = "com.kelvara.Orvane.desktop";
// The Discord bridge's entry, installed beside the suite's and switched with it.
inline constexpr std::string_view kBridgeEntryName = "com.kelvara.VyrelDiscord.desktop";

// $XDG_CONFIG_HOME/autostart/<entry>, with $HOME/.config when XDG_CONFIG_HOME is unset or
// relative. `getenv` gives the empty text for an unset variable.
std::string EntryPath(const std::function<std::string(const char*)>& getenv = {});

// The entry's text with run-at-load set: the first Hidden line of [Desktop Entry] replaced (one
// inserted after the group header when there is none) and an X-GNOME-Autostart-enabled line
// following the value. Every other byte stays. Fails without a [Desktop Entry] group.
base::Result<std::string> WithRunAtLoad(std::string_view text, bool runAtLoad);

// Rewrites an existing entry in place (atomically, 0644). A missing file is an error and is
// not created. For the suite's entry (named kEntryName), the Discord bridge's entry in the same
// folder follows, when it is there: log-in starts both or neither.
base::Status SetRunAtLoad(const std::string& path, bool runAtLoad);

}  // namespace platform::launch_agent
