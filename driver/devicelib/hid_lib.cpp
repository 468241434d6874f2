// The HID transport: records, the connection-event thread, report operations with pacing and
// time-outs, and the command-interface manager.
#include "driver/devicelib/hid_lib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/devicelib/clock.h"

namespace devicelib {

using platform::hid::DeviceId;
using platform::hid::DeviceProperties;
using platform::hid::ReportType;

namespace {

// Handles grow for the life of the process and are never reused.
std::atomic<uint32_t> nextHandle{1};

// The command-interface queue is bounded; reports past it are dropped (HID input is lossy).
constexpr size_t kCmdQueueLimit = 256;

void LogLine(const char* text) {
  std::fprintf(stderr, "DeviceLib: %s\n", text);
}

// Runs `op` once and, while it fails, up to `retries` more times, pausing 100 ms after each retry.
template <class Op>
uint32_t WithRetries(uint32_t retries, Op&& op) {
  uint32_t r = op();
  for (uint32_t i = 0; r != 0 && i < retries; ++i) {
    r = op();
    GetClock().SleepMs(100);
  }
  return r;
}

}  // namespace

void CallSafely(DeviceLibCallback fn, DeviceInfo* info, void* data) {
  try {
    fn(info, data);
  } catch (...) {
    // A callback is the caller's code; whatever it throws stays on this side.
    LogLine("a callback threw; ignored");
  }
}

// ---- semaphore ----

void semaphore::notify() {
  std::lock_guard lock(m_);
  count_ = 1;
  cv_.notify_one();
}

void semaphore::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return count_ == 1; });
  count_ = 0;
}

bool semaphore::wait_for(uint32_t ms) {
  std::unique_lock lock(m_);
  if (!GetClock().WaitFor(cv_, lock, std::chrono::milliseconds(ms), [&] { return count_ == 1; })) return true;
  count_ = 0;
  return false;
}

// ---- DeviceInfo copies ----

DeviceInfo* CloneDeviceInfo(const DeviceInfo& info) {
  auto* copy = new DeviceInfo(info);
  copy->next = nullptr;
  return copy;
}

void FreeDeviceInfoList(DeviceInfo* list) {
  while (list) {
    DeviceInfo* next = list->next;
    delete list;
    list = next;
  }
}

void FillDeviceInfo(DeviceInfo& info, const DeviceProperties& p, size_t pair, uint32_t handle) {
  std::memset(&info, 0, sizeof info);
  // Room for 128 units: at most 127, then the zero unit.
  const size_t n = std::min<size_t>(p.product.size(), 127);
  for (size_t i = 0; i < n; ++i) info.product_name[i] = static_cast<uint16_t>(p.product[i]);
  info.handle = handle;
  info.pid = p.productId;
  info.vid = p.vendorId;
  info.interfaceNumber = p.interfaceNumber;
  if (pair < p.usagePairs.size()) {
    info.usage = p.usagePairs[pair].usage;
    info.usagePage = p.usagePairs[pair].usagePage;
  } else {
    info.usage = p.primaryUsage;
    info.usagePage = p.primaryUsagePage;
  }
  info.inputReportSize = p.maxInputReportSize;
  info.outputReportSize = p.maxOutputReportSize;
  info.featureReportSize = p.maxFeatureReportSize;
  info.versionNumber = p.versionNumber;
}

// ---- HIDInfo ----

HIDInfo::HIDInfo(std::shared_ptr<platform::hid::Backend> backend, DeviceId id, const DeviceProperties& props,
                 size_t pair, uint32_t handle)
    : backend_(std::move(backend)), id_(id), props_(props) {
  FillDeviceInfo(info_, props, pair, handle);
  inputBuffer_.assign(props.maxInputReportSize, 0);
}

HIDInfo::~HIDInfo() { Close(); }

void HIDInfo::Close() {
  closing_ = true;
  reportArrived_.notify();  // a waiter returns at once and sees closing
  std::unique_ptr<platform::hid::OpenDevice> dev;
  {
    std::lock_guard lock(ioMutex_);
    opened_ = false;
    dev = std::move(device_);
  }
  // Destroying the handle waits for an input delivery in progress; done outside the I/O lock.
  dev.reset();
}

