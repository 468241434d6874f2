// The clip service's routes in the running suite without a display, asked with the core API key
// the hub handed the desktop client: the recorder cannot capture, so the core has none of them
// and answers their paths as unknown ones.
#include <gtest/gtest.h>

#include <string>

#include "e2e/support/demo_suite_reads.h"

namespace clip_routes_road_test {

// Whatever display the test run has, the shared suite's hub has none.
using e2e::DemoSuiteReads;

TEST_F(DemoSuiteReads, WithoutADisplayTheCoreAnswersTheClipLibraryAsAnUnknownPath) {
  // The core's own root route answers first, so the 404 below is the core's and not a core that
  // is still starting.
  auto root = CoreCall("GET", "/", "", [](const web::HttpResponse& r) { return r.status == 200; });
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ(root->body, R"({"error": {"message": "Nothing here"}})");

  auto clips = CoreCall("GET", "/reelmark/clips");
  ASSERT_TRUE(clips) << clips.error().Text();
  EXPECT_EQ(clips->status, 404);
  EXPECT_EQ(clips->body, "Page not found");
}

}  // namespace clip_routes_road_test
