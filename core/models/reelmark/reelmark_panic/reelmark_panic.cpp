// The clip report hook and the guards that use it.
#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"

#include <memory>
#include <mutex>

namespace core::models::reelmark::reelmark_panic {

namespace {

std::mutex gHookMu;  // guards gHook; never held while the hook runs
ReportHook gHook;

class ClipReporter final : public panicprotection::IPanicReporter {
 public:
  void CapturePanic(const std::string& message, const base::Error& err, const panicprotection::Flags*) override {
    ReportHook hook;
    {
      std::lock_guard lock(gHookMu);
      hook = gHook;
    }
    if (hook) hook(message, err, panicprotection::Flags{});
  }
};

const std::shared_ptr<ClipReporter>& Reporter() {
  static const auto* reporter = new std::shared_ptr<ClipReporter>(std::make_shared<ClipReporter>());
  return *reporter;
}

}  // namespace

void SetReportHookForTesting(ReportHook hook) {
  std::lock_guard lock(gHookMu);
  gHook = std::move(hook);
}

void CallWithPanicProtection(const std::function<void()>& work, std::string_view name, bool reraise) {
  panicprotection::detail::Guard(work, name, reraise, panicprotection::ParentStack::OnThisTask(), nullptr,
                                 Reporter().get());
}

TaskSet::TaskSet() : tasks_(Reporter()) {}

void TaskSet::CallWithPanicProtectionInNewTask(std::function<void()> work, std::string name, bool reraise) {
  tasks_.Start(std::move(name), std::move(work), reraise);
}

void LogStackWithParentStack(int lines, int level, std::string_view message, bool skipToPanic,
                             const panicprotection::StackLines& parentStack) {
  panicprotection::LogStackWithParentStack(lines, level, message, skipToPanic, parentStack);
}

}  // namespace core::models::reelmark::reelmark_panic