uint32_t HIDInfo::OpenLocked() {
  if (closing_) return HLER_OPENFAILED;
  if (opened_) return HLER_OK;
  auto dev = backend_->Open(id_, {info_.handle}, [this](uint8_t, std::span<const uint8_t> r) { OnInput(r); });
  if (!dev) return HLER_OPENFAILED;
  device_ = std::move(*dev);
  opened_ = true;
  lastCmd_ = GetClock().Now();
  return HLER_OK;
}

void HIDInfo::OnInput(std::span<const uint8_t> report) {
  {
    std::lock_guard lock(inputMutex_);
    if (inputBuffer_.empty()) return;
    // Only the most recent report is held.
    std::copy_n(report.begin(), std::min(report.size(), inputBuffer_.size()), inputBuffer_.begin());
  }
  reportArrived_.notify();
}

void HIDInfo::HIDThrottleWait() {
  Clock& clock = GetClock();
  const auto due = lastCmd_ + std::chrono::milliseconds(minCmdGapMs_.load());
  const auto now = clock.Now();
  if (now < due) clock.Sleep(due - now);
}

void HIDInfo::UpdateCmdTimestamp() { lastCmd_ = GetClock().Now(); }

uint32_t HIDInfo::SetReportLocked(ReportType type, const uint8_t* data, uint32_t len) {
  if (!opened_ || !device_) return HLER_OPENFAILED;
  if (closing_) return HLER_WRITEFAILED;
  // The first byte is the report id (0 for a device without numbered reports); the back end takes
  // the buffer in that form.
  if (!device_->SetReport(type, std::span<const uint8_t>(data, len))) return HLER_WRITEFAILED;
  return HLER_OK;
}

uint32_t HIDInfo::GetReportLocked(ReportType type, uint8_t* data, uint32_t len) {
  if (!opened_ || !device_) return HLER_OPENFAILED;
  if (!device_->GetReport(type, std::span<uint8_t>(data, len))) return HLER_READFAILED;
  return HLER_OK;
}

uint32_t HIDInfo::GetInputReportHelper(uint8_t* dst, uint32_t len, uint32_t timeoutMs) {
  if (!opened_) return HLER_OPENFAILED;
  if (reportArrived_.wait_for(timeoutMs)) return HLER_READTIMEDOUT;
  std::lock_guard lock(inputMutex_);
  if (closing_ || inputBuffer_.empty()) return HLER_READFAILED;
  std::memcpy(dst, inputBuffer_.data(), std::min<size_t>(len, inputBuffer_.size()));
  return HLER_OK;
}

void HIDInfo::FlushReadBuffer() {
  // Drops a report that arrived before the request, so the answer read is the request's own.
  uint8_t scratch[512];
  while (GetInputReportHelper(scratch, sizeof scratch, 0) == HLER_OK) {
  }
}

template <class Op>
uint32_t HIDInfo::PacedCommand(Op&& op) {
  std::lock_guard lock(ioMutex_);
  if (uint32_t r = OpenLocked()) return r;
  HIDThrottleWait();
  const uint32_t r = op();
  UpdateCmdTimestamp();
  return r;
}

uint32_t HIDInfo::GetFeatureReport(uint8_t* data, uint32_t len) {
  return PacedCommand([&] { return GetReportLocked(ReportType::Feature, data, len); });
}

uint32_t HIDInfo::GetInputReportNow(uint8_t* data, uint32_t len) {
  return PacedCommand([&] { return GetReportLocked(ReportType::Input, data, len); });
}

uint32_t HIDInfo::GetInputReport(uint8_t* data, uint32_t len) {
  std::lock_guard lock(ioMutex_);
  if (uint32_t r = OpenLocked()) return r;
  const uint32_t r = GetInputReportHelper(data, len, readTimeoutMs_.load());
  UpdateCmdTimestamp();
  return r;
}

uint32_t HIDInfo::SetFeatureReport(const uint8_t* data, uint32_t len) {
  return PacedCommand([&] { return SetReportLocked(ReportType::Feature, data, len); });
}

uint32_t HIDInfo::SetOutputReport(const uint8_t* data, uint32_t len) {
  return PacedCommand([&] { return SetReportLocked(ReportType::Output, data, len); });
}

