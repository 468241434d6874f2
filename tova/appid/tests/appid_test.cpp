#include "tova/appid/appid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/ids.h"

namespace tova::appid {
namespace appid_test {

namespace fs = std::filesystem;

class AppIDs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("appid-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "shared");
    logger_.AddFilter("rec", base::LogLevel::kFinest, rec_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Service> Start(const fs::path& data) {
    Options o;
    o.drevonFolder = (dir_ / "shared").string();
    o.clock = [] { return base::Time::Date(2024, 3, 5, 23, 30, 0, 0, base::Location::Fixed(10 * 3600)); };
    o.logger = &logger_;
    return Service::NewWithConfig(data.string(), nullptr, o);
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path File() const { return dir_ / "data" / "appids.json"; }

  fs::path dir_;
  base::Logger logger_;
  std::shared_ptr<base::RecordingLogWriter> rec_ = std::make_shared<base::RecordingLogWriter>();
};

TEST_F(AppIDs, FirstStartWritesTheNewIdsAndTheCoreGuid) {
  Write(dir_ / "shared" / "guid.json", R"({"guid":"3f2c7a10-1111-4222-8333-444455556666"})");
  auto svc = Start(dir_ / "data");
  EXPECT_TRUE(svc->InstallID().starts_with("tovainst_")) << svc->InstallID();
  EXPECT_TRUE(svc->AnonymousID().starts_with("tovaanon_")) << svc->AnonymousID();
  EXPECT_EQ(svc->DrevonID(), "3f2c7a10-1111-4222-8333-444455556666");
  EXPECT_EQ(svc->WebInstallerID(), "");
  EXPECT_EQ(Read(File()), "{\"install_id\":\"" + svc->InstallID() + "\",\"anonymous_id\":\"" + svc->AnonymousID() +
                              "\",\"drevon_guid\":\"3f2c7a10-1111-4222-8333-444455556666\"}");
  struct stat st{};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Stamped with midnight UTC of the date the clock shows, not of the UTC date.
  auto ksuid = base::KSUID::Parse(svc->InstallID().substr(9));
  ASSERT_TRUE(ksuid);
  EXPECT_EQ(ksuid->UnixTime(), base::Time::Date(2024, 3, 5, 0, 0, 0, 0).Unix());
  auto early = NewUniqueID("p", base::Time::Date(2024, 3, 6, 0, 30, 0, 0, base::Location::Fixed(10 * 3600)));
  EXPECT_EQ(base::KSUID::Parse(early->substr(2))->UnixTime(), base::Time::Date(2024, 3, 6, 0, 0, 0, 0).Unix());

  // A later start with the complete file writes nothing.
  std::string before = Read(File());
  auto again = Start(dir_ / "data");
  struct stat after{};
  ASSERT_EQ(stat(File().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, st.st_ino);  // a save would have renamed a new file into place
  EXPECT_EQ(again->InstallID(), svc->InstallID());
  EXPECT_EQ(again->AnonymousID(), svc->AnonymousID());
  EXPECT_EQ(Read(File()), before);
}

TEST_F(AppIDs, TheNilGuidIsNoGuidAndAloneCausesNoWrite) {
  Write(dir_ / "shared" / "guid.json", R"({"guid":"00000000-0000-0000-0000-000000000000"})");
  Write(File(), R"({"install_id":"tovainst_a","anonymous_id":"tovaanon_b","webinstaller_id":"w1"})");
  auto svc = Start(dir_ / "data");
  EXPECT_EQ(svc->DrevonID(), "");
  EXPECT_EQ(svc->WebInstallerID(), "w1");
  EXPECT_EQ(Read(File()), R"({"install_id":"tovainst_a","anonymous_id":"tovaanon_b","webinstaller_id":"w1"})");
}

TEST_F(AppIDs, AFileWithOnlyTheInstallIdGetsANewAnonymousId) {
  Write(File(), R"({"install_id":"tovainst_keep"})");
  auto svc = Start(dir_ / "data");
  EXPECT_EQ(svc->InstallID(), "tovainst_keep");
  EXPECT_TRUE(svc->AnonymousID().starts_with("tovaanon_"));
  EXPECT_EQ(Read(File()), "{\"install_id\":\"tovainst_keep\",\"anonymous_id\":\"" + svc->AnonymousID() + "\"}");

  auto next = svc->GenerateAndSaveAnonymousID();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, svc->InstallID());
  EXPECT_EQ(svc->AnonymousID(), *next);
  EXPECT_EQ(Read(File()), "{\"install_id\":\"tovainst_keep\",\"anonymous_id\":\"" + *next + "\"}");
}

TEST_F(AppIDs, AnUnwritableDataFolderLeavesEveryIdEmpty) {
  Write(dir_ / "plain", "a regular file");
  auto svc = Start(dir_ / "plain" / "data");
  EXPECT_EQ(svc->InstallID(), "");
  EXPECT_EQ(svc->AnonymousID(), "");
  EXPECT_EQ(svc->DrevonID(), "");
  logger_.Flush();
  bool logged = false;
  for (const auto& m : rec_->Messages()) logged = logged || m.starts_with("error while saving appids file '");
  EXPECT_TRUE(logged);
  // A replacement that cannot be saved stays in memory.
  auto next = svc->GenerateAndSaveAnonymousID();
  EXPECT_FALSE(next);
  EXPECT_TRUE(svc->AnonymousID().starts_with("tovaanon_"));
}

TEST_F(AppIDs, AnUndecodableFileIsLoggedKeptBesideAndReplaced) {
  Write(File(), "{not json");
  auto svc = Start(dir_ / "data");
  EXPECT_TRUE(svc->InstallID().starts_with("tovainst_"));
  EXPECT_EQ(Read(File()).find("\"install_id\":\"" + svc->InstallID() + "\""), 1u) << Read(File());
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir_ / "data")) {
    if (e.path().filename().string().starts_with("appids.json.corrupt-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Read(kept[0]), "{not json");
  logger_.Flush();
  bool logged = false, keptSaid = false;
  for (const auto& m : rec_->Messages()) {
    logged = logged || m.starts_with("error while loading appids file '");
    keptSaid = keptSaid || m == "kept the damaged appids file '" + File().string() + "' as '" + kept[0].string() + "'";
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(keptSaid);
  // A file that decodes is rewritten in place: nothing is kept.
  svc.reset();
  Write(File(), R"({"install_id":"tovainst_x"})");
  Start(dir_ / "data");
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "data")) copies += e.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_EQ(copies, 1u);
}

}  // namespace appid_test
}  // namespace tova::appid
