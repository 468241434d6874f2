// The raw test client under signals: a handler installed without SA_RESTART (as the fuzzer's
// timers are) interrupts its reads and writes, which go on.
#include "lib/web/tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace web {
namespace raw_client_test {

void Ignore(int) {}

TEST(RawClient, ReadsAndWritesGoOnWhenASignalInterruptsThem) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // no SA_RESTART: blocked calls end with EINTR
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  auto conn = testing::RawConn::Connect(ntohs(addr.sin_port));
  ASSERT_TRUE(conn) << conn.error().Text();
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  // Signals at the test's thread while it reads what comes late, and writes more than the
  // socket holds to a peer that reads slowly.
  const pthread_t self = ::pthread_self();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(self, SIGUSR1);
      ++sent;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const std::string big(8 << 20, 'x');
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)::write(peer, "hello", 5);
    std::string got;
    char buf[65536];
    while (got.size() < big.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    (void)::write(peer, got.size() == big.size() ? "all" : "short", got.size() == big.size() ? 3 : 5);
  });
  auto hello = (*conn)->ReadExact(5);
  auto wrote = (*conn)->WriteAll(big);
  auto all = (*conn)->ReadExact(3);
  done = true;
  signaller.join();
  conn->reset();  // a client that failed leaves the server's read at the end
  server.join();
  ::close(peer);
  ::close(listener);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_GT(sent.load(), 50);
  ASSERT_TRUE(hello) << hello.error().Text();
  EXPECT_EQ(*hello, "hello");
  EXPECT_TRUE(wrote) << wrote.error().Text();
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(*all, "all");
}

}  // namespace raw_client_test
}  // namespace web
