#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/message.h"

namespace eventing {
namespace eventing_test {

TEST(Message, EnvelopeBytesAndReading) {
  struct Rec {
    int64_t a = 1;
    std::string b = "x<y";
    static base::JsonFields JsonDecl() { return {"Rec", {base::JsonField<&Rec::a>("a"), base::JsonField<&Rec::b>("b")}}; }
  };
  EXPECT_EQ(*BuildMessage("EVENT_X", {}), R"({"event":"EVENT_X","data":null})");
  EXPECT_EQ(*BuildMessage("EVENT_X", Rec{}), R"({"event":"EVENT_X","data":{"a":1,"b":"x\u003cy"}})");
  EXPECT_EQ(*BuildMessage("EVENT_X", base::JsonAny::FromEncoded("{}")), R"({"event":"EVENT_X","data":{}})");
  EXPECT_FALSE(BuildMessage("EVENT_X", std::numeric_limits<double>::quiet_NaN()));

  auto m = ParseMessage(R"({"event":"E","data":{"n":2,"s":"t"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Event, "E");
  EXPECT_EQ(m->Data["n"].get<double>(), 2.0);
  auto noEvent = ParseMessage(R"({"data":1})");
  ASSERT_TRUE(noEvent);
  EXPECT_EQ(noEvent->Event, "");
  EXPECT_FALSE(ParseMessage("[1]"));
  EXPECT_FALSE(ParseMessage(R"({"event":5})"));
  EXPECT_FALSE(ParseMessage(R"({"event":5,"data":1})"));
  EXPECT_FALSE(ParseMessage("not json"));
  // Envelopes in other shapes than our own read as the record reader reads them.
  struct Case {
    const char* frame;
    const char* event;
    const char* data;  // compact text
  };
  for (const Case& c : std::vector<Case>{
           {R"({"data":[1,"x"],"event":"E"})", "E", R"([1.0,"x"])"},
           {R"({"Event":"E","DATA":2})", "E", "2.0"},
           {R"({"event":"E","other":1,"data":null})", "E", "null"},
           {R"({"event":"E"} trailing)", "E", "null"},
           {R"({"event":null,"data":true})", "", "true"},
           {R"({"event":"a\"b","data":{}})", "a\"b", "{}"},
       }) {
    auto r = ParseMessage(c.frame);
    ASSERT_TRUE(r) << c.frame;
    EXPECT_EQ(r->Event, c.event) << c.frame;
    EXPECT_EQ(r->Data.dump(), c.data) << c.frame;
  }

  // The name is read without parsing only from our own envelope's start.
  struct Peek {
    std::string_view frame;
    std::optional<std::string_view> name;
  };
  for (const Peek& p : std::vector<Peek>{
           {R"({"event":"EVENT_X","data":null})", "EVENT_X"},
           {R"({"event":"","data":1})", ""},
           {R"({"event":"a\"b","data":1})", std::nullopt},
           {R"({"data":1,"event":"E"})", std::nullopt},
           {R"({ "event":"E"})", std::nullopt},
           {R"({"Event":"E"})", std::nullopt},
           {R"({"event":5})", std::nullopt},
           {R"({"event":"unterminated)", std::nullopt},
       }) {
    EXPECT_EQ(PeekEventName(p.frame), p.name) << p.frame;
  }

  SocketAuthenticationData auth;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"Token":"abc"})", auth));
  EXPECT_EQ(auth.Token, "abc");
}

// Collects handler calls.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
};

TEST(LocalEventManager, DispatchesByNameTakesPendingRegistrationsAndSkipsBadEnvelopes) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("eventing", base::LogLevel::kError, log);
  Calls calls;
  SetProcessEventManager(nullptr);
  std::string early = Register("EVENT_EARLY", [&](const nlohmann::json& d) { calls.Add("early:" + d.dump()); });
  auto manager = std::make_shared<LocalEventManager>();
  std::string gone = manager->Register("EVENT_A", [&](const nlohmann::json&) { calls.Add("removed"); });
  manager->Register("EVENT_A", [&](const nlohmann::json& d) { calls.Add("a:" + d.dump()); });
  manager->Unregister("EVENT_A", gone);
  manager->Unregister("EVENT_A", "no such id");
  manager->Unregister("EVENT_NEVER", gone);
  manager->Run();

  auto queue = manager->GetSendChannel();
  EXPECT_EQ(queue->Cap(), 256u);
  ASSERT_TRUE(queue->TrySend("garbage"));
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_NOBODY","data":1})"));
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_A","data":{"k":1}})"));
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_EARLY","data":null})"));
  ASSERT_TRUE(calls.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(calls.mu);
    std::sort(calls.seen.begin(), calls.seen.end());
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"a:{\"k\":1.0}", "early:null"}));
  }
  // The pending registration kept its id through the hand-over.
  manager->Unregister("EVENT_EARLY", early);
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_EARLY","data":2})"));
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_A","data":3})"));
  ASSERT_TRUE(calls.WaitFor(3));
  {
    std::lock_guard<std::mutex> lock(calls.mu);
    EXPECT_EQ(calls.seen.back(), "a:3.0");
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("eventing");
  auto messages = log->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Error parsing backend socket message: ", 0), 0u);

  // With a process-wide manager set, package registrations go straight to it.
  SetProcessEventManager(manager);
  Register("EVENT_LATE", [&](const nlohmann::json&) { calls.Add("late"); });
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_LATE","data":null})"));
  ASSERT_TRUE(calls.WaitFor(4));
  SetProcessEventManager(nullptr);
  // A closed queue ends the loop; the manager can then go without waiting.
  (void)queue->Close();
  manager.reset();
}


TEST(EventRegistry, TwoRegistriesKeepTheirOwnManagersAndPendingLists) {
  Registry mine;
  SetProcessEventManager(nullptr);
  Calls calls;
  std::string pendingId = mine.Register("EVENT_A", [&](const nlohmann::json&) { calls.Add("mine"); });
  Register("EVENT_A", [&](const nlohmann::json&) { calls.Add("default"); });
  EXPECT_EQ(mine.PendingEvents(), std::vector<std::string>{"EVENT_A"});
  auto defaults = DefaultRegistry().PendingEvents();
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), "EVENT_A"), defaults.end());
  // The default registry's list goes to a manager that never runs.
  LocalEventManager sink;
  TakePendingRegistrations(sink);

  auto manager = std::make_shared<LocalEventManager>();
  mine.TakePending(*manager);
  EXPECT_TRUE(mine.PendingEvents().empty());
  mine.SetManager(manager);
  EXPECT_EQ(mine.Manager(), manager);
  EXPECT_EQ(ProcessEventManager(), nullptr);
  // A registry with a manager registers on it.
  mine.Register("EVENT_B", [&](const nlohmann::json&) { calls.Add("direct"); });
  EXPECT_TRUE(mine.PendingEvents().empty());
  manager->Run();
  auto queue = manager->GetSendChannel();
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_A","data":null})"));
  ASSERT_TRUE(calls.WaitFor(1));
  // The id given while pending names the handler on the manager.
  manager->Unregister("EVENT_A", pendingId);
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_A","data":null})"));
  ASSERT_TRUE(queue->TrySend(R"({"event":"EVENT_B","data":null})"));
  ASSERT_TRUE(calls.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(calls.mu);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"mine", "direct"}));
  }
  mine.SetManager(nullptr);
  (void)queue->Close();
  manager.reset();
}

}  // namespace eventing_test
}  // namespace eventing
