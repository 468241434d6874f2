/*
 * Reduces a socket's next frame to one comparable string, and polls a client count that other
 * threads change.
 */
#include "shared/event_distribution/testing/relay_host.h"

#include <thread>

namespace event_distribution::testing {

std::string Next(web::testing::RawWebSocket& ws) {
  auto f = ws.ReadDataOrClose();
  if (!f) return "<" + f.error().Text() + ">";
  if (f->opcode == 8) return "<close " + std::to_string(web::testing::CloseCode(*f)) + ">";
  return f->payload;
}

void WaitForClients(const std::function<size_t()>& count, size_t n) {
  for (int i = 0; i < 2000 && count() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A failure here returns only from this helper; the calling test runs on.
  ASSERT_EQ(count(), n);
}

}  // namespace event_distribution::testing
