// The user-client layer: table checks, look-ups, a registration that goes while a call runs, and
// results queued to a notification port's own thread.
#include "platform/userclient/userclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace platform::userclient {
namespace userclient_test {

using namespace std::chrono_literals;

// Selector 0: one scalar, returns it; selector 1: blocks until released; selector 2: no handler.
class TestClient : public IOUserClient {
 public:
  // Set when Block is entered. A promise takes one value only, so selector 1 can run once for each
  // client.
  std::promise<void> entered;
  // Must be assigned before selector 1 is called, as Block waits on it.
  std::shared_future<void> release;

  IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* args, const IOExternalMethodDispatch*, void*,
                          void*) override {
    // The first number is the count of input scalars, the second the size in bytes of the input
    // structure.
    static const IOExternalMethodDispatch table[3] = {
        {&TestClient::Echo, 1, 0, 0, 0}, {&TestClient::Block, 0, 0, 0, 0}, {nullptr, 0, 4, 0, 0}};
    // Has to come before the table is indexed: selector 3 is already past its end.
    if (selector >= 3) return kIOReturnUnsupported;
    // `this` goes along as the target, from which the static handlers get their object back.
    return IOUserClient::externalMethod(selector, args, &table[selector], this, nullptr);
  }
  static IOReturn Echo(void*, void*, IOExternalMethodArguments* a) { return static_cast<IOReturn>(a->scalarInput[0]); }
  static IOReturn Block(void* target, void*, IOExternalMethodArguments*) {
    auto* self = static_cast<TestClient*>(target);
    self->entered.set_value();
    self->release.wait();
    return kIOReturnSuccess;
  }
};

// Members are destroyed in reverse, so the registration ends before the client and the service it
// points to. The factory gives the same client to every open of type 0 and none to other types.
struct Fixture {
  IOService service;
  std::shared_ptr<TestClient> client = NewUserClient<TestClient>();
  RegisteredService registration = RegisterService("UserClientTestService", {{"ProductID", 7}}, &service,
                                                   [c = client](uint32_t type) -> std::shared_ptr<IOUserClient> {
                                                     return type == 0 ? c : nullptr;
                                                   });
  ConnectionHandle Open() {
    auto found = MatchingServices({"UserClientTestService", {{"ProductID", 7}}});
    EXPECT_EQ(found.size(), 1u);
    ConnectionHandle c;
    if (!found.empty()) {
      EXPECT_EQ(ServiceOpen(found[0], 0, &c), kIOReturnSuccess);
    }
    return c;
  }
};

TEST(PlatformUserClient, TheTableDecidesCountsAndSizes) {
  Fixture f;
  EXPECT_TRUE(MatchingServices({"UserClientTestService", {{"ProductID", 8}}}).empty());
  // A property the service does not have fails the match just as a different value does.
  EXPECT_TRUE(MatchingServices({"UserClientTestService", {{"VendorID", 7}}}).empty());
  auto c = f.Open();
  const uint64_t one[1] = {0x1234};
  const uint64_t two[2] = {1, 2};
  const uint8_t four[4] = {};
  EXPECT_EQ(ConnectCallMethod(c, 0, one, {}), 0x1234u);
  EXPECT_EQ(ConnectCallMethod(c, 0, two, {}), kIOReturnBadArgument);
  EXPECT_EQ(ConnectCallMethod(c, 0, one, four), kIOReturnBadArgument);
  uint64_t out[1];
  // Room for one output scalar is a mismatch too, since the row expects none.
  EXPECT_EQ(ConnectCallMethod(c, 0, one, {}, out), kIOReturnBadArgument);
  EXPECT_EQ(ConnectCallMethod(c, 2, {}, four), kIOReturnSuccess);  // no handler
  EXPECT_EQ(ConnectCallMethod(c, 3, {}, {}), kIOReturnUnsupported);
  EXPECT_EQ(ServiceClose(c), kIOReturnSuccess);
  EXPECT_TRUE(f.client->isTerminated());
  // The service is still registered, so the closed connection is what the code reports.
  EXPECT_EQ(ConnectCallMethod(c, 0, one, {}), kIOReturnNotOpen);
}

TEST(PlatformUserClient, UnregisteringWaitsForTheCallInProgress) {
  Fixture f;
  std::promise<void> release;
  f.client->release = release.get_future().share();
  auto c = f.Open();
  auto call = std::async(std::launch::async, [&] { return ConnectCallMethod(c, 1, {}, {}); });
  // Once Block has been entered, the call holds the service's gate. Without this wait,
  // unregistering could come first and the call would get kIOReturnNoDevice.
  f.client->entered.get_future().wait();
  std::atomic<bool> gone{false};
  std::thread unregister([&] {
    f.registration.Unregister();
    gone = true;
  });
  // Gives the other thread time to reach its wait. A slow thread can only make the check below
  // weaker, not make it fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(gone.load());  // still inside the service
  release.set_value();
  unregister.join();
  EXPECT_EQ(call.get(), kIOReturnSuccess);
  const uint64_t one[1] = {5};
  // The handle outlives the registration and still gives a proper code.
  EXPECT_EQ(ConnectCallMethod(c, 0, one, {}), kIOReturnNoDevice);
  EXPECT_TRUE(MatchingServices({"UserClientTestService", {}}).empty());
}

struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint64_t>> args;
  std::thread::id thread;
  // Runs on the port's thread. The values are copied because the array belongs to the queued item,
  // which ends after the callback.
  static void Callback(void* refcon, IOReturn, const uint64_t* a, uint32_t n) {
    auto* self = static_cast<Received*>(refcon);
    std::lock_guard lock(self->mu);
    self->args.emplace_back(a, a + n);
    self->thread = std::this_thread::get_id();
    self->cv.notify_all();
  }
};

TEST(PlatformUserClient, ResultsRunOnThePortsThreadAndAreDroppedOnceItIsGone) {
  Received received;
  AsyncReference64 ref{};
  ref[kIOAsyncCalloutFuncIndex] = reinterpret_cast<uint64_t>(&Received::Callback);
  ref[kIOAsyncCalloutRefconIndex] = reinterpret_cast<uint64_t>(&received);
  {
    NotificationPort port;
    ref[kIOAsyncReservedIndex] = port.Port();
    const uint64_t args[2] = {7, 8};
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref, kIOReturnSuccess, args), kIOReturnSuccess);
    // Declared after the port, so it is released before the port's destructor joins a thread that
    // may want this mutex.
    std::unique_lock lock(received.mu);
    ASSERT_TRUE(received.cv.wait_for(lock, 5s, [&] { return !received.args.empty(); }));
    EXPECT_EQ(received.args[0], (std::vector<uint64_t>{7, 8}));
    EXPECT_NE(received.thread, std::this_thread::get_id());
  }
  const uint64_t args[1] = {9};
  EXPECT_EQ(IOUserClient::sendAsyncResult64(ref, kIOReturnSuccess, args), kIOReturnNotReady);
}

}  // namespace userclient_test
}  // namespace platform::userclient
