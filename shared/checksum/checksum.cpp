// MD5 over streams and files through the base digest.
#include "shared/checksum/checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "lib/base/file.h"
#include "lib/base/hash.h"

namespace checksum {

base::Result<std::string> ChecksumService::MD5Checksum(std::istream& in) {
  base::hash::Hasher h(base::hash::Algorithm::kMD5);
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and sets failbit along with eofbit, but its bytes still
    // belong to the digest, so gcount decides what is hashed.
    if (in.gcount() > 0) h.Write(std::string_view(buf, static_cast<size_t>(in.gcount())));
  }
  // Reaching the end also sets failbit, so only badbit counts as a read error.
  if (in.bad()) return base::Fail("read error");
  return h.HexSum();
}

base::Result<std::string> ChecksumService::MD5ChecksumFile(std::string_view path) {
  const std::string p(path);
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", p, errno));
  base::hash::Hasher h(base::hash::Algorithm::kMD5);
  char buf[65536];
  for (;;) {
    // A read interrupted by a signal (EINTR) matches no branch below and is simply retried.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      h.Write(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // close may overwrite errno, so it is saved first.
      const int err = errno;
      close(fd);
      return base::Fail(base::PathError("read", p, err));
    }
  }
  close(fd);
  return h.HexSum();
}

base::Status ChecksumService::CheckMD5(std::string_view path, std::string_view expected) {
  auto sum = MD5ChecksumFile(path);
  if (!sum) return base::Fail(sum.error());
  const std::string& got = *sum;
  // Unequal lengths settle the result here, which also keeps expected[i] in range in the loop.
  bool equal = got.size() == expected.size();
  for (size_t i = 0; equal && i < got.size(); ++i) {
    equal = std::tolower(static_cast<unsigned char>(got[i])) == std::tolower(static_cast<unsigned char>(expected[i]));
  }
  if (!equal) return base::Fail("Checksums do not match");
  return {};
}

}  // namespace checksum
