// The hub's health record: the body of its /healthCheck answer, which the core also reads.
#pragma once

#include <string>

#include "lib/base/json.h"

namespace tovahealth {

struct HealthCheck {
  bool Status = false;  // "status"
  bool DBRead = false;  // "db_read"
  static base::JsonFields JsonDecl() {
    return {"HealthCheck", {base::JsonField<&HealthCheck::Status>("status"), base::JsonField<&HealthCheck::DBRead>("db_read")}};
  }
  // "Overall status: <b>\nDB read: <b>\n".
  std::string ToString() const;
};

struct Response {
  tovahealth::HealthCheck HealthCheck;  // "healthCheck"
  static base::JsonFields JsonDecl() { return {"Response", {base::JsonField<&Response::HealthCheck>("healthCheck")}}; }
};

}  // namespace tovahealth
