/*
 * Checks the digests against known values through string streams, then writes a temporary file and
 * runs the file digest and its comparison on it, covering letter case, a wrong digest, a wrong
 * length and an absent file.
 */
#include "shared/checksum/checksum.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace checksum {
namespace checksum_test {

namespace fs = std::filesystem;

TEST(ChecksumServiceTest, StreamDigestsMatchTheReferenceValues) {
  // The 80-digit input is longer than MD5's 64-byte block, so it takes more than one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  ChecksumService svc;
  for (const auto& [in, want] : cases) {
    std::istringstream s(in);
    auto got = svc.MD5Checksum(s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(ChecksumServiceTest, CheckFile) {
  const fs::path dir = fs::temp_directory_path() / ("checksum-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "pkg").string();
  {
    // The inner scope closes the stream, flushing all 300000 bytes before the file is hashed; a
    // 65536-byte buffer needs at least five reads for them.
    std::ofstream out(file, std::ios::binary);
    // Larger than one read, so the digest spans several pieces.
    for (int i = 0; i < 100000; ++i) out << "abc";
  }
  ChecksumService svc;
  auto sum = svc.MD5ChecksumFile(file);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->size(), 32u);

  std::string upper = *sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(svc.CheckMD5(file, *sum));
  EXPECT_TRUE(svc.CheckMD5(file, upper));

  // A well-formed digest of the right length, so the mismatch comes from the characters.
  auto wrong = svc.CheckMD5(file, "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "Checksums do not match");
  // With 31 characters the length test alone rejects it.
  EXPECT_FALSE(svc.CheckMD5(file, sum->substr(1)));

  const std::string absent = (dir / "absent").string();
  auto missing = svc.CheckMD5(absent, *sum);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + absent + ": no such file or directory");
  fs::remove_all(dir);
}

}  // namespace checksum_test
}  // namespace checksum
