// UUID texts from the base generator, with the logged fallback to the zero UUID.
#include "shared/guid/guid.h"

#include "lib/base/log.h"

namespace guid {

std::string NewUUIDWith(const std::function<base::Result<base::UUID>()>& generate) {
  auto id = generate();
  if (!id) {
    base::LogError("Error generating UUID: %s", id.error().Text());
    return base::UUID().String();
  }
  return id->String();
}

std::string NewUUID() { return NewUUIDWith(&base::UUID::NewRandom); }

}  // namespace guid
