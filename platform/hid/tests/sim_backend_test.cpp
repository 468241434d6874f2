// The simulated back end's own behaviour: the device file, answer scripts, the trace file and
// plugging by editing the file.
#include "platform/hid/sim_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/hid/tests/test_listener.h"

namespace platform::hid {
namespace sim_backend_test {

namespace fs = std::filesystem;
using testing::InputRecorder;
using testing::RecordingListener;

// Keyed by process id and test name, so test processes running at the same time do not share a
// folder. Whatever an earlier run left under the same name is deleted first, which also means a
// second call within one test wipes the first call's files. It can only be called while a test
// runs, since current_test_info() is null outside one.
fs::path TempDir() {
  fs::path p = fs::temp_directory_path() /
               ("simhid-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void WriteFile(const fs::path& p, const std::string& text) {
  // Written beside and renamed, so that the watcher never sees half a file.
  fs::path tmp = p;
  // The suffix is added to the full path, so the temporary file lies in the target's own folder
  // and the rename stays within one file system, where it replaces the target in a single step.
  tmp += ".tmp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename. A named stream still open at that point could put a file in place with
  // its text not yet written.
  std::ofstream(tmp) << text;
  fs::rename(tmp, p);
}

// Splits the trace into lines and each line at its tabs, so that result[7][3] is the fourth field
// of the eighth line. A file that cannot be opened gives an empty list, and an empty field at the
// end of a line is not counted.
std::vector<std::vector<std::string>> TraceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    out.push_back(fields);
  }
  return out;
}

std::shared_ptr<SimBackend> FromText(const std::string& text, SimOptions o = {}) {
  auto b = SimBackend::FromJson(nlohmann::json::parse(text), o);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one.
  EXPECT_TRUE(b) << (b ? "" : b.error().Text());
  return b ? *b : nullptr;
}

TEST(SimHex, ParseAndPrint) {
  EXPECT_EQ(ParseHex("06 8A-42:00").value(), (std::vector<uint8_t>{0x06, 0x8A, 0x42, 0x00}));
  // Empty text is a success with no bytes, not a failure. An "input" entry of "" is still refused
  // as part of a document, with the reason "empty" in the table below.
  EXPECT_EQ(ParseHex("").value(), std::vector<uint8_t>{});
  // Three digits leave half a byte over; the next line has two characters, but one is not a hex
  // digit.
  EXPECT_FALSE(ParseHex("abc"));
  EXPECT_FALSE(ParseHex("0g"));
  EXPECT_EQ(ToHex(std::vector<uint8_t>{0x00, 0xAB, 0x7F}), "00ab7f");
}

TEST(SimFile, BadDocumentsAreRefusedWithTheirReason) {
  // Each text is well-formed JSON, so the refusal has to come from FromJson. The second column is
  // only a part of the expected message, which leaves the rest of the wording free. Values of the
  // wrong JSON type, such as a number for "product", must also come back as an error: an exception
  // leaving FromJson would fail the test.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "top level"},
      {R"({"devices": [{"vendorId": 1}]})", "\"id\""},
      {R"({"devices": [{"id": "a"}, {"id": "a"}]})", "duplicate"},
      {R"({"devices": [{"id": "a", "vendorId": "zz"}]})", "vendorId"},
      {R"({"devices": [{"id": "a", "vendorId": -1}]})", "vendorId"},
      {R"({"devices": [{"id": "a", "usages": [[1]]}]})", "usage"},
      {R"({"devices": [{"id": "a", "script": [{"on": "sideways"}]}]})", "sideways"},
      {R"({"devices": [{"id": "a", "script": [{"reply": "0"}]}]})", "odd"},
      {R"({"devices": [{"id": "a", "script": [{"fail": "often"}]}]})", "fail"},
      {R"({"devices": [{"id": "a", "product": 7}]})", "type"},
      {R"({"devices": [{"id": "a", "script": [{"match": 5}]}]})", "type"},
      {R"({"devices": [{"id": "a", "input": ["0"]}]})", "odd"},
      {R"({"devices": [{"id": "a", "input": [""]}]})", "empty"},
      {R"({"devices": [{"id": "a", "script": [{"plug": "b"}]}]})", "plug"},
      {R"({"devices": [{"id": "a", "script": [{"unplug": [1]}]}]})", "unplug"},
  };
  for (const auto& [text, reason] : cases) {
    auto b = SimBackend::FromJson(nlohmann::json::parse(text));
    ASSERT_FALSE(b) << text;
    EXPECT_NE(b.error().Text().find(reason), std::string::npos) << b.error().Text();
  }
}

