// The timed-sequence forms and the start, stop and resume operations against a recording
// sequencer.
#include <gtest/gtest.h>

#include "core/device/support/catalogue.h"
#include "core/device/support/raw.h"
#include "core/device/support/sequences.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace sequences_test {

// In decimal this is 1515978753, the number the stop-sequence form in
// BadInputAndAFullSequencerAreReported passes as the device id.
constexpr std::uint32_t kId = 0x5A5C0001;

// Runs each case against one declaration loaded from sequences.device, with a new
// RecordingSequencer installed process-wide for the case. The declaration and the Lisp counters
// outlive a case, so handles are cleared in SetUp and counters are compared with a value read
// beforehand.
class SequencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static initialiser runs once per process, so the built-ins and the device file are not
    // registered again for the next case. EXPECT is used because ASSERT returns without a value,
    // which a lambda returning bool does not allow.
    static const bool loaded = [] {
      testing::EnsureDeviceLanguage();
      InitSequencerBuiltins();
      RegisterDeviceBuiltins();
      auto r = parenth::ProcessFileInEnvironment(testing::DataPath("sequences.device"), parenth::GlobalEnvironment());
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
      return true;
    }();
    (void)loaded;
    sequencer = std::make_shared<testing::RecordingSequencer>();
    SetSequencer(sequencer);
    auto r = GetDeviceWithPIDAllowLazyLoad(kId);
    // The lookup can fail in two ways, with an error or with a null pointer for an id that is
    // absent, so both are checked before decl is used.
    ASSERT_TRUE(r.has_value() && *r) << (r ? "absent" : r.error().Text());
    decl = *r;
    // Handles added by the previous case would otherwise get sequences too and lengthen the exact
    // logs expected below.
    for (auto h : decl->Handles()) decl->RemoveHandle(h);
    // NoDataOrUnsupportedFirmwareStops turns this off and leaves it off; with it off, a write
    // becomes a stop.
    decl->FirmwareVersionIsSupported = true;
  }
  void TearDown() override { SetSequencer(nullptr); }

  std::shared_ptr<Sequence> Seq(const char* name) {
    return parenth::ObjectValueAs<Sequence>(decl->Env->ValueOf(parenth::Intern(name)), kSequenceTag);
  }
  // Reads a byte array bound in the declaration's environment as 16-bit words, low byte first: the
  // bytes 0A 00 give 10 and 2C 01 would give 300.
  std::vector<std::uint16_t> Words(const char* name) {
    auto* bytes = parenth::ByteArrayValue(decl->Env->ValueOf(parenth::Intern(name)));
    EXPECT_NE(bytes, nullptr) << name;
    std::vector<std::uint16_t> out;
    // EXPECT_NE records the failure but carries on, so the null pointer still has to be caught
    // here.
    if (bytes == nullptr) return out;
    auto b = bytes->Bytes();
    // Testing i + 1 against the size leaves out a last odd byte and copes with an empty array,
    // where size() - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<std::uint16_t>(b[i] | b[i + 1] << 8));
    return out;
  }
  static parenth::DataPtr Value(const char* json) {
    auto r = parenth::JsonStringToLisp(json);
    EXPECT_TRUE(r.has_value());
    return r ? *r : nullptr;
  }
  // Reads a counter kept by the device file's Lisp code; it keeps growing across cases, hence the
  // comparisons with an earlier reading.
  std::int64_t Global(const char* name) {
    return parenth::IntegerValue(parenth::GlobalEnvironment()->ValueOf(parenth::Intern(name)));
  }
  std::vector<std::string> Log() {
    // The returned copy is made before the guard is released, so callers can walk it without
    // holding the recorder's lock.
    std::lock_guard g(sequencer->mu);
    return sequencer->Log;
  }

  std::shared_ptr<testing::RecordingSequencer> sequencer;
  std::shared_ptr<DeviceDeclaration> decl;
};

