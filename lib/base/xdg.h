// The user's base folders by the XDG base-directory rules: each variable counts only when it
// holds an absolute path (a relative one is ignored, as the rules say), else the folder under
// $HOME that the rules name. Nothing is created here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace base::xdg {

// An environment look-up: the empty text for an unset variable. The process environment when
// none is given.
using Getenv = std::function<std::string(std::string_view)>;

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is an absolute path.
std::string DataHome(const Getenv& getenv = {});
// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is an absolute path.
std::string ConfigHome(const Getenv& getenv = {});
// $XDG_CACHE_HOME, else $HOME/.cache; empty when neither is an absolute path.
std::string CacheHome(const Getenv& getenv = {});

}  // namespace base::xdg