uint32_t HIDInfo::AtomicSetGetIOReport(uint32_t type, uint8_t* data, uint32_t len) {
  return PacedCommand([&] {
    FlushReadBuffer();
    const uint8_t reportId = data[0];
    uint32_t r;
    if (type == HRT_HIDFEATURE_OUT_INPUT_IN || type == HRT_HIDFEATURE_OUT_FEATURE_IN) {
      r = SetReportLocked(ReportType::Feature, data, len);
    } else if (type == HRT_HIDOUTPUT_FEATURE_IN && props_.maxOutputReportSize > 0) {
      // A full-size output report: the caller's bytes, zero-filled to the device's largest output
      // report (never read past the caller's buffer). Without report ids the id byte comes on top.
      const size_t size = props_.maxOutputReportSize + (reportId == 0 ? 1 : 0);
      std::vector<uint8_t> full(size, 0);
      std::memcpy(full.data(), data, std::min<size_t>(len, size));
      r = SetReportLocked(ReportType::Output, full.data(), static_cast<uint32_t>(full.size()));
    } else {
      r = SetReportLocked(ReportType::Output, data, len);
    }
    if (r == HLER_OK) {
      std::memset(data, 0, len);
      if (type == HRT_HIDFEATURE_OUT_FEATURE_IN || type == HRT_HIDOUTPUT_FEATURE_IN) {
        data[0] = reportId;
        r = GetReportLocked(ReportType::Feature, data, len);
      } else {
        r = GetInputReportHelper(data, len, readTimeoutMs_.load());
      }
    }
    return r;
  });
}

uint32_t HIDInfo::SetConfig(const DeviceConfig* config) {
  if (!config) return HLER_BADBUFSIZE;
  minCmdGapMs_ = config->minCmdGapMs;
  reserved_ = config->reserved;
  readTimeoutMs_ = config->readTimeoutMs;
  return HLER_OK;
}

DeviceConfig HIDInfo::Config() const { return {minCmdGapMs_.load(), reserved_.load(), readTimeoutMs_.load()}; }

// ---- HIDInfoList ----

void HIDInfoList::Append(std::shared_ptr<HIDInfo> rec) {
  std::lock_guard lock(m_);
  records_.push_back(std::move(rec));
}

bool HIDInfoList::Remove(const std::shared_ptr<HIDInfo>& rec) {
  std::lock_guard lock(m_);
  auto it = std::find(records_.begin(), records_.end(), rec);
  if (it == records_.end()) return false;
  records_.erase(it);
  return true;
}

std::shared_ptr<HIDInfo> HIDInfoList::GetDeviceByHandle(uint32_t handle) const {
  std::lock_guard lock(m_);
  for (const auto& r : records_) {
    if (r->Info().handle == handle) return r;
  }
  return nullptr;
}

std::shared_ptr<HIDInfo> HIDInfoList::GetDeviceByLocationID(uint64_t locationId) const {
  std::lock_guard lock(m_);
  for (const auto& r : records_) {
    if (r->LocationId() == locationId) return r;
  }
  return nullptr;
}

std::vector<std::shared_ptr<HIDInfo>> HIDInfoList::ByBackendId(DeviceId id) const {
  std::lock_guard lock(m_);
  std::vector<std::shared_ptr<HIDInfo>> out;
  for (const auto& r : records_) {
    if (r->BackendId() == id) out.push_back(r);
  }
  return out;
}

std::vector<std::shared_ptr<HIDInfo>> HIDInfoList::TakeAll() {
  std::lock_guard lock(m_);
  return std::exchange(records_, {});
}

DeviceInfo* HIDInfoList::GetDevices() const {
  std::lock_guard lock(m_);
  DeviceInfo* head = nullptr;
  DeviceInfo** tail = &head;
  for (const auto& r : records_) {
    *tail = CloneDeviceInfo(r->Info());
    tail = &(*tail)->next;
  }
  return head;
}

// ---- HIDLibBase ----

uint32_t HIDLibBase::Read(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len, uint32_t retries) {
  return WithRetries(retries, [&] { return Read(handle, type, data, len); });
}

uint32_t HIDLibBase::Write(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len, uint32_t retries) {
  return WithRetries(retries, [&] { return Write(handle, type, data, len); });
}

uint32_t HIDLibBase::AtomicWriteRead(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len,
                                     uint32_t retries) {
  return WithRetries(retries, [&] { return AtomicWriteRead(handle, type, data, len); });
}

