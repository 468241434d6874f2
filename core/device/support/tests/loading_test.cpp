// Decryption of enciphered device files, the folder walks and the include safety checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/device/support/loading.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace {

using testing::DataPath;

std::string TestPassphrase() { return "test-device-file-pass-phrase-" + std::string(99, '0'); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    RegisterLoadingBuiltins();
    SetDeviceFilePassphrase(TestPassphrase());
  }
};

TEST_F(LoadingTest, DecryptsArmouredSymmetricMessage) {
  auto text = DecryptDeviceFile(DataPath("devtree/deviceSpecifications/b.edevice"));
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_EQ(*text, "(set! load-order (append load-order (list \"b\")))\n");
}

TEST_F(LoadingTest, RefusesUntrustworthyMessages) {
  std::string good = Slurp(DataPath("devtree/deviceSpecifications/b.edevice"));
  // Flip one bit of the ciphertext inside the armour (and drop the armour checksum line, so
  // that only the message's own integrity check can notice).
  std::string tampered = good;
  {
    std::size_t body = tampered.find("\n\n") + 2;
    std::size_t at = body + 40;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    std::size_t crc = tampered.find("\n=");
    if (crc != std::string::npos) tampered.erase(crc + 1, tampered.find('\n', crc + 1) - crc);
  }
  struct Case {
    const char* name;
    std::string text;
    std::string passphrase;
  } cases[] = {
      {"wrong pass phrase", good, "not the pass phrase"},
      {"no integrity check", Slurp(DataPath("devtree/badspecs/nomdc.edevice")), TestPassphrase()},
      {"tampered", tampered, TestPassphrase()},
      {"not armoured", "(define x 1)\n", TestPassphrase()},
  };
  for (const auto& c : cases) {
    SetDeviceFilePassphrase(c.passphrase);
    auto r = DecryptDeviceText(c.text);
    EXPECT_FALSE(r.has_value()) << c.name << " gave: " << (r ? *r : "");
  }
  SetDeviceFilePassphrase(TestPassphrase());
  auto r = DecryptDeviceText(Slurp(DataPath("devtree/badspecs/nomdc.edevice")));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("integrity"), std::string::npos) << r.error().Text();
}

TEST_F(LoadingTest, FailingEncipheredFileStopsAllLoading) {
  ASSERT_TRUE(parenth::ParseAndEvalAll("(define bad-order '())").has_value());
  auto st = LoadDeviceDeclarations(DataPath("devtree/badspecs"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("error declaring device (from encrypted file): 'nomdc.edevice': ", 0), 0u)
      << st.error().Text();
  ASSERT_FALSE(st.error().Causes().empty());
  auto order = parenth::ParseAndEvalAll("(length bad-order)");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(parenth::IntegerValue(*order), 0) << "z.device must not load after a failing enciphered file";
}

TEST_F(LoadingTest, WalkVisitsEntriesInLexicalOrderDepthFirst) {
  std::string root = DataPath("devtree/deviceSpecifications");
  std::vector<std::string> seen;
  auto st = WalkTree(root, [&](const std::filesystem::path& p, bool isDir, const std::optional<base::Error>& err) -> base::Status {
    EXPECT_FALSE(err.has_value());
    seen.push_back(std::filesystem::relative(p, root).string() + (isDir ? "/" : ""));
    return {};
  });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a/", "a/x.device", "b.edevice", "c.device", "parts.edevice",
                                            "standard-boilerplate.device", "x.DEVICE", "y.device/", "y.device/readme.txt"}));
}

TEST_F(LoadingTest, MissingFolderIsAWalkError) {
  auto st = LoadDeviceDeclarations(DataPath("devtree/no-such-folder"));
  ASSERT_FALSE(st.has_value());
  auto lisp = LoadLispSupportCode(DataPath("devtree/no-such-folder"));
  EXPECT_FALSE(lisp.has_value());
}

TEST_F(LoadingTest, IncludeRefusesNamesThatLeaveTheFolder) {
  SetIncludeFolderForTesting(DataPath("devtree/deviceSpecifications"));
  for (const char* name : {"\"../deviceSpecifications/parts\"", "\"a/x\"", "\"..\"", "\"/etc/passwd\"", "\"a\\\\x\""}) {
    auto r = parenth::ParseAndEvalAll(std::string("(include ") + name + ")");
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().Text().find("must be a plain file name"), std::string::npos) << r.error().Text();
  }
  auto kind = parenth::ParseAndEvalAll("(include 5)");
  ASSERT_FALSE(kind.has_value());
  EXPECT_NE(kind.error().Text().find("Included filename must be a string or symbol, but was 5"), std::string::npos);
  SetIncludeFolderForTesting(std::nullopt);
}

}  // namespace
}  // namespace core::device::support
