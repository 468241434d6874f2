// The status item and its menu as the launcher keeps them (items, titles, the template image);
// the desktop's tray draws them through platform/status_item (AppDelegate::drawMenu).
// Selecting an item is the launcher's own call (AppDelegate::menuItemSelected); the signals
// SIGTERM and SIGINT also stand for the quit item.
#pragma once

#include <string>
#include <vector>

namespace tova::scripts::macos::launcher {

struct MenuItem {
  int tag = 0;
  std::string title;
  bool enabled = true;
};

struct StatusMenu {
  bool autoenablesItems = true;
  // The main interface file's menu: the client item (tag 1) and the quit item (tag -1).
  std::vector<MenuItem> items{{1, {}, true}, {-1, {}, true}};
  MenuItem* itemWithTag(int tag) {
    for (auto& item : items) {
      if (item.tag == tag) return &item;
    }
    return nullptr;
  }
};

struct StatusImage {
  std::string path;
  bool loaded = false;
  bool isTemplate = false;
};

struct StatusItem {
  bool squareLength = false;
  StatusImage* image = nullptr;
  StatusMenu* menu = nullptr;
  bool highlightMode = false;
};

}  // namespace tova::scripts::macos::launcher