void HIDLibBase::RegisterConnectionCallback(DeviceLibCallback fn) {
  if (!fn) return;
  std::lock_guard lock(baseMutex_);
  if (std::find(connectionCallbacks_.begin(), connectionCallbacks_.end(), fn) != connectionCallbacks_.end()) return;
  connectionCallbacks_.push_back(fn);
  NotifyConnectionListenerAboutAllDevices(fn);
}

void HIDLibBase::UnregisterConnectionCallback(DeviceLibCallback fn) {
  std::lock_guard lock(baseMutex_);
  std::erase(connectionCallbacks_, fn);
}

void HIDLibBase::RegisterAllListenedCallback(DeviceLibCallback fn) {
  if (!fn) return;
  std::lock_guard lock(baseMutex_);
  if (std::find(allListenedCallbacks_.begin(), allListenedCallbacks_.end(), fn) != allListenedCallbacks_.end()) return;
  allListenedCallbacks_.push_back(fn);
}

void HIDLibBase::UnregisterAllListenedCallback(DeviceLibCallback fn) {
  std::lock_guard lock(baseMutex_);
  std::erase(allListenedCallbacks_, fn);
}

void HIDLibBase::SetCmdInterfaceCallback(DeviceLibCallback fn) {
  std::lock_guard lock(baseMutex_);
  cmdInterfaceCallback_ = fn;
}

void HIDLibBase::SetCmdInterfaceCallbackActive(bool) {
  // Delivery runs whenever a callback is set; the switch exists for callers that flip it.
}

bool HIDLibBase::FindDeviceHandle(uint16_t vendorId, uint16_t productId, uint32_t usage, uint16_t usagePage,
                                  uint32_t* handle) {
  auto h = FindDeviceHandle(vendorId, productId, usage, usagePage);
  if (h && handle) *handle = *h;
  return h.has_value();
}

std::optional<uint32_t> HIDLibBase::FindDeviceHandle(uint16_t vendorId, uint16_t productId, uint32_t usage,
                                                     uint16_t usagePage) {
  DeviceInfo* list = GetDevices();
  std::optional<uint32_t> out;
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->vid == vendorId && d->pid == productId && d->usage == usage && d->usagePage == usagePage) {
      out = d->handle;
      break;
    }
  }
  FreeDevices(list);
  return out;
}

bool HIDLibBase::IsDeviceConnected(uint32_t productId) {
  DeviceInfo* list = GetDevices();
  bool found = false;
  for (DeviceInfo* d = list; d && !found; d = d->next) found = d->pid == productId;
  FreeDevices(list);
  return found;
}

void HIDLibBase::NotifyConnectionListeners(DeviceInfo* info, bool connected) {
  std::lock_guard lock(baseMutex_);
  const auto callbacks = connectionCallbacks_;
  for (DeviceLibCallback fn : callbacks) {
    uint32_t flag = connected ? 1 : 0;
    DeviceInfo copy = *info;  // each callee gets the record as it was, whatever the one before did
    copy.next = nullptr;
    CallSafely(fn, &copy, &flag);
  }
}

void HIDLibBase::NotifyCmdInterfaceListener(DeviceInfo* info, CommandInterfaceEvent* event) {
  DeviceLibCallback fn;
  {
    std::lock_guard lock(baseMutex_);
    fn = cmdInterfaceCallback_;
  }
  if (fn) CallSafely(fn, info, event);
}

void HIDLibBase::NotifyConnectionListenerAboutAllDevices(DeviceLibCallback fn) {
  std::lock_guard lock(baseMutex_);
  DeviceInfo* list = GetDevices();
  for (DeviceInfo* d = list; d; d = d->next) {
    uint32_t flag = 1;
    DeviceInfo copy = *d;
    copy.next = nullptr;
    CallSafely(fn, &copy, &flag);
  }
  FreeDevices(list);
  const auto listened = allListenedCallbacks_;
  for (DeviceLibCallback cb : listened) CallSafely(cb, nullptr, nullptr);
}

// ---- HIDLib ----

namespace {
std::mutex instanceMutex;
HIDLib* instance = nullptr;  // created by Instance, destroyed only by Shutdown
}  // namespace

HIDLib::HIDLib(BackendFactory factory) : factory_(std::move(factory)) {}

