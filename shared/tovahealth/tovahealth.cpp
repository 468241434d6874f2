// Text form of the health record.
#include "shared/tovahealth/tovahealth.h"

#include "lib/base/format.h"

namespace tovahealth {

std::string HealthCheck::ToString() const { return base::Sprintf("Overall status: %t\nDB read: %t\n", Status, DBRead); }

}  // namespace tovahealth