TEST(SimScript, RulesAnswerInOrderAndTheTraceShowsEveryReport) {
  fs::path dir = TempDir();
  SimOptions o;
  o.tracePath = (dir / "trace.log").string();
  // The first rule whose "match" begins the report answers it. 02 01 and 02 02 also fit the third
  // rule's 02, but the earlier rules claim them, and only 02 09 falls through to it. The order of
  // the rules is therefore part of the test.
  auto b = FromText(R"({"devices": [{"id": "kb", "reportIds": true, "usages": [[1, 6]],
    "script": [
      {"on": "output", "match": "02 01", "sequence": ["02 aa", "02 bb"]},
      {"on": "output", "match": "02 02", "fail": 2},
      {"on": "output", "match": "02", "reply": "02 ff"},
      {"on": "get-feature", "match": "05", "reply": "05 01 02 03"},
      {"on": "get-input", "fail": true}
    ]}]})",
                    o);
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  InputRecorder in;
  // The 7 given here comes back as the third field of each trace line below.
  auto d = b->Open(*b->IdOf("kb"), {7}, in.Fn());
  ASSERT_TRUE(d);
  auto set = [&](std::vector<uint8_t> r) { return (*d)->SetReport(ReportType::Output, r).has_value(); };
  EXPECT_TRUE(set({0x02, 0x01}));
  EXPECT_TRUE(set({0x02, 0x01}));
  EXPECT_TRUE(set({0x02, 0x01}));  // a sequence stays on its last answer
  EXPECT_FALSE(set({0x02, 0x02}));
  EXPECT_FALSE(set({0x02, 0x02}));
  EXPECT_TRUE(set({0x02, 0x02}));  // past its failures the rule answers nothing
  EXPECT_TRUE(set({0x02, 0x09}));
  // Three answers come from the sequence and one from the general 02 rule; the two refused sets
  // and the one after them add none.
  auto reports = in.WaitFor(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].second, (std::vector<uint8_t>{0x02, 0xAA}));
  EXPECT_EQ(reports[1].second, (std::vector<uint8_t>{0x02, 0xBB}));
  EXPECT_EQ(reports[2].second, (std::vector<uint8_t>{0x02, 0xBB}));
  EXPECT_EQ(reports[3].second, (std::vector<uint8_t>{0x02, 0xFF}));
  EXPECT_EQ(reports[3].first, 0x02);  // numbered reports carry their id

  // The first byte of the buffer names the wanted report and is what "match" is compared with. The
  // scripted answer has four bytes and the buffer three, so the call returns 3.
  std::vector<uint8_t> feature = {0x05, 0, 0};
  ASSERT_EQ((*d)->GetReport(ReportType::Feature, feature).value(), 3u);
  EXPECT_EQ(feature, (std::vector<uint8_t>{0x05, 0x01, 0x02}));  // cut to the buffer
  std::vector<uint8_t> input = {0x01, 0};
  EXPECT_FALSE((*d)->GetReport(ReportType::Input, input));

  auto lines = TraceLines(o.tracePath);
  // Seven output sets and two gets: the refused calls are traced too. The file is read while the
  // back end still runs, so a line must have reached it by the time its call returns.
  ASSERT_EQ(lines.size(), 9u);
  for (const auto& f : lines) {
    ASSERT_EQ(f.size(), 5u);
    // 10 characters of date, the T, 15 of time with microseconds, and the Z.
    EXPECT_EQ(f[0].size(), 27u) << f[0];  // 2026-12-15T19:22:57.123456Z
    EXPECT_EQ(f[0].back(), 'Z');
    EXPECT_EQ(f[1], "kb");
    EXPECT_EQ(f[2], "7");
  }
  EXPECT_EQ(lines[0][3], "output");
  EXPECT_EQ(lines[0][4], "0201");
  EXPECT_EQ(lines[6][4], "0209");
  EXPECT_EQ(lines[7][3], "get-feature");
  // A get is traced with the bytes it handed back, after the cut to the buffer, not with the four
  // bytes of the rule.
  EXPECT_EQ(lines[7][4], "050102");
  EXPECT_EQ(lines[8][3], "get-input");
  // The listener and the recorder are declared after the back end and so are destroyed before it.
  // Stopping first keeps the back end from calling into them.
  b->Stop();
}

