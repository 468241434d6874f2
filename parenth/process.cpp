// Process records: lookup from cells and the raw rendering used in process messages.
#include "parenth/process.h"

#include <cstdio>

namespace parenth {

std::shared_ptr<Process> ProcessValue(const Data* d) { return ObjectValueAs<Process>(d, ProcessTag); }

std::string RawCellForm(const Data* d) {
  if (d == nullptr) return "<nil>";
  char buf[64];
  std::snprintf(buf, sizeof buf, "&{%u %p}", static_cast<unsigned>(d->Type), static_cast<const void*>(d));
  return buf;
}

}  // namespace parenth
