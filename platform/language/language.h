// The user's preferred language from the environment: the first entry of LANGUAGE, else
// LC_ALL, LC_MESSAGES or LANG, with encoding and modifier cut and "_" written as "-"
// ("pt_BR.UTF-8" gives "pt-BR"). "C", "POSIX" or nothing set give nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::language {

// `getenv` gives the empty text for an unset variable; the process environment by default.
std::optional<std::string> GetCurrentLanguage(const std::function<std::string(const char*)>& getenv = {});

}  // namespace platform::language
