// The desktop client's small stores through the running hub: a key-store pair written, read and
// deleted, content marked viewed and read back, and the window information this platform gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"

namespace client_stores_test {

using J = nlohmann::json;

class ClientStoresE2E : public e2e::ClientRoadTest {
 protected:
  ClientStoresE2E() : e2e::ClientRoadTest("e2e_stores") {}
};

TEST_F(ClientStoresE2E, KeyStoreViewedContentAndWindowInformation) {
  // Ask gives the status and the parsed body; this body is kept because the read and the list
  // below are compared with it.
  auto [created, pair] = Ask("PUT", "/v1/appKeyStore", R"({"app":"client","key":"sidebar","value":"collapsed"})");
  EXPECT_EQ(created, 201);
  EXPECT_EQ(pair["appKey"]["value"], "collapsed");
  auto [read, again] = Ask("GET", "/v1/appKeyStore?app=client&key=sidebar");
  EXPECT_EQ(read, 200);
  EXPECT_EQ(again, pair);
  auto [listed, keys] = Ask("GET", "/v1/appKeyStore?app=client");
  EXPECT_EQ(listed, 200);
  // Without a key the answer lists the bare pairs, not wrapped in "appKey". Exact equality also
  // requires that the app holds no other pair, so this runs before the delete.
  EXPECT_EQ(keys["keys"], J::array({pair["appKey"]}));
  EXPECT_EQ(Ask("DELETE", "/v1/appKeyStore?app=client&key=sidebar").first, 200);
  auto [gone, error] = Ask("GET", "/v1/appKeyStore?app=client&key=sidebar");
  EXPECT_EQ(gone, 404);
  EXPECT_EQ(error, (J{{"error", "app/key pair not found"}}));

  // Asked before the POST, so the later true can only come from the marking.
  EXPECT_EQ(Ask("GET", "/contentViewHistory/whats_new_modal_9.9.9").second, (J{{"hasContentBeenViewed", false}}));
  EXPECT_EQ(Ask("POST", "/contentViewHistory/whats_new_modal_9.9.9").first, 200);
  EXPECT_EQ(Ask("GET", "/contentViewHistory/whats_new_modal_9.9.9").second, (J{{"hasContentBeenViewed", true}}));
  EXPECT_EQ(Ask("POST", "/contentViewHistory", R"({"ids":["tour"]})").first, 200);
  // JSON arrays compare in order: "tour" must come first although it was marked second. The
  // unmarked "unseen" is left out of idsViewed and turns allViewed false.
  EXPECT_EQ(Ask("GET", "/contentViewHistory?ids=tour,whats_new_modal_9.9.9,unseen").second,
            J::parse(R"({"hasContentBeenViewed":{"idsViewed":["tour","whats_new_modal_9.9.9"],"allViewed":false}})"));

  // The handle 77 is not echoed: the answer is a success with empty and zero fields.
  auto [window, info] = Ask("POST", "/windowInformation", R"({"hwnd":77})");
  EXPECT_EQ(window, 200);
  EXPECT_EQ(info, J::parse(R"({"windowInformation":{"app":"","pid":0,"appHwnd":0}})"));
}

}  // namespace client_stores_test