HIDLib::~HIDLib() {
  // Teardown in reverse of start: no more back-end reports, then no more connection processing,
  // then no command-interface delivery, then the records (closing wakes any waiter).
  std::lock_guard lock(initMutex_);
  if (backend_) backend_->Stop();
  driverHost_.reset();
  if (connectionThread_.joinable()) {
    connectionThread_.request_stop();
    {
      std::lock_guard p(pendingMutex_);
      pendingCv_.notify_all();
    }
    connectionThread_.join();
  }
  StopCmdInterface();
  for (auto& r : list_.TakeAll()) r->Close();
  {
    std::lock_guard p(pendingMutex_);
    pending_.clear();
  }
}

HIDLib* HIDLib::Instance() {
  std::lock_guard lock(instanceMutex);
  if (!instance) instance = new HIDLib([] { return platform::hid::NewBackendFromEnvironment(); });
  return instance;
}

void HIDLib::Shutdown() {
  HIDLib* lib;
  {
    std::lock_guard lock(instanceMutex);
    lib = std::exchange(instance, nullptr);
  }
  delete lib;
}

std::string HIDLib::BackendName() {
  std::lock_guard lock(initMutex_);
  return backend_ ? backend_->Name() : std::string();
}

uint32_t HIDLib::Initialize() {
  std::lock_guard lock(initMutex_);
  if (started_) return HLER_OK;
  auto backend = factory_();
  if (!backend) {
    LogLine(("cannot start the HID back end: " + backend.error().Text()).c_str());
    return HLER_ERROR;
  }
  backend_ = *backend;
  if (!driverHost_) driverHost_ = driver::kext::DriverHost::ForBackend(backend_);
  if (!connectionThread_.joinable()) {
    connectionThread_ = std::jthread([this](std::stop_token st) {
      try {
        ConnectionLoop(st);
      } catch (const std::exception& e) {
        LogLine(e.what());
      } catch (...) {
        LogLine("connection-event thread failed");
      }
    });
  }
  if (auto st = backend_->Start(*this); !st) {
    LogLine(("cannot start the HID back end: " + st.error().Text()).c_str());
    driverHost_.reset();
    backend_.reset();
    return HLER_ERROR;
  }
  started_ = true;
  // The interfaces present at start are listed before Initialize returns.
  WaitIdle();
  return HLER_OK;
}

bool HIDLib::IsCommandInterface(const DeviceProperties& p) {
  return p.primaryUsagePage == 0xFFC0 && p.primaryUsage == 1 && p.vendorId == kMakerVendorId;
}

void HIDLib::DeviceMatched(DeviceId id, const DeviceProperties& props) {
  // The drivers attach beside the HID layer, on the back end's thread, before its input flows.
  if (driverHost_) driverHost_->DeviceMatched(id, props);
  // The kernel extension's virtual keyboard, and interfaces without usages, are not devices.
  if (props.vendorId == kMakerVendorId && props.productId == 0) return;
  if (props.usagePairs.empty()) return;
  std::lock_guard lock(pendingMutex_);
  for (size_t n = 0; n < props.usagePairs.size(); ++n) {
    auto rec = std::make_shared<HIDInfo>(backend_, id, props, n, nextHandle.fetch_add(1));
    pending_.push_back({std::move(rec), true, id});
  }
  ++requested_;
  pendingCv_.notify_all();
}

void HIDLib::DeviceRemoved(DeviceId id) {
  if (driverHost_) driverHost_->DeviceRemoved(id);
  std::lock_guard lock(pendingMutex_);
  // Removal goes by the back end's id of the interface, so of two identical devices the one that
  // went away is the one removed. Records still waiting to be added are removed as well.
  std::vector<std::shared_ptr<HIDInfo>> found = list_.ByBackendId(id);
  for (const auto& p : pending_) {
    if (p.added && p.id == id) found.push_back(p.rec);
  }
  if (found.empty()) pending_.push_back({nullptr, false, id});
  for (auto& r : found) pending_.push_back({std::move(r), false, id});
  ++requested_;
  pendingCv_.notify_all();
}

void HIDLib::Signal() {
  std::lock_guard lock(pendingMutex_);
  ++requested_;
  pendingCv_.notify_all();
}

void HIDLib::WaitIdle() {
  std::unique_lock lock(pendingMutex_);
  const uint64_t target = requested_;
  idleCv_.wait(lock, [&] { return processed_ >= target; });
}

