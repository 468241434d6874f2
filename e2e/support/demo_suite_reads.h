// The fixture of tests that only read what a freshly started demo suite shows (its routes, its
// tables, its logs, its devices' answers): all of them, in whichever file, share one installation
// and one start of the hub per test program, and the stand-in desktop client connected to it.
//
//   TEST_F(DemoSuiteReads, TheCoreListsTheDemoDevices) { ... suite_, client_, CoreCall ... }
//
// The first test to run installs and starts the suite; the program's end stops it. A test here
// changes nothing another one could see: no setting, no stored record, no device state, no kill.
// Tests that do keep a fixture of their own. The hub runs without a display ("DISPLAY=" in its
// environment), as on a machine with none.
//
// CTest runs these tests as one test, "DemoSuiteReads" (e2e/CMakeLists.txt), so that they run in
// one process.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "e2e/support/client_road.h"

namespace e2e {

class DemoSuiteReads : public ClientRoadTest {
 protected:
  DemoSuiteReads() : ClientRoadTest("e2e_demo_reads") { hubOptions_.extraEnv = {"DISPLAY="}; }

  void SetUp() override {
    Shared& shared = Held();
    if (shared.suite && shared.client) {
      suite_ = shared.suite;
      client_ = shared.client;
      return;
    }
    ClientRoadTest::SetUp();
    if (HasFatalFailure()) return;
    shared.suite = suite_;
    shared.client = client_;
  }
  void TearDown() override {
    if (suite_ && HasFailure()) std::cerr << "hub log:\n" << Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    client_.reset();
    suite_.reset();
  }

 private:
  struct Shared {
    std::shared_ptr<Suite> suite;
    std::shared_ptr<DesktopClient> client;
  };
  static Shared& Held() {
    static Shared shared;
    return shared;
  }
  // Stops the shared suite once every test has run, before the program's static objects go.
  class Release : public ::testing::Environment {
   public:
    void TearDown() override { Held() = {}; }
  };
  static inline ::testing::Environment* const release_ = ::testing::AddGlobalTestEnvironment(new Release);
};

}  // namespace e2e
