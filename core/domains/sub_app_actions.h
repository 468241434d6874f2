// The bindable actions of one device control, as the client receives them.
#pragma once

#include <string>
#include <vector>

#include "shared/sub_app_actions_v2/actions.h"

namespace core::domains {

struct DeviceSupportedSubAppActionsV2 {
  std::string DeviceControl;  // a control id
  std::vector<sub_app_actions_v2::SAActionV2> Actions;
  static base::JsonFields JsonDecl() {
    return {"DeviceSupportedSubAppActionsV2",
            {base::JsonField<&DeviceSupportedSubAppActionsV2::DeviceControl>("deviceControl"),
             base::JsonField<&DeviceSupportedSubAppActionsV2::Actions>("actions")}};
  }
};

}  // namespace core::domains
