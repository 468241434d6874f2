/*
 * Pins the digest and checksum functions to known answers, then checks that the same bytes give
 * the same result whether passed in one call, written in pieces or read from a file. The one-call
 * functions serve as the reference for the incremental and file-based forms.
 */
#include "lib/base/hash.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace base::hash {
namespace hash_test {

TEST(HashTest, DigestVectors) {
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(SHA1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(SHA1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The plain functions return raw bytes, half the length of the hex text: 16 bytes for MD5
  // against 32 hex digits.
  EXPECT_EQ(MD5("abc").size(), 16u);
  EXPECT_EQ(SHA1("abc").size(), 20u);
  EXPECT_EQ(SHA256("abc").size(), 32u);
}

TEST(HashTest, IncrementalHasher) {
  Hasher h(Algorithm::kSHA1);
  h.Write("a");
  h.Write("");
  h.Write("bc");
  EXPECT_EQ(h.HexSum(), SHA1Hex("abc"));
  EXPECT_EQ(h.Size(), 20u);
  h.Write("def");  // Sum does not end the stream
  EXPECT_EQ(h.Sum(), SHA1("abcdef"));
  h.Reset();
  EXPECT_EQ(h.HexSum(), SHA1Hex(""));
}

TEST(HashTest, FileDigest) {
  char path[] = "/tmp/hash_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content(200000, 'x');  // more than one read buffer
  // A short write would leave the file different from content, and the digest comparison below
  // would then mean nothing.
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  EXPECT_EQ(*FileDigest(Algorithm::kMD5, path), MD5(content));
  // Removing the file first lets the same path serve for the failed open below.
  std::remove(path);
  auto missing = FileDigest(Algorithm::kMD5, path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), std::string("open ") + path + ": No such file or directory");
}

TEST(HashTest, Crc32Ieee) {
  EXPECT_EQ(CRC32("123456789"), 0xCBF43926u);
  EXPECT_EQ(CRC32(""), 0u);
  EXPECT_EQ(CRC32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // A finished checksum is a valid starting point: the CRC of "12345" continued with "6789" equals
  // the CRC of "123456789".
  EXPECT_EQ(CRC32Update(CRC32("12345"), "6789"), 0xCBF43926u);
  Crc32 c;
  c.Write("1234");
  c.Write("56789");
  EXPECT_EQ(c.Sum(), 0xCBF43926u);
  c.Reset();
  EXPECT_EQ(c.Sum(), 0u);
}

}  // namespace hash_test
}  // namespace base::hash
