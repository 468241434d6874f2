// The clipboard the `text_macro` command puts its text on: one operation over the platform's
// pasteboard layer (platform/pasteboard), chosen once at start-up.
//
// The text is the user's secret: it is never logged, nor put into a child's arguments.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "platform/pasteboard/pasteboard.h"

namespace core::utils {

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // Replaces the clipboard's text with `text` up to its first NUL.
  [[nodiscard]] virtual base::Status SetClipboardText(const std::string& text) = 0;
};

class darwinClipboardModel final : public IClipboard {
 public:
  explicit darwinClipboardModel(std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard)
      : pasteboard_(std::move(pasteboard)) {}
  // Fails with "AddTextToPasteboard failed" when the pasteboard refuses the text.
  base::Status SetClipboardText(const std::string& text) override;

 private:
  std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard_;
};

// The process-wide clipboard: the back end for this session's display, picked on first use.
std::shared_ptr<IClipboard> Clipboard();

}  // namespace core::utils