TEST_F(SequencesTest, FormsBuildInstructionsAndRecords) {
  EXPECT_EQ(Words("lights-instructions"), (std::vector<std::uint16_t>{4, 10, 0, 11, 1, 12, 2}));
  EXPECT_EQ(Words("bar-instructions"), (std::vector<std::uint16_t>{3, 8, 0, 9, 1, 10, 2}));
  auto glow = Seq("lights_sequence");
  ASSERT_TRUE(glow);
  // The sequencer's name for it joins the device id in upper-case hex and the sequence's own name,
  // while ApiName keeps the API it plays on.
  EXPECT_EQ(glow->SequenceName, "5A5C0001_glow");
  EXPECT_EQ(glow->ApiName, "lights");
  EXPECT_EQ(glow->Protocol, 2u);
  EXPECT_EQ(glow->StepMs, 0u) << "before any sequence-step-length-ms";
  EXPECT_EQ(glow->RewriteApis, std::vector<std::string>{"lights"});
  EXPECT_EQ(glow->Instructions, (std::vector<std::uint16_t>{4, 10, 0, 11, 1, 12, 2}));
  ASSERT_GE(glow->TemplateBytes.size(), 9u);
  EXPECT_EQ(testing::Hex({glow->TemplateBytes.begin(), glow->TemplateBytes.begin() + 9}), "05 00 00 00 04 00 00 00 07");
  auto pulse = Seq("bar_sequence");
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->StepMs, 40u);
  EXPECT_TRUE(pulse->RewriteApis.empty());
}

TEST_F(SequencesTest, FormErrorsFailTheDeclaration) {
  struct Case {
    std::uint32_t id;
    const char* text;
  } cases[] = {
      {0x5A5C0002, "Rewrite rules must be all literal numeric values"},
      {0x5A5C0003, "Rewrite api must be all string values"},
      {0x5A5C0004, "Couldn't find instruction bytes named nope-instructions."},
      {0x5A5C0005, "startup parameter should be a function"},
  };
  // These ids come from declarations that load on lookup, so a mistake in a form shows up as the
  // error of the lookup.
  for (const auto& c : cases) {
    auto r = GetDeviceWithPIDAllowLazyLoad(c.id);
    ASSERT_FALSE(r.has_value()) << std::hex << c.id;
    EXPECT_NE(r.error().Text().find(c.text), std::string::npos) << r.error().Text();
  }
}

TEST_F(SequencesTest, EachHandleGetsItsOwnSequence) {
  decl->AddHandle(0x10);
  decl->AddHandle(0x20);
  std::int64_t startups = Global("seq-startups");
  // The rows are joined into one run of bytes and -1 is stored as 255, giving 1, 2, 3, 255. A
  // value of 256 is refused, as a later case shows.
  auto st = WriteSequence(*decl, "lights_sequence", Value(R"({"repeat":255,"data":[[1,2],[3,-1]]})"));
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // The first handle uses the bare name and the second adds its handle in hex: 0x20 gives the
  // suffix _20, while the recorder prints the same handle as 32.
  EXPECT_EQ(Log(), (std::vector<std::string>{"NewSequence 5A5C0001_glow 16", "NewSequence 5A5C0001_glow_20 32"}));
  EXPECT_EQ(sequencer->LastData, (std::vector<std::uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(sequencer->LastRepeat, 255u);
  EXPECT_EQ(sequencer->LastLibraryType, 2u);
  EXPECT_EQ(sequencer->LastInstructions, (std::vector<std::uint16_t>{4, 10, 0, 11, 1, 12, 2}));
  // The startup function runs once for each handle, so two handles add 2.
  EXPECT_EQ(Global("seq-startups"), startups + 2);
  auto glow = Seq("lights_sequence");
  EXPECT_EQ(glow->Id, 1u);
  EXPECT_TRUE(decl->ApiSequenceRunning["lights"]);

  // Stopping and resuming reach every handle's sequence.
  ASSERT_TRUE(StopSequence(kId, "lights").has_value());
  ASSERT_TRUE(ResumeSequence(kId, "lights").has_value());
  auto log = Log();
  // The first two entries are the NewSequence lines checked above. What follows shows both handles
  // stopped before either is resumed.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
            (std::vector<std::string>{"StopSequence 1", "StopSequence 2", "ResumeSequence 1", "ResumeSequence 2"}));
  EXPECT_TRUE(decl->ApiSequenceRunning["lights"]);
}

TEST_F(SequencesTest, NoDataOrUnsupportedFirmwareStops) {
  decl->AddHandle(0x10);
  ASSERT_TRUE(WriteSequence(*decl, "lights_sequence", Value(R"({"repeat":1,"data":[[9]]})")).has_value());
  std::int64_t shutdowns = Global("seq-shutdowns");
  // An empty data list is a request to stop: the write succeeds, the running sequence is stopped
  // and the shutdown function runs.
  ASSERT_TRUE(WriteSequence(*decl, "lights_sequence", Value(R"({"repeat":1,"data":[]})")).has_value());
  EXPECT_EQ(Log().back(), "StopSequence 1");
  EXPECT_EQ(Global("seq-shutdowns"), shutdowns + 1);
  EXPECT_FALSE(decl->ApiSequenceRunning["lights"]);

  // With unsupported firmware even a write that carries data ends in a stop, and it still reports
  // success.
  decl->FirmwareVersionIsSupported = false;
  std::size_t before = Log().size();
  ASSERT_TRUE(WriteSequence(*decl, "lights_sequence", Value(R"({"repeat":1,"data":[[9]]})")).has_value());
  auto log = Log();
  ASSERT_EQ(log.size(), before + 1);
  // rfind with position 0 is a prefix test; the id after the word is left open.
  EXPECT_EQ(log.back().rfind("StopSequence", 0), 0u);
  EXPECT_EQ(Global("seq-shutdowns"), shutdowns + 2);
}

TEST_F(SequencesTest, BadInputAndAFullSequencerAreReported) {
  decl->AddHandle(0x10);
  struct Case {
    const char* key;
    const char* json;
    const char* text;
  } cases[] = {
      {"lights_sequence", R"({"data":[[256]]})", "Sequence data must be all bytes."},
      {"lights_sequence", R"({"data":[["a"]]})", "Sequence data must be all numbers."},
      {"missing_sequence", R"({"data":[[1]]})", "Can't find a sequence named: missing_sequence."},
  };
  for (const auto& c : cases) {
    auto st = WriteSequence(*decl, c.key, Value(c.json));
    ASSERT_FALSE(st.has_value()) << c.json;
    EXPECT_EQ(st.error().Text(), c.text);
  }
  // The three inputs above are turned down before anything reaches the sequencer.
  EXPECT_TRUE(Log().empty());

  sequencer->Full = true;
  auto st = WriteSequence(*decl, "bar_sequence", Value(R"({"data":[[1,2,3]]})"));
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("could not add sequence"), std::string::npos);
  // Id differs from kNoSequence even after the refused add, so it does not tell whether a sequence
  // is playing; ApiSequenceRunning does.
  EXPECT_NE(Seq("bar_sequence")->Id, driver::SequencerI::kNoSequence);
  EXPECT_FALSE(decl->ApiSequenceRunning["bar"]);

  // The Lisp form takes the bare API name and appends _sequence itself, so nothing is looked up as
  // nothing_sequence.
  auto undeclared = parenth::ParseAndEvalAll("(stop-sequence 1515978753 nothing)");
  ASSERT_FALSE(undeclared.has_value());
  EXPECT_NE(undeclared.error().Text().find("Can't find a sequence named: nothing_sequence"), std::string::npos);
}