// "send" goes out as an input report for either kind of set, while "reply" depends on the kind:
// for an output report it is an input report too, for a feature report it is held for the next
// get.
TEST(SimScript, ASetCanBeAcknowledgedByAnInputReport) {
  auto b = FromText(R"({"devices": [{"id": "chip", "reportIds": true, "usages": [["0xFF00", 1]],
    "script": [
      {"on": "feature", "match": "06 a4", "send": "06 a4 5a"},
      {"on": "output", "match": "06 02", "reply": "06 01", "send": "06 02 5a"}
    ]}]})");
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  InputRecorder in;
  auto d = b->Open(*b->IdOf("chip"), {}, in.Fn());
  ASSERT_TRUE(d);
  // The third byte lies beyond the rule's two, which does not matter to a match on the beginning.
  EXPECT_TRUE((*d)->SetReport(ReportType::Feature, std::vector<uint8_t>{0x06, 0xA4, 1}));
  EXPECT_TRUE((*d)->SetReport(ReportType::Feature, std::vector<uint8_t>{0x06, 0xA5}));  // no rule: nothing sent
  EXPECT_TRUE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0x06, 0x02}));
  auto inputs = in.WaitFor(3);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].second, (std::vector<uint8_t>{0x06, 0xA4, 0x5A}));
  EXPECT_EQ(inputs[1].second, (std::vector<uint8_t>{0x06, 0x01}));  // the reply first, then the sent report
  EXPECT_EQ(inputs[2].second, (std::vector<uint8_t>{0x06, 0x02, 0x5A}));
  std::vector<uint8_t> held = {0x06, 0, 0};
  ASSERT_TRUE((*d)->GetReport(ReportType::Feature, held));
  EXPECT_EQ(held, (std::vector<uint8_t>{0x06, 0, 0}));  // a sent report is not held as a feature answer
  b->Stop();
}

TEST(SimScript, UnansweredGetsReturnTheReportIdAndZeros) {
  auto b = FromText(R"({"devices": [{"id": "m", "featureReportSize": 4, "usages": [[1, 2]]}]})");
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  InputRecorder in;
  auto d = b->Open(*b->IdOf("m"), {}, in.Fn());
  // The nines show which bytes the get writes. featureReportSize counts the id byte, so 4 means 03
  // and three zeros, and the last two bytes of the buffer stay as they were.
  std::vector<uint8_t> buf = {0x03, 9, 9, 9, 9, 9};
  ASSERT_EQ((*d)->GetReport(ReportType::Feature, buf).value(), 4u);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x03, 0, 0, 0, 9, 9}));
  b->Stop();
}

TEST(SimScript, AFeatureRuleSendsOnTheInputPipeAndStillHoldsItsReply) {
  auto b = FromText(R"({"devices": [{"id": "bl", "featureReportSize": 4, "usages": [[1, 2]],
    "script": [{"on": "feature", "match": "00 41", "send": "00 41 06", "reply": "00 77"}]}]})");
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  InputRecorder in;
  auto d = b->Open(*b->IdOf("bl"), {}, in.Fn());
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d)->SetReport(ReportType::Feature, std::vector<uint8_t>{0x00, 0x41}));
  EXPECT_TRUE((*d)->SetReport(ReportType::Feature, std::vector<uint8_t>{0x00, 0x42}));  // no rule: no input
  auto reports = in.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, (std::vector<uint8_t>{0x00, 0x41, 0x06}));
  // The set of 00 42 in between matched no rule, and it did not clear the answer held from 00 41.
  std::vector<uint8_t> held = {0x00, 0, 0, 0};
  ASSERT_TRUE((*d)->GetReport(ReportType::Feature, held));
  EXPECT_EQ(held, (std::vector<uint8_t>{0x00, 0x77, 0, 0}));  // the reply is still held for a get
  b->Stop();
}

