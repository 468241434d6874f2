// What the core's services need of the view of the hub's sub-applications: a sibling's answer,
// its readiness, and callbacks for its readiness and its end. The view itself implements it;
// tests give a fake.
#pragma once

#include <functional>
#include <string>

#include "shared/module_ipc/module_ipc.h"

namespace core::tova_sub_apps {

class SubAppsView {
 public:
  virtual ~SubAppsView() = default;
  virtual module_ipc::IpcResponse Get(const std::string& name, const std::string& route) = 0;
  virtual bool IsSubAppReady(const std::string& name) = 0;
  virtual void RegisterSubAppDisabledCallback(const std::string& name, std::function<void()> callback) = 0;
  virtual void RegisterSubAppReadyCallback(const std::string& name, std::function<void()> callback) = 0;
};

}  // namespace core::tova_sub_apps
