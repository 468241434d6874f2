// JSON form of the stored command.
#include "core/domains/kve_command.h"

namespace core::domains {

base::JsonFields KveCommand::JsonDecl() {
  using K = KveCommand;
  return {"KveCommand",
          {base::JsonField<&K::Id>("id"), base::JsonField<&K::LocalId>("local_id"), base::JsonField<&K::UserId>("user_id"),
           base::JsonField<&K::CommandType>("command_type"), base::JsonField<&K::DisplayName>("name"),
           base::JsonField<&K::Path>("path"), base::JsonField<&K::Params>("params"),
           base::JsonField<&K::LinkedApplicationId>("linked_application_id")}};
}

}  // namespace core::domains
