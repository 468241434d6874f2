// Which of the supported locales a system language code stands for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tova::localization {

inline constexpr std::string_view kSystemDefault = "system_default";
inline constexpr std::string_view kEnglish = "en_US";

// "zh-Hant-TW" -> "zh_hant", "pt-BR" -> "pt_br", "de-CH" -> "de"; anything unknown -> "en_US".
std::string TranslateLanguageToLocale(std::string_view code);

// The system's preferred language code, "en_US" when there is none. `current` is the
// platform's reader (platform/language by default).
std::string GetSystemLanguageCode(const std::function<std::optional<std::string>()>& current = {});

}  // namespace tova::localization
