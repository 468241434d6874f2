/*
 * Runs the scan handler against a scanner that records what it is given, first by direct calls
 * with parsed JSON and then through the clip event registry. The first test fixes which payloads
 * reach the scanner and with how many games. The second shows that the registration waits in the
 * clip registry, and not in the default one, until a fake socket takes it over and delivers an
 * event.
 */
#include "core/reelmark_domains/tova_events/tova_events.h"

#include <gtest/gtest.h>

#include "core/reelmark_domains/eventing/eventing.h"
#include "shared/eventing/fake_event_manager.h"

namespace reelmark_tova_events_test {

namespace rd = core::reelmark_domains;

class RecordingScanner final : public rd::tova_events::LibraryScanningService {
 public:
  void HandleData(const std::vector<rd::CondensedLibraryGame>& applications) override { calls.push_back(applications); }
  std::vector<std::vector<rd::CondensedLibraryGame>> calls;
};

TEST(ReelmarkApplicationsScanned, TheScannedLibraryGoesToTheClipScanner) {
  struct Case {
    std::string name;
    std::string data;
    int calls;
    size_t games;
  };
  const std::vector<Case> cases = {
      {"two games", R"({"applications":[{"name":"Portal","scanner_id":1},{"name":"Doom"}]})", 1, 2},
      {"a null list", R"({"applications":null})", 1, 0},
      {"no list", R"({})", 1, 0},
      {"a list of the wrong shape", R"({"applications":"Portal"})", 0, 0},
  };
  for (const auto& c : cases) {
    auto scanner = std::make_shared<RecordingScanner>();
    rd::tova_events::service(scanner).applicationScanEventHandler(nlohmann::json::parse(c.data));
    ASSERT_EQ(static_cast<int>(scanner->calls.size()), c.calls) << c.name;
    // The wrong-shape case records no call, so calls[0] exists only when a call was expected.
    if (c.calls) {
      EXPECT_EQ(scanner->calls[0].size(), c.games) << c.name;
    }
  }
}

TEST(ReelmarkApplicationsScanned, RegisteredOnTheClipSocketOnly) {
  eventing::FakeEventManager sink;
  // Detaching the manager and draining into a throwaway sink leaves the registry empty, so the
  // exact comparison below sees just this test's registration.
  rd::eventing::ClipRegistry().SetManager(nullptr);
  rd::eventing::ClipRegistry().TakePending(sink);
  // The default registry is not drained, so it is compared with a snapshot instead.
  auto before = ::eventing::DefaultRegistry().PendingEvents();
  auto scanner = std::make_shared<RecordingScanner>();
  rd::tova_events::service events(scanner);
  events.RegisterEvents();
  EXPECT_EQ(rd::eventing::ClipRegistry().PendingEvents(), std::vector<std::string>{"EVENT_APPLICATIONS_SCANNED"});
  EXPECT_EQ(::eventing::DefaultRegistry().PendingEvents(), before);
  // Once the clip socket takes the registration over, its events reach the scanner.
  eventing::FakeEventManager socket;
  rd::eventing::ClipRegistry().TakePending(socket);
  socket.Deliver("EVENT_APPLICATIONS_SCANNED", nlohmann::json::parse(R"({"applications":[{"name":"Portal"}]})"));
  ASSERT_EQ(scanner->calls.size(), 1u);
  EXPECT_EQ(scanner->calls[0][0].Name, "Portal");
}

}  // namespace reelmark_tova_events_test
