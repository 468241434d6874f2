// A status item: the program's icon in the desktop's tray, with a menu, a tool tip and the
// user's clicks.
//
// What the system gives: a StatusNotifierItem host (the tray of the desktop's panel) behind
// org.kde.StatusNotifierWatcher on the session bus, which draws items that register with it and
// their com.canonical.dbusmenu menus.
//
// Back ends:
//   - StatusNotifierItem (NewSniStatusItem): the item owns "org.kde.StatusNotifierItem-<pid>-1",
//     serves /StatusNotifierItem (ItemIsMenu true; the icon as IconName, with IconThemePath for
//     a theme folder outside the desktop's, and as IconPixmap at every size given, for trays
//     that draw pixels; ToolTip; Activate is the program's "open" request) and its menu at /MenuBar (dbusmenu Version 3), and registers
//     with the watcher at the start and again whenever the watcher's owner changes. No watcher:
//     one INFO line, and registration once one appears. No bus: nothing is drawn (the one who
//     opened the bus says so). A bus that comes back (platform/dbus) is served the item, its menu
//     and its name again, and the item registers with the watcher found there.
//     Menu rows become dbusmenu items: the label with "_" doubled (dbusmenu reads "_" as a
//     mnemonic), `checked` as toggle-type "checkmark" with toggle-state 1, `enabled` false as
//     enabled false, children as children-display "submenu", `iconName` as icon-name. Every
//     SetMenu gives every row a fresh id and sends LayoutUpdated with a new revision, so a click
//     on a row of an older menu (a stale id) is dropped, as is one on a row that does not
//     report clicks, is disabled or holds a submenu.
//   - Simulated (SimStatusItem): keeps the menu and the tool tip; tests click rows by their path.
//
// Threads: a status item belongs to one thread (the program's run loop), which calls every
// member and receives the handlers' calls from Dispatch. Fd is readable whenever Dispatch has
// work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::dbus {
class Bus;
}

namespace platform::status_item {

struct MenuRow {
  std::string label{};  // shown as it stands
  bool separator = false;
  bool enabled = true;         // false: shown greyed, clicks dropped
  bool checked = false;        // a check mark
  bool reportsClick = true;    // false: a click does nothing
  std::string iconName{};      // a theme icon, "" none
  std::vector<MenuRow> children{};  // a submenu when not empty
  // What a click reports, as the program set it: its own tag, or an owner's key and the row's
  // id in that owner's menu.
  int tag = 0;
  std::string key{};
  std::string uuid{};
};

struct Handlers {
  std::function<void()> activate{};                // the icon itself was clicked
  std::function<void(const MenuRow& row)> clicked{};  // a menu row was clicked (children not kept)
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void SetHandlers(Handlers handlers) = 0;
  // Replaces the whole menu.
  virtual void SetMenu(std::vector<MenuRow> rows) = 0;
  virtual void SetToolTip(const std::string& text) = 0;
  // The run loop's side: readable when Dispatch has work to do; -1 when it never has.
  virtual int Fd() const = 0;
  virtual void Dispatch() = 0;
};

struct SniOptions {
  std::shared_ptr<::platform::dbus::Bus> bus{};  // the session bus; null: there is none
  std::string id = "OrvaneLauncher";           // the item's Id
  std::string title{};                         // its Title
  std::string iconName{};                      // a theme icon, "" none
  std::string iconThemePath{};                 // a folder of icon themes holding it, "" none
  std::vector<std::string> iconPaths{};        // PNG files, one per size; unreadable ones are left out
  // Where the INFO lines go; empty: the process's log.
  std::function<void(const std::string&)> info{};
};

std::unique_ptr<StatusItem> NewSniStatusItem(SniOptions options);

// The PNG renderings of `iconName` in the hicolor theme of the icon-theme folder `themePath`
// (hicolor/<N>x<N>/apps/<iconName>.png), smallest first: the pixmaps of an item whose icon a
// theme folder holds.
std::vector<std::string> HicolorPixmapPaths(const std::string& themePath, const std::string& iconName);

class SimStatusItem final : public StatusItem {
 public:
  void SetHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }
  void SetMenu(std::vector<MenuRow> rows) override;
  void SetToolTip(const std::string& text) override { toolTip_ = text; }
  int Fd() const override { return -1; }
  void Dispatch() override {}

  const std::vector<MenuRow>& Menu() const { return menu_; }
  const std::string& ToolTip() const { return toolTip_; }
  int MenuUpdates() const { return updates_; }
  // The user's side: clicks the row at `path` (indexes from the top, into submenus) as the
  // desktop would: false when there is none, or it is a separator, disabled or reports no
  // clicks or holds a submenu.
  bool Click(const std::vector<size_t>& path);
  void Activate();

 private:
  Handlers handlers_;
  std::vector<MenuRow> menu_;
  std::string toolTip_;
  int updates_ = 0;
};

}  // namespace platform::status_item