TEST(SimFile, EditingTheFilePlugsAndUnplugs) {
  fs::path dir = TempDir();
  const fs::path file = dir / "devices.json";
  auto doc = [](bool aConnected, bool withB) {
    // nlohmann reads a braced list as an object when each element is a pair starting with a
    // string, and otherwise as an array. So the outer lists become objects, while {{1, 2}} under
    // "usages" becomes the array [[1, 2]].
    nlohmann::json d = {{"pollMs", 10}, {"devices", nlohmann::json::array()}};
    d["devices"].push_back({{"id", "a"}, {"connected", aConnected}, {"usages", {{1, 2}}}});
    if (withB) d["devices"].push_back({{"id", "b"}, {"productId", 2}, {"usages", {{1, 6}}}});
    return d.dump();
  };
  WriteFile(file, doc(true, false));
  auto b = SimBackend::FromFile(file.string());
  ASSERT_TRUE(b);
  RecordingListener l;
  ASSERT_TRUE((*b)->Start(l));
  ASSERT_EQ(l.Events().size(), 1u);
  const DeviceId a = l.Events()[0].id;

  WriteFile(file, doc(false, true));  // a unplugged, b plugged in
  // The count is of all events since the start, not of new ones: one arrival before, and two from
  // this edit.
  auto events = l.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[1].matched);
  EXPECT_EQ(events[1].id, a);
  EXPECT_TRUE(events[2].matched);
  EXPECT_EQ(events[2].props.productId, 2u);

  WriteFile(file, "{ not json");  // a half-edited file changes nothing
  // Several poll intervals of 10 ms, so that the watcher meets the broken text before the next
  // write replaces it.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  WriteFile(file, doc(true, false));  // b's entry gone: unplugged
  // Device a stands first in the file, yet b's removal is expected first: removals are reported
  // before arrivals, whatever the order of the entries.
  events = l.WaitFor(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_FALSE(events[3].matched);
  EXPECT_EQ(events[3].id, events[2].id);
  EXPECT_TRUE(events[4].matched);
  // Written in place, as an editor that keeps the file does: a unplugged again.
  { std::ofstream(file, std::ios::trunc) << doc(false, false); }
  // The watcher may read the file while it is truncated or half written. Like the broken text
  // above, such a read must change nothing, and a later poll applies the whole text.
  events = l.WaitFor(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_FALSE(events[5].matched);
  (*b)->Stop();
}

// A file that is not whole when the back end starts gives no devices, and is applied once it is,
// its trace included.
TEST(SimFile, AFileNotWholeAtStartIsAppliedOnceItIs) {
  fs::path dir = TempDir();
  const fs::path file = dir / "devices.json";
  WriteFile(file, R"({"pollMs": 10, "trace": "trace.log", "devices": [{"id": "a", "usa)");
  SimOptions options;
  // The file names its own interval, but that cannot be read while the text is cut short, so the
  // option sets the pace until then.
  options.pollMs = 10;
  auto b = SimBackend::FromFile(file.string(), options);
  ASSERT_TRUE(b) << b.error().Text();
  RecordingListener l;
  ASSERT_TRUE((*b)->Start(l));
  EXPECT_TRUE(l.Events().empty());
  EXPECT_EQ((*b)->TracePath(), "");
  WriteFile(file, R"({"pollMs": 10, "trace": "trace.log", "devices": [{"id": "a", "usages": [[1, 2]]}]})");
  auto events = l.WaitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].matched);
  EXPECT_EQ((*b)->IdOf("a").value_or(0), events[0].id);
  // A relative trace path is taken from the device file's folder, not from the working directory.
  EXPECT_EQ((*b)->TracePath(), (dir / "trace.log").string());
  InputRecorder in;
  auto d = (*b)->Open(events[0].id, {}, in.Fn());
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0x01, 0x02}).has_value());
  const auto lines = TraceLines((dir / "trace.log").string());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at(1), "a");
  (*b)->Stop();
}

