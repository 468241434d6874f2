// AES-256-GCM sealing and the key file.
#include "shared/sealing/sealing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "lib/base/encoding.h"
#include "lib/base/format.h"
#include "lib/base/private_file.h"

namespace sealing {
namespace {

// GCM's default nonce length in OpenSSL, which Seal and Unseal rely on: neither sets a length on
// the context. Both sizes are part of the stored form, so changing one makes values already sealed
// unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string Errno(std::string_view op, const std::string& path, int err) {
  return base::Sprintf("%s %s: %s", op, path, std::string(strerror(err)));
}

// Reads the whole key file; fails unless it is a regular file of exactly kKeySize bytes.
base::Result<std::string> ReadKey(const std::string& path) {
  // The errno travels as the error's payload, which lets OpenKeyFile tell a missing file from
  // other failures; a symbolic link fails here with ELOOP.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Error::WithPayload(Errno("open", path, errno), errno));
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closer{fd};
  struct stat st{};
  if (fstat(fd, &st) != 0) return base::Fail(Errno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Sprintf("%s is not a regular file", path));
  // Only the user may read the key.
  if (auto narrowed = base::KeepPrivate(fd, path); !narrowed) return base::Fail(narrowed.error());
  // One byte of room beyond the key shows a file that is too long: 33 bytes or more end the loop
  // with got at 33, a 9-byte file ends it at 9, and both fail the check for 32.
  std::string key(kKeySize + 1, '\0');
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(Errno("read", path, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kKeySize) {
    return base::Fail(base::Error::WithCause(base::Sprintf("%s does not hold a key of %d bytes", path, kKeySize), ErrDamagedKey()));
  }
  key.resize(kKeySize);
  return key;
}

base::Status MakeKey(const std::string& path) {
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
    return base::Fail("no random bytes for a new key");
  std::string tmpl = path + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return base::Fail(Errno("create", tmpl, errno));
  bool ok = fchmod(fd, 0600) == 0;
  size_t put = 0;
  while (ok && put < key.size()) {
    ssize_t n = write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) put += static_cast<size_t>(n);
  }
  // Flushed before link gives the file its final name, so that name does not stand for unwritten
  // bytes; errno is saved before close and unlink can change it.
  ok = ok && fsync(fd) == 0;
  int writeErr = errno;
  close(fd);
  if (!ok) {
    unlink(tmpl.c_str());
    return base::Fail(Errno("write", tmpl, writeErr));
  }
  // link() never replaces: a key another start made meanwhile wins and is read afterwards.
  int rc = link(tmpl.c_str(), path.c_str());
  int linkErr = errno;
  unlink(tmpl.c_str());
  if (rc != 0 && linkErr != EEXIST) return base::Fail(Errno("link", path, linkErr));
  return {};
}

}  // namespace

const base::Error& ErrDamagedKey() {
  static const base::Error e = base::Error::New("damaged key file");
  return e;
}

std::string AssociatedData(std::string_view table, std::string_view column, std::string_view owner,
                           std::string_view key) {
  // Each part with its length first.
  std::string out;
  // The parts ("ab", "c", "1") and an empty key give "2:ab;1:c;1:1;0:;", while ("a", "bc", "1")
  // gives "1:a;2:bc;1:1;0:;". Sealed values depend on this exact text, so a change of format stops
  // old ones from opening.
  for (std::string_view part : {table, column, owner, key}) out += base::Sprintf("%d:%s;", part.size(), part);
  return out;
}

base::Result<std::shared_ptr<const Sealer>> Sealer::OpenKeyFile(const std::string& keyPath) {
  auto key = ReadKey(keyPath);
  if (!key) {
    const int* err = key.error().As<int>();
    // Only a missing file leads to a new key. A damaged, unreadable or linked file is reported and
    // left alone, because a new key could not open what was sealed under the old one.
    if (!err || *err != ENOENT) return base::Fail(key.error());
    if (auto made = MakeKey(keyPath); !made) return base::Fail(made.error());
    // Read back rather than kept from MakeKey, so that two starts racing here end up with the same
    // key, the one whose link succeeded.
    key = ReadKey(keyPath);
    if (!key) return base::Fail(key.error());
  }
  return FromKey(std::move(*key));
}

base::Result<std::shared_ptr<const Sealer>> Sealer::FromKey(std::string key) {
  if (key.size() != kKeySize) return base::Fail(base::Sprintf("a sealing key has %d bytes", kKeySize));
  return std::shared_ptr<const Sealer>(new Sealer(std::move(key)));
}

base::Result<std::string> Sealer::Seal(std::string_view plain, std::string_view aad) const {
  // Nonce, ciphertext and tag share one buffer; GCM ciphertext is as long as its plaintext. The 9
  // bytes of "the-token" need 12 + 9 + 16 = 37, which is 52 characters in base64 and 59 with the
  // prefix.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(bytes, kNonceSize) != 1) return base::Fail("no random bytes for a nonce");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                      reinterpret_cast<const unsigned char*>(key_.data()), bytes) == 1;
  // A null output buffer marks this input as associated data: it counts towards the tag but is not
  // encrypted or stored, and it has to go in before the plaintext.
  ok = ok && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                               static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + len, &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + plain.size()) == 1;
  if (!ok) return base::Fail("sealing failed");
  return std::string(kPrefix) + base::Base64::Std().Encode(out);
}

base::Result<std::string> Sealer::Unseal(std::string_view stored, std::string_view aad) const {
  if (!IsSealed(stored)) return base::Fail("the value is not sealed");
  auto raw = base::Base64::Std().Decode(stored.substr(kPrefix.size()));
  // 28 bytes is the form of an empty plaintext. Anything shorter would make the subtraction for n
  // wrap around.
  if (!raw || raw->size() < kNonceSize + kTagSize) return base::Fail("the sealed value is malformed");
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  size_t n = raw->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                      reinterpret_cast<const unsigned char*>(key_.data()), bytes) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                               static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceSize,
                               static_cast<int>(n)) == 1;
  // The expected tag must be set before the final call, which is where it is compared. Until then
  // plain holds unverified bytes, so it is returned only when that call succeeds.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                                 const_cast<unsigned char*>(bytes + kNonceSize + n)) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) return base::Fail("the sealed value does not open");
  return plain;
}

}  // namespace sealing
