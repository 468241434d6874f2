// The user client: the selector table and its handlers.
#include "driver/kext/kve_user_client.h"

#include <algorithm>

#include "driver/kext/kv_mouse.h"

namespace driver::kext {

namespace uc = ::platform::userclient;

struct KVEUserClientMethods {
  using Args = uc::IOExternalMethodArguments;

  // The user client a call targets, or null when the target is something else.
  static KVEUserClient* Self(void* target) {
    return target ? dynamic_cast<KVEUserClient*>(static_cast<uc::IOService*>(target)) : nullptr;
  }
  static KVMouse* Mouse(KVEUserClient* self) { return self->driver ? dynamic_cast<KVMouse*>(self->driver) : nullptr; }
  static uint32_t Scalar(const Args* a, uint32_t i) {
    return i < a->scalarInputCount ? static_cast<uint32_t>(a->scalarInput[i]) : 0;
  }
  static std::span<const uint8_t> Structure(const Args* a) {
    return {static_cast<const uint8_t*>(a->structureInput), a->structureInput ? a->structureInputSize : 0u};
  }

  static IOReturn PingDevice(void* target, void*, Args*) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    if (!self->driver) return uc::kIOReturnNoDevice;
    self->driver->ping();
    return uc::kIOReturnSuccess;
  }
  template <IOReturn (KVEHIDEventDriver::*Op)(const KVEMacro&)>
  static IOReturn WithMacro(void* target, void*, Args* a) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    if (!self->driver || a->structureInputSize != kKVEMacroSize) return uc::kIOReturnNoDevice;
    auto macro = ReadKVEMacro(Structure(a));
    if (!macro) return uc::kIOReturnSuccess;  // a record that cannot be read is dropped
    return (self->driver->*Op)(*macro);
  }
  static IOReturn ClearMacros(void* target, void*, Args*) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    return self->driver ? self->driver->clearMacros() : uc::kIOReturnNoDevice;
  }
  template <void (KVMouse::*Set)(uint32_t)>
  static IOReturn MouseScalar(void* target, void*, Args* a) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    if (KVMouse* m = Mouse(self)) (m->*Set)(Scalar(a, 0));
    return uc::kIOReturnSuccess;
  }
  static IOReturn SetSmoothingThreshold(void* target, void*, Args* a) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    if (KVMouse* m = Mouse(self)) m->setSmoothingThreshold(static_cast<int32_t>(Scalar(a, 0)));
    return uc::kIOReturnSuccess;
  }
  template <bool Accel>
  static IOReturn SetCurve(void* target, void*, Args* a) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    KVMouse* m = Mouse(self);
    if (!m || a->scalarInputCount < 2) return uc::kIOReturnSuccess;
    uint32_t thresholds[10] = {};
    for (uint32_t i = 0; i < 10; ++i) thresholds[i] = Scalar(a, 2 + i);
    if (Accel) m->setMouseAccel(Scalar(a, 0) != 0, Scalar(a, 1), thresholds);
    else m->setMouseDecel(Scalar(a, 0) != 0, Scalar(a, 1), thresholds);
    return uc::kIOReturnSuccess;
  }
  static IOReturn RestoreDriverDefaults(void* target, void*, Args*) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    if (!self->driver) return uc::kIOReturnNoDevice;
    self->driver->restoreDriverDefaults();
    return uc::kIOReturnSuccess;
  }
  static IOReturn SetCommandBindingCallback(void* target, void*, Args* a) {
    KVEUserClient* self = Self(target);
    if (!self || !self->driver) return uc::kIOReturnSuccess;
    const AsyncReference reference = a->asyncReference ? *a->asyncReference : AsyncReference{};
    self->driver->cacheCommandCallback(reference, self->shared_from_this());
    return uc::kIOReturnSuccess;
  }
  static IOReturn ClearCommandBindingCallback(void* target, void*, Args*) {
    KVEUserClient* self = Self(target);
    if (self && self->driver) self->driver->clearCommandCallback();
    return uc::kIOReturnSuccess;
  }
  static IOReturn SetMouseXYCPILevels(void* target, void*, Args* a) {
    KVEUserClient* self = Self(target);
    if (!self) return uc::kIOReturnSuccess;
    KVMouse* m = Mouse(self);
    if (!m) return uc::kIOReturnSuccess;
    if (auto xy = ReadKVEXYCPI(Structure(a))) m->setMouseXYCPILevels(*xy);
    return uc::kIOReturnSuccess;
  }
};

namespace {
using M = KVEUserClientMethods;
}  // namespace

const std::array<uc::IOExternalMethodDispatch, KVEUserClient::kMethodCount> KVEUserClient::sMethods = {{
    {&M::PingDevice, 1, 0, 0, 0},
    {&M::WithMacro<&KVEHIDEventDriver::addMacro>, 0, kKVEMacroSize, 0, 0},
    {&M::ClearMacros, 0, 0, 0, 0},
    {&M::MouseScalar<&KVMouse::setSmoothingFactor>, 1, 0, 0, 0},
    {&M::SetSmoothingThreshold, 1, 0, 0, 0},
    {&M::SetCurve<true>, 12, 0, 0, 0},
    {&M::SetCurve<false>, 12, 0, 0, 0},
    {&M::MouseScalar<&KVMouse::setMouseCPILevels>, 1, 0, 0, 0},
    {&M::MouseScalar<&KVMouse::setMouseActiveCPI>, 1, 0, 0, 0},
    {&M::RestoreDriverDefaults, 0, 0, 0, 0},
    {&M::MouseScalar<&KVMouse::setCPIButtonMask>, 1, 0, 0, 0},
    {&M::SetCommandBindingCallback, 0, 0, 0, 0},
    {&M::ClearCommandBindingCallback, 0, 0, 0, 0},
    {&M::WithMacro<&KVEHIDEventDriver::playMacro>, 0, kKVEMacroSize, 0, 0},
    {&M::SetMouseXYCPILevels, 0, kKVEXYCPISize, 0, 0},
    {nullptr, 0, 0, 0, 0},
    {nullptr, 0, 0, 0, 0},
}};

std::shared_ptr<KVEUserClient> KVEUserClient::New() { return uc::NewUserClient<KVEUserClient>(); }

bool KVEUserClient::start(uc::IOService* provider) {
  driver = dynamic_cast<KVEHIDEventDriver*>(provider);
  if (!driver) return false;
  return IOUserClient::start(provider);
}

void KVEUserClient::stop(uc::IOService* provider) { IOUserClient::stop(provider); }

void KVEUserClient::free() {
  driver = nullptr;
  IOUserClient::free();
}

IOReturn KVEUserClient::externalMethod(uint32_t selector, uc::IOExternalMethodArguments* arguments,
                                       const uc::IOExternalMethodDispatch* /*dispatch*/, void* /*target*/,
                                       void* /*reference*/) {
  if (selector >= kMethodCount) return uc::kIOReturnUnsupported;
  return IOUserClient::externalMethod(selector, arguments, &sMethods[selector], static_cast<uc::IOService*>(this),
                                      nullptr);
}

IOReturn KVEUserClient::clientClose() {
  terminate();
  return uc::kIOReturnSuccess;
}

void KVEUserClient::AsyncCallback(const AsyncReference& reference, std::span<const uint64_t> arguments) {
  sendAsyncResult64(reference, uc::kIOReturnSuccess, arguments);
}

}  // namespace driver::kext
