// Digests through OpenSSL's EVP interface; CRC-32 with a byte table.
#include "lib/base/hash.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lib/base/encoding.h"

namespace base::hash {

namespace {

const EVP_MD* Md(Algorithm a) {
  switch (a) {
    case Algorithm::kMD5:
      return EVP_md5();
    case Algorithm::kSHA1:
      return EVP_sha1();
    case Algorithm::kSHA256:
      return EVP_sha256();
  }
  // Reached only by a value outside the enumerators, which then counts as SHA-256.
  return EVP_sha256();
}

std::string OneShot(Algorithm a, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, Md(a), nullptr) != 1) {
    // Only an allocation failure inside OpenSSL gets here.
    throw std::runtime_error("digest computation failed");
  }
  // The buffer has room for the largest digest, so `len` cuts it to the bytes written, for example
  // 20 for SHA-1.
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string MD5(std::string_view data) { return OneShot(Algorithm::kMD5, data); }
std::string SHA1(std::string_view data) { return OneShot(Algorithm::kSHA1, data); }
std::string SHA256(std::string_view data) { return OneShot(Algorithm::kSHA256, data); }
std::string MD5Hex(std::string_view data) { return hex::Encode(MD5(data)); }
std::string SHA1Hex(std::string_view data) { return hex::Encode(SHA1(data)); }
std::string SHA256Hex(std::string_view data) { return hex::Encode(SHA256(data)); }

// Owns the OpenSSL context. Freeing a null context does nothing, so an Impl whose allocation
// failed can still be destroyed.
struct Hasher::Impl {
  Algorithm algorithm;
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(Algorithm algorithm) : impl_(std::make_unique<Impl>()) {
  impl_->algorithm = algorithm;
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr) throw std::bad_alloc();
  // If this throws, impl_ is already a complete member and its destructor frees the context.
  Reset();
}

// Defaulted here, where Impl is a complete type, because unique_ptr must be able to delete it. A
// moved-from Hasher holds a null impl_: it may only be destroyed or assigned to, since the other
// methods dereference it.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Reset() {
  if (EVP_DigestInit_ex(impl_->ctx, Md(impl_->algorithm), nullptr) != 1) {
    throw std::runtime_error("digest initialisation failed");
  }
}

void Hasher::Write(std::string_view data) {
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) {
    throw std::runtime_error("digest update failed");
  }
}

std::string Hasher::Sum() const {
  // Finish a copy so that writing may continue afterwards.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) throw std::bad_alloc();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The && skips finalising when the copy failed, and the result is kept in `ok` so that the copy
  // is freed before the throw.
  const bool ok = EVP_MD_CTX_copy_ex(copy, impl_->ctx) == 1 && EVP_DigestFinal_ex(copy, out, &len) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) throw std::runtime_error("digest finalisation failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Hasher::HexSum() const { return hex::Encode(Sum()); }

std::size_t Hasher::Size() const { return static_cast<std::size_t>(EVP_MD_get_size(Md(impl_->algorithm))); }

Result<std::string> FileDigest(Algorithm algorithm, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return Fail("open " + path + ": " + std::strerror(errno));
  Hasher h(algorithm);
  std::array<char, 64 * 1024> buf;
  while (true) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) h.Write(std::string_view(buf.data(), n));
    // A short count means either end of file or an error, and ferror tells them apart. A file of
    // exactly 64 KiB fills the first read and ends on a second one that returns 0.
    if (n < buf.size()) {
      if (std::ferror(f)) {
        // Saved first, because fclose may overwrite errno.
        const int err = errno;
        std::fclose(f);
        return Fail("read " + path + ": " + std::strerror(err));
      }
      break;
    }
  }
  std::fclose(f);
  return h.Sum();
}

namespace {
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight steps, one per bit, low bit first. For i = 128 seven shifts bring c to 1, and the
    // eighth gives 0xEDB88320, so that is table[128].
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
// Built on first use, so that checksums work during other files' static initialisation.
const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  return table;
}
}  // namespace

std::uint32_t CRC32Update(std::uint32_t crc, std::string_view data) {
  const auto& table = CrcTable();
  // Undoes the inversion that ended the previous call, which is what lets checksums be chained; a
  // start value of 0 becomes 0xFFFFFFFF. With empty data the two inversions cancel and `crc` comes
  // back unchanged.
  crc = ~crc;
  for (char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t CRC32(std::string_view data) { return CRC32Update(0, data); }

}  // namespace base::hash
