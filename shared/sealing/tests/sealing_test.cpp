/*
 * Checks sealing against keys held in memory and real key files. One test seals a value and then
 * tries to open it with one thing changed at a time: the place, the key, the stored text. The
 * others go through OpenKeyFile in a directory of their own, first making and reopening a key,
 * then offering files that must be refused. The fixture creates that directory before each test
 * and removes it afterwards.
 */
#include "shared/sealing/sealing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace sealing {
namespace sealing_test {

namespace fs = std::filesystem;

class Sealing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the removal below clears what an aborted
    // run under the same name left.
    dir_ = fs::temp_directory_path() / ("seal-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Sealing, SealedValuesOpenOnlyWhereTheyWereStored) {
  auto s = *Sealer::FromKey(std::string(kKeySize, 'k'));
  std::string aad = AssociatedData("user_tokens", "access_token", "1");
  auto sealed = s->Seal("the-token", aad);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(IsSealed(*sealed));
  EXPECT_EQ(sealed->find("the-token"), std::string::npos);
  EXPECT_NE(*sealed, *s->Seal("the-token", aad));  // a fresh nonce each time
  EXPECT_EQ(*s->Unseal(*sealed, aad), "the-token");
  EXPECT_EQ(*s->Unseal(*s->Seal("", aad), aad), "");

  EXPECT_FALSE(s->Unseal(*sealed, AssociatedData("user_tokens", "access_token", "2")));
  EXPECT_FALSE(s->Unseal(*sealed, AssociatedData("user_tokens", "refresh_token", "1")));
  EXPECT_FALSE((*Sealer::FromKey(std::string(kKeySize, 'x')))->Unseal(*sealed, aad));
  std::string altered = *sealed;
  // Character 20 of the base64 text starts the group for bytes 15 to 17. The nonce ends at byte
  // 11, so this alters the fourth of the nine ciphertext bytes, and the tag no longer matches.
  char& c = altered[kPrefix.size() + 20];
  c = c == 'A' ? 'B' : 'A';
  EXPECT_FALSE(s->Unseal(altered, aad));
  EXPECT_FALSE(s->Unseal("plain", aad));
  EXPECT_FALSE(s->Unseal("enc:v1:!!", aad));
  EXPECT_FALSE(s->Unseal("enc:v1:", aad));
  // Parts cannot run into each other.
  EXPECT_NE(AssociatedData("ab", "c", "1"), AssociatedData("a", "bc", "1"));
  EXPECT_FALSE(Sealer::FromKey("short"));
}

TEST_F(Sealing, KeyFileIsMadeOncePrivateAndKept) {
  std::string path = (dir_ / "user_secrets.key").string();
  auto first = Sealer::OpenKeyFile(path);
  ASSERT_TRUE(first) << first.error().Text();
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kKeySize));
  auto sealed = *(*first)->Seal("v", "a");
  auto second = Sealer::OpenKeyFile(path);
  ASSERT_TRUE(second);
  // The second sealer opens what the first sealed, so it read the same key rather than making
  // another.
  EXPECT_EQ(*(*second)->Unseal(sealed, "a"), "v");
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A readable key is made private again.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(Sealer::OpenKeyFile(path));
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Sealing, BadKeyFilesAreRefusedAndNotReplaced) {
  std::string wrong = (dir_ / "short.key").string();
  std::ofstream(wrong) << "too short";
  auto shortKey = Sealer::OpenKeyFile(wrong);
  ASSERT_FALSE(shortKey);
  EXPECT_TRUE(shortKey.error().Is(ErrDamagedKey())) << "a key cut short is damage";
  EXPECT_EQ(shortKey.error().Text(), wrong + " does not hold a key of 32 bytes");
  EXPECT_EQ(fs::file_size(wrong), 9u);

  std::string target = (dir_ / "target").string();
  std::ofstream(target) << std::string(kKeySize, 'k');
  std::string link = (dir_ / "link.key").string();
  fs::create_symlink(target, link);
  auto linked = Sealer::OpenKeyFile(link);
  ASSERT_FALSE(linked);
  EXPECT_FALSE(linked.error().Is(ErrDamagedKey())) << "a link is refused, not taken for damage";

  // The parent directory is missing, so open reports ENOENT as for a new key, and creating the
  // temporary file then fails too.
  EXPECT_FALSE(Sealer::OpenKeyFile((dir_ / "missing" / "k.key").string()));
}

}  // namespace sealing_test
}  // namespace sealing
