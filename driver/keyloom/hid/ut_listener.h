// The HID input listener: watches mice while mouse triggers exist and keyboards while keyboard
// triggers or shortcuts exist, through one HID manager scheduled on a thread of its own, and
// turns each input report into button and key changes for the tables.
//
// Threading: startListening, stopListening and OnRegistrationChange run on the command thread
// (the tables call them); the listener thread runs the manager's run loop, and with it
// hidDeviceInputCallback, the tables' Launch calls and the hub's callbacks. The previous reports
// are touched only on the listener thread. Changes of the device matching, and dropping the
// manager, are serialised by _registrationMutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/keyloom/share/src/ut_listener_base.h"
#include "platform/hid_manager/hid_manager.h"

namespace driver::keyloom {

// The boot-protocol keyboard report.
struct keyboard_report_t {
  uint8_t modifiers;  // bit 0 left Control ... bit 7 right GUI
  uint8_t reserved;
  uint8_t keys[6];    // key usages, 0 for none
};
static_assert(sizeof(keyboard_report_t) == 8);

// The usage of the modifier key at a bit position of the modifier byte (0xE0-0xE7).
constexpr uint16_t modifierCodeFromMaskPosition(int position) { return static_cast<uint16_t>(0xE0 + position); }

class UTListener : public UTListenerBase {
 public:
  explicit UTListener(std::shared_ptr<platform::hid_manager::System> system);
  ~UTListener() override;

  // The process-wide listener: made by the library's Initialize, deleted by Release.
  static UTListener* _pInstance;
  static void Release();

  // The matching the current counts ask for.
  std::vector<platform::hid_manager::Matching> gatherInputDevices() const;

  // The HID manager's input-report callback; context is the listener.
  static void hidDeviceInputCallback(void* context, int result, const platform::hid_manager::Device* device,
                                     platform::hid_manager::ReportType type, uint32_t reportId,
                                     const uint8_t* report, size_t length);

 protected:
  int startListening() override;
  int stopListening() override;
  void OnRegistrationChange() override;

 private:
  void registerInputDevices();
  void runLoop();
  void DropManager();

  std::shared_ptr<platform::hid_manager::System> system_;
  std::unique_ptr<platform::hid_manager::Manager> manager_;  // guarded by _registrationMutex
  // Made before the thread starts, so that a stop reaches a thread that has not entered it yet.
  std::shared_ptr<platform::hid_manager::RunLoop> runLoop_;  // command thread only
  std::thread thread_;
  uint32_t cachedMouseCount_ = 0, cachedKeyboardCount_ = 0, cachedShortcutCount_ = 0;
  // Shared by all devices of a class: one keyboard's report is compared with the last report of
  // whichever keyboard reported last.
  std::array<uint8_t, 6> _lastMouseReport{};
  keyboard_report_t _lastKbdReport{};

  static std::mutex _registrationMutex;
};

}  // namespace driver::keyloom