void HIDLib::ConnectionLoop(std::stop_token stop) {
  for (;;) {
    uint64_t target;
    {
      std::unique_lock lock(pendingMutex_);
      pendingCv_.wait(lock, [&] { return stop.stop_requested() || requested_ != processed_; });
      if (stop.stop_requested()) {
        processed_ = requested_;
        idleCv_.notify_all();
        return;
      }
      target = requested_;
    }
    ProcessPending();
    std::lock_guard lock(pendingMutex_);
    processed_ = target;
    idleCv_.notify_all();
  }
}

void HIDLib::ProcessPending() {
  std::vector<Pending> batch;
  {
    std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
  }
  std::vector<DeviceInfo> connected, removed;
  std::vector<std::shared_ptr<HIDInfo>> closing;
  std::vector<std::pair<DeviceId, DeviceProperties>> attached;
  std::vector<DeviceId> detached;
  for (auto& p : batch) {
    if (p.added) {
      list_.Append(p.rec);
      connected.push_back(p.rec->Info());
      if (std::none_of(attached.begin(), attached.end(), [&](const auto& a) { return a.first == p.id; })) {
        attached.emplace_back(p.id, p.rec->Properties());
      }
    } else {
      if (p.rec && list_.Remove(p.rec)) {
        removed.push_back(p.rec->Info());
        closing.push_back(p.rec);
      }
      detached.push_back(p.id);
    }
  }
  // Removed records close now; each is freed when the last operation holding it ends.
  for (auto& r : closing) r->Close();
  closing.clear();

  // The command-interface manager follows the attached interfaces.
  std::vector<std::unique_ptr<platform::hid::OpenDevice>> dropped;
  {
    std::lock_guard lock(cmdMutex_);
    for (auto& [id, props] : attached) present_[id] = props;
    for (DeviceId id : detached) {
      present_.erase(id);
      if (auto it = monitors_.find(id); it != monitors_.end()) {
        dropped.push_back(std::move(it->second));
        monitors_.erase(it);
      }
    }
  }
  dropped.clear();  // outside cmdMutex_: closing a handle waits for its delivery in progress
  for (auto& [id, props] : attached) OpenCmdMonitor(id, props);

  for (auto& info : connected) NotifyConnectionListeners(&info, true);
  for (auto& info : removed) NotifyConnectionListeners(&info, false);
}

uint32_t HIDLib::Read(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) {
  auto rec = list_.GetDeviceByHandle(handle);
  if (!rec) return HLER_ERROR;
  if (!data || len == 0) return HLER_BADBUFSIZE;  // the report id byte must be there
  switch (type) {
    case HRT_HIDFEATURE:
    case HRT_HIDFEATUREREADONLY:
    case HRT_HIDFEATURE_OUT_FEATURE_IN:
    case HRT_HIDOUTPUT_FEATURE_IN:
      return rec->GetFeatureReport(data, len);
    case HRT_HIDIONOW:
      return rec->GetInputReportNow(data, len);
    default:
      return rec->GetInputReport(data, len);
  }
}

uint32_t HIDLib::Write(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) {
  auto rec = list_.GetDeviceByHandle(handle);
  if (!rec) return HLER_ERROR;
  if (!data || len == 0) return HLER_BADBUFSIZE;
  switch (type) {
    case HRT_HIDFEATURE:
    case HRT_HIDFEATURE_OUT_INPUT_IN:
    case HRT_HIDFEATURE_OUT_FEATURE_IN:
      return rec->SetFeatureReport(data, len);
    default:
      return rec->SetOutputReport(data, len);
  }
}

uint32_t HIDLib::AtomicWriteRead(uint32_t handle, uint32_t type, uint8_t* data, uint32_t len) {
  auto rec = list_.GetDeviceByHandle(handle);
  if (!rec) return HLER_ERROR;
  switch (type) {
    case HRT_HIDIO:
    case HRT_HIDFEATURE_OUT_INPUT_IN:
    case HRT_HIDFEATURE_OUT_FEATURE_IN:
    case HRT_HIDOUTPUT_FEATURE_IN:
      if (!data || len == 0) return HLER_BADBUFSIZE;
      return rec->AtomicSetGetIOReport(type, data, len);
    default:
      return HLER_ERROR;
  }
}

uint32_t HIDLib::ConfigureDevice(uint32_t handle, const DeviceConfig* config) {
  auto rec = list_.GetDeviceByHandle(handle);
  if (!rec || !config) return HLER_ERROR;
  return rec->SetConfig(config);
}

