// The lighting-sync built-ins through the evaluator, and the gathering of the fixture device's
// configuration through device support and the device handler's lock.
#include "core/models/glimsync_builtins/glimsync_builtins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/config/fake.h"
#include "core/device/support/builtins.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/raw.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/domains/device.h"
#include "core/utils/glimsync_executor/executor.h"
#include "core/utils/glimsync_unified_actions/unified_actions.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "parenth/parenth.h"

namespace core::models::glimsync_builtins {
namespace glimsync_builtins_test {

constexpr std::uint32_t kPid = 0x4B56D001;

// What reached the lighting sync's run loop, and what the frame executor was asked to rewrite.
struct Recorder : utils::glimsync_executor::ProductRewriter {
  void RewriteProductId(std::uint32_t pid) override { Note(base::Sprintf("executor rewrite %x", pid)); }
  void Note(std::string s) {
    std::lock_guard g(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> Take() {
    std::lock_guard g(mu);
    return std::exchange(log, {});
  }
  std::mutex mu;
  std::vector<std::string> log;
};

struct Runtime {
  std::shared_ptr<core::device::support::testing::RecordingDriver> driver =
      std::make_shared<core::device::support::testing::RecordingDriver>();
  std::shared_ptr<core::config::FakeConfig> config = std::make_shared<core::config::FakeConfig>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<core::device::support::DeviceDeclaration> decl;
};

Runtime& TheRuntime() {
  static Runtime* r = [] {
    auto* r = new Runtime;
    parenth::InitLisp();
    core::device::support::InitDevicePackage();
    Initialize(utils::glimsync_unified_actions::NewUnifiedActions(r->recorder));
    const char* dir = std::getenv("KV_TEST_DATA");
    auto loaded = parenth::ProcessFileInEnvironment(std::string(dir ? dir : "data") + "/lighting.device",
                                                    parenth::GlobalEnvironment());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().Text());
    core::device::support::SetConfig(r->config);
    core::device::support::SetDeviceDriver(r->driver);
    auto service = std::make_shared<core::device::support::DeviceSupportService>(nullptr, r->driver);
    core::device::support::RegisterServiceBufferBuiltins();  // serialize-api-to-bytearray
    core::device::support::SetService(service);
    core::device::support::SetGlimSyncControlLoop([r](const core::device::support::GlimSyncControlEvent& e) -> base::Status {
      r->recorder->Note(base::Sprintf("event %d handle %d", e.EventType, e.DeviceHandle));
      return base::Fail("the run loop's answer is ignored");
    });
    auto decl = core::device::support::GetDeviceWithPIDAllowLazyLoad(kPid);
    if (!decl || !*decl) {
      ADD_FAILURE() << "fixture device: " << (decl ? "absent" : decl.error().Text());
      std::abort();
    }
    r->decl = *decl;
    r->decl->AddHandle(3);
    r->decl->AddHandle(4);
    r->decl->Connected = true;
    return r;
  }();
  return *r;
}

std::string Lisp(const std::string& expr) {
  auto r = parenth::ParseAndEvalAll(expr);
  if (!r) return "error: " + r.error().Text();
  return parenth::PrintString(r->get());
}

// A result against the wanted one: "error: " alone stands for any error, "error: TEXT" for an
// error whose message ends with TEXT (the interpreter puts the failing form before it).
void ExpectResult(const std::string& got, const std::string& want, const std::string& expr) {
  if (want.rfind("error: ", 0) != 0) {
    EXPECT_EQ(got, want) << expr;
    return;
  }
  const std::string text = want.substr(7);
  EXPECT_EQ(got.rfind("error: ", 0), 0u) << expr << " gave " << got;
  EXPECT_TRUE(got.size() >= text.size() && got.compare(got.size() - text.size(), text.size(), text) == 0)
      << expr << " gave " << got;
}

class GlimSyncBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = &TheRuntime();
    runtime->recorder->Take();
    Lisp("(set! called '())");
    device.Id = 1;
    device.ConnectedProductId = kPid;
  }
  void TearDown() override {
    Lisp("(set! init-answer nil) (set! sequences-answer '()) (set! actuation-answer #f) (set! region-answer \"eu\")"
         "(set! plane-answer 4)"
         "(set! zones-answer '((glim-sync-zone 1 2 3 4 5 0) (glim-sync-zone-bitmap-hid-code 70000 4 1 2 30 6 7 8 1)"
         " (glim-sync-zone-linear 5 6 2 9 10 11 0)))");
    runtime->decl->Connected = true;
  }
  // The gathered configuration as connection data, and the gathering's error.
  std::pair<std::string, std::string> Gathered() {
    module_ipc::DeviceConnectionData data;
    auto st = AddGlimSyncConfigToDeviceConnectionData(data, device);
    return {base::JsonMarshal(data.GlimSyncData).value_or("?"), st ? std::string() : st.error().Text()};
  }

