// The macro routes and their handlers.
#include "core/frontend/macro_handlers/macro_handlers.h"

#include <utility>
#include <vector>

#include "core/cloud/models/account/account.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/configuration/configuration.h"
#include "core/models/kve_command/kve_command.h"
#include "core/models/macro/macro.h"
#include "core/models/user/user.h"

namespace core::frontend::macro_handlers {

base::JsonFields MacroConfig::JsonDecl() {
  return {"MacroConfig",
          {base::JsonField<&MacroConfig::Config>("config"), base::JsonField<&MacroConfig::DeviceName>("device_name")}};
}

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;
using comm::Outcome;
using domains::Macro;

class Handlers {
 public:
  explicit Handlers(Services s) : s_(std::move(s)) {}

  std::shared_ptr<cloud::models::account::AccountSynchronizerInterface> sync() const {
    return s_.Sync ? s_.Sync() : nullptr;
  }

  Outcome all() const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"macros", {}, user.error()};
    return keyed("macros", s_.Macros->FindAllByUser(user->Id));
  }

  Outcome fresh() const { return keyed("macros", s_.Macros->FindNewMacros()); }

  Outcome clearNew() const { return {"", {}, errorOf(s_.Macros->ClearNew())}; }

  // The sync follows a creation that happened; its result is not the answer's.
  Outcome create(Macro& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"macro_id", {}, user.error()};
    auto id = s_.Macros->Create(user->Id, body.Name, body.Events, body.RecordingOptions);
    if (!id) return {"macro_id", {}, id.error()};
    if (auto q = sync()) (void)q->EnqueueMacroSync(*user, *id);
    return {"macro_id", *id, {}};
  }

  Outcome update(const std::string& id, Macro& body) const {
    body.Id = id;
    if (auto st = s_.Macros->Update(body); !st) return {"", {}, st.error()};
    if (auto user = s_.Users->GetCurrent()) {
      if (auto q = sync()) (void)q->EnqueueMacroSync(*user, id);
    }
    return {};
  }

  // The configurations that used the macro are found before it goes; one sync names them and the
  // macro. Every step's failure is the answer's (after the deletion the macro stays deleted).
  Outcome remove(const std::string& id) const {
    auto configs = s_.Bindings->FindConfigsByMacro(id);
    if (!configs) return {"", {}, configs.error()};
    if (auto st = s_.Macros->Delete(id); !st) return {"", {}, st.error()};
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    auto q = sync();
    if (!q) return {"", {}, base::Error("no account synchronizer")};
    return {"", {}, errorOf(q->EnqueueSync(*user, *configs, id))};
  }

  Outcome validate(Macro& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"macroValidation", {}, user.error()};
    auto found = s_.Macros->ValidateMacro(user->Id, body);
    if (!found) return {"macroValidation", {}, found.error()};
    return {"macroValidation", found->NameValidations, {}};
  }

  Outcome get(const std::string& id) const { return keyed("macro", s_.Macros->Find(id)); }

  // Every configuration binding the macro with its device's name; one that cannot be read, or
  // whose device record is missing, fails the whole answer.
  Outcome configs(const std::string& id, bool onboardOnly) const {
    auto ids = s_.Bindings->FindConfigsByMacro(id);
    if (!ids) return {"configs", {}, ids.error()};
    std::vector<MacroConfig> out;
    for (const std::string& configId : *ids) {
      auto config = s_.Configurations->Find(configId);
      if (!config) return {"configs", {}, config.error()};
      auto device = s_.Devices->Find(config->DeviceId);
      if (!device) return {"configs", {}, device.error()};
      if (onboardOnly && !device->HasOnboardMacros) continue;
      out.push_back({std::move(*config), device->Name});
    }
    return {"configs", out, {}};
  }

 private:
  Services s_;
};

}  // namespace

Services ProcessServices(std::shared_ptr<models::configuration::deviceModel> devices) {
  Services s;
  s.Users = models::user::Service();
  s.Macros = models::macro::MacroModelInstance();
  s.Bindings = models::kve_command::BindingModelInstance();
  s.Configurations = models::configuration::Instance();
  s.Devices = std::move(devices);
  s.Sync = [] { return cloud::models::account::Synchronizer(); };
  return s;
}

void RegisterRoutes(web::Server& server, Services services) {
  auto h = std::make_shared<const Handlers>(std::move(services));
  server.addRoute("/macros", "GET", comm::noParamsHandler([h] { return h->all(); }));
  server.addRoute("/macros/new", "GET", comm::noParamsHandler([h] { return h->fresh(); }));
  server.addRoute("/macros/clearNew", "POST", comm::noParamsHandler([h] { return h->clearNew(); }));
  server.addRoute("/macro", "POST", comm::domainHandler<Macro>([h](Macro& body) { return h->create(body); }));
  server.addRoute(web::UUIDRoute("/macro/"), "PUT",
                  comm::updateHandler<Macro>([h](const std::string& id, Macro& body) { return h->update(id, body); }));
  server.addRoute(web::UUIDRoute("/macro/"), "DELETE",
                  comm::stringidHandler([h](const std::string& id) { return h->remove(id); }));
  server.addRoute("/macro/validate", "POST", comm::domainHandler<Macro>([h](Macro& body) { return h->validate(body); }));
  server.addRoute(web::UUIDRoute("/macro/"), "GET", comm::stringidHandler([h](const std::string& id) { return h->get(id); }));
  server.addRoute(web::UUIDRoute("/macro/", "/configs"), "GET",
                  comm::stringidHandler([h](const std::string& id) { return h->configs(id, false); }));
  server.addRoute(web::UUIDRoute("/macro/", "/onBoardConfigs"), "GET",
                  comm::stringidHandler([h](const std::string& id) { return h->configs(id, true); }));
}

}  // namespace core::frontend::macro_handlers
