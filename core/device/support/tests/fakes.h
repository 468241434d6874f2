// Recording fakes of the driver bridge and core services, for the device-support tests.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/device/driver/driver.h"
#include "core/device/support/device_connector.h"

namespace core::device::support::testing {

// Records every call; answers with the codes and data it is given.
class RecordingDriver : public driver::Driver {
 public:
  struct Call {
    std::string Op;
    std::uint32_t Handle = 0;
    std::uint32_t LibraryType = 0;
    std::vector<std::uint8_t> Packet;
  };
  std::uint32_t Write(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    Record("Write", h, t, p);
    return Next(p).Code;
  }
  driver::PacketResult Read(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    Record("Read", h, t, p);
    return Next(p);
  }
  driver::PacketResult SendCommand(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    Record("SendCommand", h, t, p);
    return Next(p);
  }
  driver::DeviceList GetDevices() override {
    Record("GetDevices", 0, 0, {});
    return {NextCode == 0 ? Devices : std::vector<driver::DeviceInfo>{}, NextCode};
  }
  std::uint32_t SetCommandInterfaceListener() override {
    Record("SetCommandInterfaceListener", 0, 0, {});
    return NextCode;
  }
  std::uint32_t ActivateCommandInterfaceListener() override {
    Record("ActivateCommandInterfaceListener", 0, 0, {});
    return NextCode;
  }
  void RestoreDriverDefaults() override { Record("RestoreDriverDefaults", 0, 2, {}); }

  std::vector<Call> Calls() const {
    std::lock_guard g(mu_);
    return calls_;
  }

  std::uint32_t NextCode = 0;
  std::vector<std::uint8_t> Answer;
  std::vector<driver::DeviceInfo> Devices;
  // Scripted answers of Write, Read and SendCommand, used one per call before NextCode/Answer.
  std::deque<driver::PacketResult> Script;

 private:
  driver::PacketResult Next(const std::vector<std::uint8_t>& p) {
    std::lock_guard g(mu_);
    if (!Script.empty()) {
      driver::PacketResult r = std::move(Script.front());
      Script.pop_front();
      return r;
    }
    return {Answer.empty() ? p : Answer, NextCode};
  }
  void Record(std::string op, std::uint32_t h, std::uint32_t t, std::vector<std::uint8_t> p) {
    std::lock_guard g(mu_);
    calls_.push_back({std::move(op), h, t, std::move(p)});
  }
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

class RecordingSequencer : public driver::SequencerI {
 public:
  std::uint32_t NewSequence(const std::string& name, std::uint32_t handle, std::uint32_t libraryType, std::uint32_t repeat,
                            const std::vector<std::uint8_t>& templ, std::uint32_t stepMs,
                            const std::vector<std::uint16_t>& instructions, const std::vector<std::uint8_t>& data) override {
    std::lock_guard g(mu);
    Log.push_back("NewSequence " + name + " " + std::to_string(handle));
    LastLibraryType = libraryType;
    LastRepeat = repeat;
    LastTemplate = templ;
    LastStepMs = stepMs;
    LastInstructions = instructions;
    LastData = data;
    if (Full) return kNoSequence;
    return ++lastId;
  }
  // The arguments of the last NewSequence; Full makes it answer kNoSequence.
  std::uint32_t LastLibraryType = 0, LastRepeat = 0, LastStepMs = 0;
  std::vector<std::uint8_t> LastTemplate, LastData;
  std::vector<std::uint16_t> LastInstructions;
  bool Full = false;
  std::uint32_t StopSequence(std::uint32_t id) override { return Note("StopSequence", id); }
  std::uint32_t ResumeSequence(std::uint32_t id) override { return Note("ResumeSequence", id); }
  void StopDevice(std::uint32_t handle) override { Note("StopDevice", handle); }

  std::mutex mu;
  std::vector<std::string> Log;

 private:
  std::uint32_t Note(const char* op, std::uint32_t v) {
    std::lock_guard g(mu);
    Log.push_back(std::string(op) + " " + std::to_string(v));
    return 0;
  }
  std::uint32_t lastId = 0;
};

class RecordingDeviceConnector : public IDeviceConnector {
 public:
  void DeviceEvent(std::uint32_t pid, std::uint32_t flags, const std::string& json) override {
    Note("DeviceEvent " + std::to_string(pid) + " " + std::to_string(flags) + " " + json);
  }
  base::Status StopDevice(std::uint32_t id) override { return Note("StopDevice " + std::to_string(id)); }
  base::Status PreConnect(std::uint32_t pid, std::uint32_t id) override { return Note("PreConnect " + Ids(pid, id)); }
  base::Status Connect(std::uint32_t pid, std::uint32_t id) override { return Note("Connect " + Ids(pid, id)); }
  base::Status Disconnect(std::uint32_t pid, std::uint32_t id) override { return Note("Disconnect " + Ids(pid, id)); }

  std::mutex mu;
  std::vector<std::string> Log;

 private:
  static std::string Ids(std::uint32_t a, std::uint32_t b) { return std::to_string(a) + " " + std::to_string(b); }
  base::Status Note(std::string s) {
    std::lock_guard g(mu);
    Log.push_back(std::move(s));
    return {};
  }
};

class FakeConfig : public core::config::ConfigI {
 public:
  std::string InstallDirPath() const override { return InstallDir; }
  std::string DeviceSpecificationsPath() const override { return InstallDir + "/deviceSpecifications"; }
  std::string SupportLispPath() const override { return InstallDir + "/lisp"; }
  bool DebugLoggingEnabled() const override { return DebugLogging; }
  bool AdminApisEnabled() const override { return AdminApis; }
  std::string DTSExecutorPath() const override { return ""; }

  std::string InstallDir = "/opt/test";
  bool DebugLogging = false;
  bool AdminApis = false;
};

}  // namespace core::device::support::testing