  Runtime* runtime = nullptr;
  domains::Device device;
};

TEST_F(GlimSyncBuiltinsTest, ConstructorsCheckTheirArgumentsAndCutToFieldWidth) {
  auto zone = [](const std::string& expr) -> std::string {
    auto r = parenth::ParseAndEvalAll(expr);
    if (!r) return "error: " + r.error().Text();
    auto z = parenth::ObjectValueAs<module_ipc::GlimSyncZone>(r->get(), kGlimSyncZoneTag);
    if (z) return base::JsonMarshal(*z).value_or("?");
    auto a = parenth::ObjectValueAs<module_ipc::ActuationLevel>(r->get(), kActuationLevelTag);
    return a ? base::JsonMarshal(*a).value_or("?") : std::string("not a host object");
  };
  struct Case {
    std::string expr, want;
  } cases[] = {
      {"(glim-sync-zone 70000 2 3 4 5 6)",
       R"({"x":4464,"y":2,"bitmap_x":0,"bitmap_y":0,"hid_code":0,"red_byte_offset":3,"green_byte_offset":4,"blue_byte_offset":5,"buffer_index":6,"linear_index":0})"},
      {"(glim-sync-zone 1 2 3 4 5 6.0)", "error: All arguments to glim-sync-zone need to be integers"},
      {"(glim-sync-zone 1 2 3 4 5)", "error: "},  // the exact count is the interpreter's check
      {"(glim-sync-zone-bitmap-hid-code 1 2 258 4 5 -1 7 8 9)",
       R"({"x":1,"y":2,"bitmap_x":2,"bitmap_y":4,"hid_code":5,"red_byte_offset":4294967295,"green_byte_offset":7,"blue_byte_offset":8,"buffer_index":9,"linear_index":0})"},
      {"(glim-sync-zone-bitmap-hid-code 1 2 3 4 \"5\" 6 7 8 9)",
       "error: All arguments to glim-sync-zone-bitmap-hid-code need to be integers"},
      {"(glim-sync-zone-linear 1 2 300 4 5 6 7)",
       R"({"x":1,"y":2,"bitmap_x":0,"bitmap_y":0,"hid_code":0,"red_byte_offset":4,"green_byte_offset":5,"blue_byte_offset":6,"buffer_index":7,"linear_index":44})"},
      {"(glim-sync-zone-linear 1 2 3 4 5 6 'x)", "error: All arguments to glim-sync-zone-linear need to be integers"},
      {"(glim-sync-actuation_level 260 70000)", R"({"hid":4,"level":4464})"},
      {"(glim-sync-actuation_level 1 nil)", "error: All arguments of glim-sync-actuation_level need to be integer"},
  };
  for (const auto& c : cases) {
    ExpectResult(zone(c.expr), c.want, c.expr);
  }
  // The plane constants are protected.
  EXPECT_EQ(Lisp("(list COORDINATE_PLANE_DESK COORDINATE_PLANE_BACK_WALL_ABOVE_DESK COORDINATE_PLANE_BACK_WALL_BELOW_DESK)"),
            "(0 1 4)");
  EXPECT_EQ(Lisp("(set! COORDINATE_PLANE_DESK 3)").rfind("error: ", 0), 0u);
  EXPECT_EQ(Lisp("COORDINATE_PLANE_DESK"), "0");
}

TEST_F(GlimSyncBuiltinsTest, TheFixturesConnectionDataInKeyOrder) {
  auto [json, err] = Gathered();
  EXPECT_EQ(err, "");
  EXPECT_EQ(json,
            R"({"has_glim_sync":true,"whitelisted":true,"calculation_offset":4,)"
            R"("custom_init_write_buffers":{"write_buffers":[],"mixes_read_and_write_chunks":false,"no_preempt":false},)"
            R"("step_ms":10,"zones":[)"
            R"({"x":1,"y":2,"bitmap_x":0,"bitmap_y":0,"hid_code":0,"red_byte_offset":3,"green_byte_offset":4,"blue_byte_offset":5,"buffer_index":0,"linear_index":0},)"
            R"({"x":4464,"y":4,"bitmap_x":1,"bitmap_y":2,"hid_code":30,"red_byte_offset":6,"green_byte_offset":7,"blue_byte_offset":8,"buffer_index":1,"linear_index":0},)"
            R"({"x":5,"y":6,"bitmap_x":0,"bitmap_y":0,"hid_code":0,"red_byte_offset":9,"green_byte_offset":10,"blue_byte_offset":11,"buffer_index":0,"linear_index":2}],)"
            R"("zone_write_buffers":{"write_buffers":[{"protocol":0,"buffer":[2,0,0,0,4,0,0,0,1,2,0,0]}],"mixes_read_and_write_chunks":false,"no_preempt":false},)"
            R"("has_bitmap_coordinates":true,"has_linear_indexing":false,"has_hid_codes":true,"actuation_level":[],)"
            R"("can_coexist_with_sequencer":false,"region":"eu","defaultCoordinatePlane":4})");
  EXPECT_EQ(Lisp("called"),
            "(pre-init step coexists offset init sequences zone-write hid bitmap linear actuation zones region plane)");
}

TEST_F(GlimSyncBuiltinsTest, GatheringCases) {
  const std::string kNoGathering = R"({"has_glim_sync":false)";
  struct Case {
    std::string name;
    std::string setup;      // Lisp run first
    std::string error;      // the gathering's error, empty for success
    std::string jsonPart;   // found in the connection data
    std::string called;     // the functions that ran, when it matters
  } cases[] = {
      {"no zones", "(set! zones-answer '())", "get-glim-sync-zone-data must return a non-zero number of zones", kNoGathering, ""},
      {"zones not a list", "(set! zones-answer 5)", "value returned by get-glim-sync-zone-data must be a list", kNoGathering, ""},
      {"a zone that is no zone", "(set! zones-answer '((glim-sync-actuation_level 1 2)))",
       "entries in the list returned by get-glim-sync-zone-data must be glim sync zones", kNoGathering, ""},
      {"a zone that fails", "(set! zones-answer '((glim-sync-zone 1)))",
       "Error calling eval on list entry in get-glim-sync-zone-data", kNoGathering, ""},
      {"plane 8", "(set! plane-answer 8)", "", R"("defaultCoordinatePlane":8})", ""},
      {"plane 9", "(set! plane-answer 9)",
       "value returned by get-glim-sync-coordinate-plane must be an integer < GLIMSYNC_V2_COORDINATE_PLANE_MAX", kNoGathering, ""},
      {"plane a", "(set! plane-answer \"a\")",
       "value returned by get-glim-sync-coordinate-plane must be an integer in the range 0-255", kNoGathering, ""},
      {"plane -1", "(set! plane-answer -1)",
       "value returned by get-glim-sync-coordinate-plane must be an integer in the range 0-255", kNoGathering, ""},
      {"region not text", "(set! region-answer 'eu)", "value returned by get-glim-sync-region must be a string", kNoGathering,
       ""},
      {"init buffers a list", "(set! init-answer '(1))", "Invalid result from get-glim-sync-custom-init-write", kNoGathering,
       "(pre-init step coexists offset init)"},
      {"init buffers written", "(set! init-answer (serialize-api-to-bytearray 1263980545 \"{\\\"colours\\\":{\\\"r\\\":9}}\"))",
       "", R"("custom_init_write_buffers":{"write_buffers":[{"protocol":0,"buffer":[2,0,0,0,4,0,0,0,9,0,0,0]}])", ""},
      {"listed sequences", "(set! sequences-answer '(\"lights\" lights))", "",
       R"("zone_write_buffers":{"write_buffers":[{"protocol":2,"buffer":[5,0,0,0,4,0,0,0,7,0,0,0]},{"protocol":2,"buffer":[5,0,0,0,4,0,0,0,7,0,0,0]}],"mixes_read_and_write_chunks":false)",
       "(pre-init step coexists offset init sequences hid bitmap linear actuation zones region plane)"},
      {"a listed name that is no sequence", "(set! sequences-answer '(\"colours\"))",
       "sequence specified in get-glim-sync-sequences-used-for-zone-writes is not a sequence", kNoGathering, ""},
      {"a listed number", "(set! sequences-answer '(5))", "Invalid value in sequences for zone writes: 5", kNoGathering, ""},
      {"actuation off", "", "", R"("actuation_level":[])",
       "(pre-init step coexists offset init sequences zone-write hid bitmap linear actuation zones region plane)"},
      {"actuation on", "(set! actuation-answer #t)", "", R"("actuation_level":[{"hid":4,"level":300},{"hid":4,"level":4464}])",
       "(pre-init step coexists offset init sequences zone-write hid bitmap linear actuation levels zones region plane)"},
      {"disconnected", "", "", kNoGathering, "()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lisp("(set! called '())");
    if (!c.setup.empty()) {
      ASSERT_EQ(Lisp(c.setup).rfind("error: ", 0), std::string::npos) << Lisp(c.setup);
    }
    if (c.name == "disconnected") runtime->decl->Connected = false;
    auto [json, err] = Gathered();
    EXPECT_EQ(err, c.error);
    EXPECT_NE(json.find(c.jsonPart), std::string::npos) << json;
    if (!c.called.empty()) {
      EXPECT_EQ(Lisp("called"), c.called);
    }
    TearDown();
  }

  // A counterfeit record gets nothing and is no error; neither is a product without a declaration.
  for (bool counterfeit : {true, false}) {
    device.IsCounterfeit = counterfeit;
    device.ConnectedProductId = counterfeit ? kPid : 0x4B56D0FF;
    auto [json, err] = Gathered();
    EXPECT_EQ(err, "");
    EXPECT_EQ(json.rfind(kNoGathering, 0), 0u);
    EXPECT_EQ(Lisp("called"), "()");
  }
}

TEST_F(GlimSyncBuiltinsTest, PausingAndRewritingFromDeviceFiles) {
  auto& rec = *runtime->recorder;
  EXPECT_EQ(Lisp("(pause-glim-sync 1263980545)"), "()");
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"event 2 handle 3", "event 2 handle 4"}));
  EXPECT_EQ(Lisp("(resume-glim-sync 1263980545)"), "()");
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"event 3 handle 3", "event 3 handle 4"}));

  // The body runs between the pauses and the resumes; the first failing form ends it, and the
  // handles are resumed all the same.
  EXPECT_EQ(Lisp("(pause-glim-sync-for-block (+ 1263980544 1) (note 'first) (no-such-function) (note 'third))")
                .rfind("error: ", 0),
            0u);
  EXPECT_EQ(Lisp("called"), "(first)");
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"event 2 handle 3", "event 2 handle 4", "event 3 handle 3",
                                                  "event 3 handle 4"}));
  EXPECT_EQ(Lisp("(pause-glim-sync-for-block 1263980545 1 2)"), "2");
  EXPECT_EQ(rec.Take().size(), 4u);

  struct Case {
    std::string expr, want;
    std::vector<std::string> log;
  } cases[] = {
      {"(pause-glim-sync \"1\")", "error: pause-glim-sync-for-block: product id should be an integer", {}},
      {"(resume-glim-sync 5)", "error: pause-glim-sync-for-block: could not find product id 5", {}},
      {"(pause-glim-sync-for-block 'x (note 'never))", "error: pause-glim-sync-for-block: product id should be an integer", {}},
      {"(pause-glim-sync-for-block (car nil 1))", "error: ", {}},
      {"(glim-sync-make-device-rewrite 1263980545)", "()",
       {"event 8 handle 3", "event 8 handle 4", "executor rewrite 4b56d001"}},
      {"(glim-sync-make-device-rewrite (+ 4294967296 5))", "()", {"executor rewrite 5"}},
      {"(glim-sync-make-device-rewrite 1.5)", "error: glim-sync-make-device-rewrite: product id should be an integer", {}},
  };
  for (const auto& c : cases) {
    ExpectResult(Lisp(c.expr), c.want, c.expr);
    EXPECT_EQ(rec.Take(), c.log) << c.expr;
  }
  EXPECT_EQ(Lisp("called"), "(first)");
}

}  // namespace glimsync_builtins_test
}  // namespace core::models::glimsync_builtins
