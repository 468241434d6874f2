#include "shared/ioutils/ioutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "shared/ioutils/tests/fake_utils.h"

namespace ioutils {
namespace ioutils_test {

namespace fs = std::filesystem;

class IoutilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ioutils-XXXXXX").string();
    root_ = fs::canonical(mkdtemp(tmpl.data())).string();
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
  utilsModel u_;
};

TEST_F(IoutilsTest, SaveAndReadRoundTripWithPermissions) {
  const std::string data("bin\0ary\n", 8);
  ASSERT_TRUE(u_.SaveFile(P("f"), data, 0600));
  EXPECT_EQ(*u_.ReadFile(P("f")), data);
  EXPECT_EQ(*u_.ReadFileAsString(P("f")), data);
  struct stat st {};
  ASSERT_EQ(stat(P("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Saving again truncates.
  ASSERT_TRUE(u_.SaveFile(P("f"), "x", 0600));
  EXPECT_EQ(*u_.ReadFile(P("f")), "x");

  auto missing = u_.ReadFile(P("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open " + P("absent") + ": no such file or directory");
  EXPECT_FALSE(u_.SaveFile(P("no/such/dir"), "x", 0644));
}

TEST_F(IoutilsTest, LstatReadlinkAndEvalSymlinks) {
  fs::create_directories(P("real/sub"));
  ASSERT_TRUE(u_.SaveFile(P("real/sub/file"), "x", 0644));
  fs::create_symlink("real", P("rel"));             // relative link
  fs::create_symlink(P("real/sub"), P("abs"));      // absolute link
  fs::create_symlink("../../real", P("real/sub/up"));  // link whose target climbs
  fs::create_symlink("nowhere", P("dangling"));

  auto info = u_.Lstat(P("rel"));
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->IsSymlink());
  EXPECT_EQ(info->name, "rel");
  EXPECT_TRUE(u_.Lstat(P("real"))->IsDir());
  EXPECT_EQ(*u_.Readlink(P("rel")), "real");
  EXPECT_FALSE(u_.Readlink(P("real")).has_value());

  const std::pair<std::string, std::string> cases[] = {
      {P("rel/sub/file"), P("real/sub/file")},
      {P("abs/file"), P("real/sub/file")},
      {P("abs/up/sub/../sub/file"), P("real/sub/file")},
      {P("real/./sub//file"), P("real/sub/file")},
  };
  for (const auto& [in, want] : cases) {
    auto got = u_.EvalSymlinks(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << in;
  }
  EXPECT_FALSE(u_.EvalSymlinks(P("dangling")).has_value());
  EXPECT_FALSE(u_.EvalSymlinks(P("real/sub/file/more")).has_value());
  fs::create_symlink("loop", P("loop"));
  auto loop = u_.EvalSymlinks(P("loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().Text(), "EvalSymlinks: too many links");
}

TEST(FakeUtilsTest, BehavesLikeTheFileSystem) {
  FakeUtils fake;
  IUtils& u = fake;
  fake.SetFile("/app/version.json", "{\"version\":\"1.2.3\"}");
  fake.SetLink("/app/current", "/app/version.json");
  EXPECT_EQ(*u.ReadFileAsString("/app/current"), "{\"version\":\"1.2.3\"}");
  EXPECT_TRUE(u.Lstat("/app/current")->IsSymlink());
  EXPECT_EQ(*u.EvalSymlinks("/app/current"), "/app/version.json");
  EXPECT_EQ(u.ReadFile("/absent").error().Text(), "open /absent: no such file or directory");
  ASSERT_TRUE(u.SaveFile("/data/appids.json", "{}", 0600));
  mode_t perm = 0;
  std::string data;
  ASSERT_TRUE(fake.Saved("/data/appids.json", &data, &perm));
  EXPECT_EQ(data, "{}");
  EXPECT_EQ(perm, 0600u);
}

}  // namespace ioutils_test
}  // namespace ioutils