TEST(SimFile, NewInputEntriesAreSentOnceInOrder) {
  fs::path dir = TempDir();
  const fs::path file = dir / "devices.json";
  auto doc = [](std::vector<std::string> input) {
    nlohmann::json d = {{"pollMs", 10}, {"devices", nlohmann::json::array()}};
    d["devices"].push_back({{"id", "k"}, {"usages", {{1, 6}}}, {"input", input}});
    return d.dump();
  };
  WriteFile(file, doc({"00 00 04 00 00 00 00 00"}));  // there before anything is open: not sent
  auto b = SimBackend::FromFile(file.string());
  ASSERT_TRUE(b);
  RecordingListener l;
  ASSERT_TRUE((*b)->Start(l));
  InputRecorder in;
  auto d = (*b)->Open(*(*b)->IdOf("k"), {}, in.Fn());
  ASSERT_TRUE(d);

  // What counts as new is the position in the list: the one entry known from the start is skipped
  // and the two after it are sent.
  WriteFile(file, doc({"00 00 04 00 00 00 00 00", "00 00 05 00", "00 00 06 00"}));
  auto got = in.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, (std::vector<uint8_t>{0, 0, 5, 0}));
  EXPECT_EQ(got[1].second, (std::vector<uint8_t>{0, 0, 6, 0}));

  // A shorter list sends nothing; what is added after it is new.
  WriteFile(file, doc({"00 00 07 00"}));
  // The watcher has to see the one-entry list. If it missed it, the list would go from three
  // entries straight to two, which counts as shorter, and 08 would not be sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  WriteFile(file, doc({"00 00 07 00", "00 00 08 00"}));
  got = in.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].second, (std::vector<uint8_t>{0, 0, 8, 0}));
  // Several more polls of an unchanged file, in which a repeated send would show. The zero timeout
  // then just takes what has arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(in.WaitFor(3, std::chrono::milliseconds(0)).size(), 3u);
  (*b)->Stop();
}

TEST(SimPlug, IdenticalDevicesKeepTheirOwnIds) {
  auto b = FromText(R"({"devices": [
    {"id": "left", "vendorId": 1, "productId": 2, "usages": [[1, 2]]},
    {"id": "right", "vendorId": 1, "productId": 2, "usages": [[1, 2]]}]})");
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  // Vendor, product and usages are equal, so only the names in the file tell the two apart.
  const DeviceId left = *b->IdOf("left"), right = *b->IdOf("right");
  EXPECT_NE(left, right);
  InputRecorder in;
  auto dl = b->Open(left, {}, in.Fn());
  ASSERT_TRUE(b->Unplug("right"));
  auto events = l.WaitFor(3);
  EXPECT_EQ(events[2].id, right);
  // The handle to the left device must outlive the removal of its twin.
  EXPECT_TRUE((*dl)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 1}));
  EXPECT_FALSE(b->Plug("nobody"));
  b->Stop();
}