TEST_F(SequencesTest, DeploySequencesOnlyWritesSequencesAndCachesEveryChange) {
  decl->AddHandle(0x10);
  // With nothing cached, both pairs of the document count as changes.
  decl->SetCachedSettings(nullptr);
  auto driver = std::make_shared<testing::RecordingDriver>();
  auto previousDriver = DeviceDriver();
  SetDeviceDriver(driver);
  // Looks the key up in the cached association list and gives its value as JSON, or the word
  // absent when there is no entry.
  auto cached = [&](const char* key) {
    auto found = parenth::Assoc(parenth::StringWithValue(key), decl->CachedSettings().get());
    return found && parenth::NotNilP(*found) ? parenth::LispToJsonString(parenth::Cdr(*found)) : std::string("absent");
  };
  const char* doc = R"({"lights_sequence":{"repeat":3,"data":[[5,6]]},"s":{"a":1}})";
  ASSERT_TRUE(DeploySequencesOnly(kId, doc).has_value());
  EXPECT_EQ(Log(), std::vector<std::string>{"NewSequence 5A5C0001_glow 16"});
  EXPECT_EQ(sequencer->LastData, (std::vector<std::uint8_t>{5, 6}));
  EXPECT_TRUE(driver->Calls().empty()) << "plain settings live in the onboard profile and are not written";
  EXPECT_EQ(cached("s"), R"({"a":1})");
  EXPECT_NE(cached("lights_sequence"), "absent");

  // Unchanged pairs are neither written nor cached again; a changed plain pair is only cached.
  ASSERT_TRUE(DeploySequencesOnly(kId, R"({"lights_sequence":{"repeat":3,"data":[[5,6]]},"s":{"a":2}})").has_value());
  // The size is still 1 from the first deployment, so the repeated sequence was not uploaded
  // again.
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(cached("s"), R"({"a":2})");
  EXPECT_TRUE(driver->Calls().empty());

  auto unknown = DeploySequencesOnly(0x5A5C0FFF, doc);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().Text().find("Can't find device"), std::string::npos);
  // The declaration and the driver are shared by the whole process, so both are put back for the
  // next case.
  decl->SetCachedSettings(nullptr);
  SetDeviceDriver(previousDriver);
}

}  // namespace sequences_test
}  // namespace core::device::support
