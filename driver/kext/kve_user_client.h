// KVEUserClient: the only door from user space into the driver. A caller opens connection type 0
// on a registered KVEHIDEventDriver service and calls selectors 0-16; each handler runs on the
// calling thread and goes straight into the driver, whose locks serialise the work.
//
//   sel  handler                      scalars  structure  driver operation
//   0    PingDevice                   1        0          ping
//   1    AddMacro                     0        2060       addMacro
//   2    ClearMacros                  0        0          clearMacros
//   3    SetSmoothingFactor           1        0          setSmoothingFactor (mouse)
//   4    SetSmoothingThreshold        1        0          setSmoothingThreshold (mouse)
//   5    SetAccel                     12       0          setMouseAccel (mouse)
//   6    SetDecel                     12       0          setMouseDecel (mouse)
//   7    SetMouseCPILevels            1        0          setMouseCPILevels (mouse)
//   8    SetMouseActiveCPI            1        0          setMouseActiveCPI (mouse)
//   9    RestoreDriverDefaults        0        0          restoreDriverDefaults
//   10   SetCPIButtonMask             1        0          setCPIButtonMask (mouse)
//   11   SetCommandBindingCallback    0        0 (async)  cacheCommandCallback
//   12   ClearCommandBindingCallback  0        0          clearCommandCallback
//   13   PlayMacro                    0        2060       playMacro
//   14   SetMouseXYCPILevels          0        8          setMouseXYCPILevels (mouse)
//   15, 16: no handler (answer 0); above 16: kIOReturnUnsupported.
// Scalars are 64-bit; handlers use the low 32 bits. Calls whose counts or sizes differ from the
// table are refused before a handler runs. Without a driver, selectors 0, 1, 2, 9 and 13 answer
// kIOReturnNoDevice and the others do nothing; mouse selectors on a keyboard do nothing.
//
// Command-binding notices: selector 11 hands the driver the call's asynchronous reference and
// this user client, which stays with the driver (notices keep coming after the connection is
// closed) until selector 12, selector 9 or the driver's stop. AsyncCallback queues each notice on
// the caller's notification port: result 0 and one argument, the command id.
#pragma once

#include <array>
#include <memory>

#include "driver/kext/command_client.h"
#include "driver/kext/kve_hid_event_driver.h"
#include "platform/userclient/userclient.h"

namespace driver::kext {

class KVEUserClient : public platform::userclient::IOUserClient,
                      public CommandClient,
                      public std::enable_shared_from_this<KVEUserClient> {
 public:
  static constexpr uint32_t kMethodCount = 17;
  static const std::array<platform::userclient::IOExternalMethodDispatch, kMethodCount> sMethods;

  // A new user client, released (free, then delete) by its last holder.
  static std::shared_ptr<KVEUserClient> New();

  // Fails on a provider that is not a KVEHIDEventDriver.
  bool start(platform::userclient::IOService* provider) override;
  void stop(platform::userclient::IOService* provider) override;
  void free() override;
  IOReturn externalMethod(uint32_t selector, platform::userclient::IOExternalMethodArguments* arguments,
                          const platform::userclient::IOExternalMethodDispatch* dispatch, void* target,
                          void* reference) override;
  IOReturn clientClose() override;

  // One asynchronous result to the cached reference: result 0 and the given arguments.
  void AsyncCallback(const AsyncReference& reference, std::span<const uint64_t> arguments) override;

  KVEHIDEventDriver* provider() const { return driver; }

 // Made through New (platform::userclient::NewUserClient), which shares it.
  KVEUserClient() = default;

 private:
  friend struct KVEUserClientMethods;

  KVEHIDEventDriver* driver = nullptr;  // not retained: the driver outlives its registration
};

}  // namespace driver::kext