TEST(SimPlug, ARuleReenumeratesTheDeviceAsItsTwinAndBack) {
  auto b = FromText(R"({"devices": [
    {"id": "app", "vendorId": 1, "productId": 2, "usages": [[1, 2]],
     "script": [{"on": "output", "match": "00 02", "unplug": ["app"], "plug": ["boot"]}]},
    {"id": "boot", "vendorId": 1, "productId": 3, "usages": [[1, 2]], "connected": false,
     "script": [{"on": "feature", "match": "00 01", "unplug": ["boot"], "plug": ["app"]}]}]})");
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  ASSERT_EQ(l.Events().size(), 1u);  // the twin starts detached
  const DeviceId app = *b->IdOf("app");
  // No input report is expected from either device, so the handles are opened without a callback.
  auto da = b->Open(app, {}, nullptr);
  ASSERT_TRUE(da);
  // The rule detaches the very device whose call is still under way, and that call must
  // nevertheless succeed.
  EXPECT_TRUE((*da)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 2}));  // taken, then detached
  auto events = l.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[1].matched);
  EXPECT_EQ(events[1].id, app);
  EXPECT_TRUE(events[2].matched);
  EXPECT_EQ(events[2].props.productId, 3u);
  EXPECT_FALSE(b->IdOf("app").has_value());
  // The id is looked up only now, because a detached device has none.
  auto db = b->Open(*b->IdOf("boot"), {}, nullptr);
  ASSERT_TRUE(db);
  EXPECT_TRUE((*db)->SetReport(ReportType::Feature, std::vector<uint8_t>{0, 1}));
  events = l.WaitFor(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[4].matched);
  EXPECT_EQ(events[4].props.productId, 2u);
  EXPECT_NE(events[4].id, app);  // a new attachment
  b->Stop();
}

TEST(SimPlug, AResponderAnswersBeforeTheScriptAndCanRefuseOrPassOn) {
  auto b = FromText(R"({"devices": [
    {"id": "chip", "vendorId": 1, "productId": 2, "usages": [[1, 2]], "featureReportSize": 4,
     "script": [{"on": "output", "match": "00 09", "reply": "00 99"}]}]})");
  RecordingListener l;
  ASSERT_TRUE(b->Start(l));
  // The responder holds this list by reference, so the list has to live until the responder is
  // removed at the end of the test.
  std::vector<std::vector<uint8_t>> seen;
  b->SetResponder("chip", [&](const SimRequest& q) {
    seen.emplace_back(q.report.begin(), q.report.end());
    SimAnswer a;
    // The answer is filled by position: the first flag claims the request, the second refuses it,
    // the third member is the reply and the last an extra input report. An answer left at its
    // defaults passes the request on. The kind is tested before report[1] is read, so only output
    // reports, two bytes long here, are indexed.
    if (q.kind == SimRequest::Kind::Output && q.report[1] == 0x01) a = {true, false, {0, 0x41}, {}, {}, {}};
    if (q.kind == SimRequest::Kind::Output && q.report[1] == 0x02) a = {true, true, {}, {}, {}, {}};
    if (q.kind == SimRequest::Kind::Feature) a = {true, false, {0, 0x7F, 1}, {}, {}, {0, 0x5A}};
    return a;  // anything else: the script
  });
  InputRecorder in;
  auto d = b->Open(*b->IdOf("chip"), {}, in.Fn());
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 1}));
  EXPECT_FALSE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 2}));
  EXPECT_TRUE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 9}));  // passed on to the script
  // One answer from the responder and one from the script; the refused set between them sends
  // nothing.
  auto inputs = in.WaitFor(2);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].second, (std::vector<uint8_t>{0, 0x41}));
  EXPECT_EQ(inputs[1].second, (std::vector<uint8_t>{0, 0x99}));
  EXPECT_TRUE((*d)->SetReport(ReportType::Feature, std::vector<uint8_t>{0, 5}));
  inputs = in.WaitFor(3);  // the model's own input report after the feature set
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[2].second, (std::vector<uint8_t>{0, 0x5A}));
  std::vector<uint8_t> got(4, 0);
  // The held answer keeps its own length: the call returns 3, although featureReportSize is 4.
  auto n = (*d)->GetReport(ReportType::Feature, got);  // not handled: the held answer
  ASSERT_TRUE(n);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + *n), (std::vector<uint8_t>{0, 0x7F, 1}));
  // Three output sets, one feature set and the get, which reached the responder before the held
  // answer was used.
  EXPECT_EQ(seen.size(), 5u);
  b->SetResponder("chip", nullptr);
  // The script has no rule for 00 02, so without the responder the set simply succeeds.
  EXPECT_TRUE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 2}));  // no refusal any more
  EXPECT_EQ(seen.size(), 5u);  // removed
  b->Stop();
}

}  // namespace sim_backend_test
}  // namespace platform::hid
