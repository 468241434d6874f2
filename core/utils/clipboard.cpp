// The clipboard over the platform's pasteboard layer.
#include "core/utils/clipboard.h"

namespace core::utils {

base::Status darwinClipboardModel::SetClipboardText(const std::string& text) {
  // c_str() ends the text at its first NUL, as the pasteboard takes it.
  if (pasteboard_ == nullptr || pasteboard_->AddTextToPasteboard(text.c_str()) == 0) {
    return base::Fail("AddTextToPasteboard failed");
  }
  return {};
}

std::shared_ptr<IClipboard> Clipboard() {
  static const std::shared_ptr<IClipboard> clipboard =
      std::make_shared<darwinClipboardModel>(platform::pasteboard::FromEnvironment());
  return clipboard;
}

}  // namespace core::utils