uint32_t HIDLib::RestartDevice(uint32_t) { return HLER_ERROR; }

DeviceInfo* HIDLib::GetDevices() { return list_.GetDevices(); }

void HIDLib::FreeDevices(DeviceInfo* list) { FreeDeviceInfoList(list); }

DeviceInfo* HIDLib::GetDeviceInfo(uint32_t handle) {
  auto rec = list_.GetDeviceByHandle(handle);
  return rec ? CloneDeviceInfo(rec->Info()) : nullptr;
}

// ---- command-interface manager ----

void HIDLib::SetCmdInterfaceCallback(DeviceLibCallback fn) {
  if (!fn) {
    StopCmdInterface();
    HIDLibBase::SetCmdInterfaceCallback(nullptr);
    return;
  }
  HIDLibBase::SetCmdInterfaceCallback(fn);
  std::vector<std::pair<DeviceId, DeviceProperties>> present;
  {
    std::lock_guard lock(cmdMutex_);
    if (cmdRunning_) return;
    cmdRunning_ = true;
    cmdThread_ = std::jthread([this](std::stop_token st) {
      try {
        CmdLoop(st);
      } catch (...) {
        LogLine("command-interface thread failed");
      }
    });
    present.assign(present_.begin(), present_.end());
  }
  for (auto& [id, props] : present) OpenCmdMonitor(id, props);
}

void HIDLib::OpenCmdMonitor(DeviceId id, const DeviceProperties& props) {
  if (!IsCommandInterface(props) || !backend_) return;
  {
    std::lock_guard lock(cmdMutex_);
    if (!cmdRunning_ || monitors_.count(id)) return;
  }
  const uint64_t location = props.locationId;
  auto dev = backend_->Open(id, {0}, [this, location](uint8_t reportId, std::span<const uint8_t> r) {
    std::lock_guard q(cmdQueueMutex_);
    if (cmdQueue_.size() >= kCmdQueueLimit) return;
    cmdQueue_.push_back({location, reportId, std::vector<uint8_t>(r.begin(), r.end())});
    cmdQueueCv_.notify_one();
  });
  if (!dev) return;  // delivery for this interface stays off, as when the manager fails to open
  std::unique_ptr<platform::hid::OpenDevice> extra;
  {
    std::lock_guard lock(cmdMutex_);
    if (cmdRunning_ && present_.count(id) && !monitors_.count(id)) {
      monitors_[id] = std::move(*dev);
    } else {
      extra = std::move(*dev);
    }
  }
}

void HIDLib::StopCmdInterface() {
  std::map<DeviceId, std::unique_ptr<platform::hid::OpenDevice>> monitors;
  std::jthread thread;
  {
    std::lock_guard lock(cmdMutex_);
    if (!cmdRunning_) return;
    cmdRunning_ = false;
    monitors.swap(monitors_);
    thread = std::move(cmdThread_);
  }
  monitors.clear();  // no input function runs after this
  if (thread.joinable()) {
    thread.request_stop();
    {
      std::lock_guard q(cmdQueueMutex_);
      cmdQueueCv_.notify_all();
    }
    thread.join();
  }
  std::lock_guard q(cmdQueueMutex_);
  cmdQueue_.clear();
}

void HIDLib::CmdLoop(std::stop_token stop) {
  for (;;) {
    CmdReport item;
    {
      std::unique_lock q(cmdQueueMutex_);
      cmdQueueCv_.wait(q, [&] { return stop.stop_requested() || !cmdQueue_.empty(); });
      if (stop.stop_requested()) return;
      item = std::move(cmdQueue_.front());
      cmdQueue_.pop_front();
    }
    auto rec = list_.GetDeviceByLocationID(item.locationId);
    if (!rec) continue;
    std::vector<uint8_t> bytes;
    bytes.reserve(item.report.size() + 1);
    bytes.push_back(item.reportId);
    bytes.insert(bytes.end(), item.report.begin(), item.report.end());
    CommandInterfaceEvent event{static_cast<uint32_t>(bytes.size()), bytes.data()};
    DeviceInfo info = rec->Info();
    try {
      NotifyCmdInterfaceListener(&info, &event);
    } catch (...) {
      LogLine("command-interface callback failed");
    }
  }
}

}  // namespace devicelib
