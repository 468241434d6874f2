#include "core/utils/commandbindings/binding_execution/apps.h"

#include "shared/executils/executils.h"

namespace core::utils::commandbindings::binding_execution {

namespace {

class OpenerLauncher final : public AppLauncher {
 public:
  explicit OpenerLauncher(std::string openProgram) : exec_(std::move(openProgram)) {}
  base::Status LaunchApplication(const std::string& path, const std::vector<std::string>& args) override {
    return exec_.LaunchApplication(path, args);
  }

 private:
  executils::ExecModel exec_;
};

}  // namespace

std::shared_ptr<AppLauncher> NewOpenerLauncher(std::string openProgram) {
  return std::make_shared<OpenerLauncher>(std::move(openProgram));
}

}  // namespace core::utils::commandbindings::binding_execution
