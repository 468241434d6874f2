// The test name server's wire handling: one question in, the TXT answers out.
#include "shared/dynamic_config/testing/dns_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dynamic_config::testing {

base::Result<std::unique_ptr<DnsFake>> DnsFake::Start() {
  std::unique_ptr<DnsFake> fake(new DnsFake());
  fake->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fake->fd_ < 0) return base::Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fake->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Fail(std::string("bind: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fake->fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  fake->port_ = ntohs(addr.sin_port);
  fake->task_ = base::StartTask("dns fake", [raw = fake.get()](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{raw->fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) raw->Serve();
    }
  });
  return fake;
}

DnsFake::~DnsFake() { Stop(); }

void DnsFake::Stop() {
  task_.RequestStop();
  task_.Join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DnsFake::SetRecords(std::vector<Record> records) {
  std::lock_guard lock(mu_);
  records_ = std::move(records);
}

std::vector<std::string> DnsFake::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

void DnsFake::Serve() {
  unsigned char q[512];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n < 12) return;
  // The question's name, label by label.
  size_t pos = 12;
  std::string name;
  while (pos < static_cast<size_t>(n) && q[pos] != 0) {
    const size_t len = q[pos];
    if (pos + 1 + len > static_cast<size_t>(n)) return;
    name.append(reinterpret_cast<const char*>(q + pos + 1), len).push_back('.');
    pos += 1 + len;
  }
  const size_t questionEnd = pos + 5;  // the zero label, type and class
  if (questionEnd > static_cast<size_t>(n)) return;
  std::vector<Record> records;
  {
    std::lock_guard lock(mu_);
    asked_.push_back(name);
    records = records_;
  }
  std::string out(reinterpret_cast<const char*>(q), questionEnd);
  out[2] = static_cast<char>(0x81);  // a response, recursion desired
  out[3] = static_cast<char>(records.empty() ? 0x83 : 0x80);  // recursion available; NXDOMAIN when empty
  out[4] = 0;
  out[5] = 1;
  out[6] = 0;
  out[7] = static_cast<char>(records.size());
  out[8] = out[9] = out[10] = out[11] = 0;
  for (const auto& record : records) {
    std::string rdata;
    for (const auto& s : record) {
      rdata.push_back(static_cast<char>(s.size()));
      rdata += s;
    }
    const unsigned char rr[] = {0xC0, 0x0C, 0, 16, 0, 1, 0, 0, 0, 60,
                                static_cast<unsigned char>(rdata.size() >> 8),
                                static_cast<unsigned char>(rdata.size() & 0xFF)};
    out.append(reinterpret_cast<const char*>(rr), sizeof rr);
    out += rdata;
  }
  ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
}

}  // namespace dynamic_config::testing
