// The evdev system on this machine: a manager opens whatever input devices there are (none is
// fine), and with /dev/uinput writable a virtual keyboard's keys arrive as boot reports and
// values on the loop's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/hid_manager/systems.h"

namespace platform::hid_manager {
namespace evdev_system_test {

struct Got {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> reports;
  std::vector<std::pair<uint32_t, int64_t>> values;
  uint32_t productId = 0;
};

void OnReport(void* ctx, int, const Device* d, ReportType, uint32_t, const uint8_t* r, size_t n) {
  auto* g = static_cast<Got*>(ctx);
  std::lock_guard lock(g->m);
  g->productId = d->GetIntProperty(kProductID);
  g->reports.emplace_back(r, r + n);
  g->cv.notify_all();
}

void OnValue(void* ctx, int, const Value& v) {
  auto* g = static_cast<Got*>(ctx);
  std::lock_guard lock(g->m);
  g->values.emplace_back(v.element.usage, v.integerValue);
}

TEST(EvdevSystem, OpensAndRunsWithWhateverDevicesThereAre) {
  auto manager = NewEvdevSystem()->CreateManager();
  ASSERT_TRUE(manager);
  (*manager)->SetDeviceMatchingMultiple({{1, 6}, {1, 2}});
  ASSERT_TRUE((*manager)->Open());
  auto loop = *RunLoop::Create();
  std::thread t([&] {
    (*manager)->ScheduleWithRunLoop(loop);
    loop->Run();
    (*manager)->Close();
  });
  loop->Stop();
  t.join();
}

TEST(EvdevSystem, AVirtualKeyboardSendsBootReports) {
  if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
  libevdev* proto = libevdev_new();
  libevdev_set_name(proto, "kelvara test keyboard");
  libevdev_set_id_bustype(proto, BUS_USB);
  libevdev_set_id_vendor(proto, 0x4B56);
  libevdev_set_id_product(proto, 0x7E57);
  libevdev_enable_event_type(proto, EV_KEY);
  for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(proto, EV_KEY, code, nullptr);
  libevdev_uinput* uinput = nullptr;
  ASSERT_EQ(libevdev_uinput_create_from_device(proto, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput), 0);
  // udev may take a moment to give the new node its permissions.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Got got;
  auto manager = NewEvdevSystem()->CreateManager();
  ASSERT_TRUE(manager);
  (*manager)->SetDeviceMatchingMultiple({{1, 6}});
  (*manager)->RegisterInputReportCallback(&OnReport, &got);
  (*manager)->RegisterInputValueCallback(&OnValue, &got);
  ASSERT_TRUE((*manager)->Open());
  auto loop = *RunLoop::Create();
  std::thread t([&] {
    (*manager)->ScheduleWithRunLoop(loop);
    loop->Run();
    (*manager)->Close();
  });
  std::promise<void> scheduled;
  loop->Perform([&] { scheduled.set_value(); });
  scheduled.get_future().wait();

  libevdev_uinput_write_event(uinput, EV_KEY, KEY_LEFTCTRL, 1);
  libevdev_uinput_write_event(uinput, EV_KEY, KEY_A, 1);
  libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0);
  libevdev_uinput_write_event(uinput, EV_KEY, KEY_A, 0);
  libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0);
  {
    std::unique_lock lock(got.m);
    got.cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.reports.size() >= 2; });
    ASSERT_GE(got.reports.size(), 2u);
    EXPECT_EQ(got.reports[0], (std::vector<uint8_t>{0x01, 0, 0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got.reports[1], (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got.productId, 0x7E57u);
    EXPECT_EQ(got.values, (std::vector<std::pair<uint32_t, int64_t>>{{0xE0, 1}, {0x04, 1}, {0x04, 0}}));
  }
  loop->Stop();
  t.join();
  libevdev_uinput_destroy(uinput);
  libevdev_free(proto);
}

}  // namespace evdev_system_test
}  // namespace platform::hid_manager
