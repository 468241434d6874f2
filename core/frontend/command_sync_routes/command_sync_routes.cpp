// The stored-command, device-hiding and cloud-sync routes and their handlers.
#include "core/frontend/command_sync_routes/command_sync_routes.h"

#include <string>
#include <utility>

#include "core/cloud/models/account/account.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/kve_command/kve_command.h"
#include "core/models/user/user.h"
#include "core/models/user_device/user_device.h"
#include "lib/base/format.h"
#include "lib/base/task_set.h"

namespace core::frontend::command_sync_routes {

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;
using comm::Outcome;
using domains::KveCommand;

class Handlers {
 public:
  explicit Handlers(Services s) : s_(std::move(s)) {}

  std::shared_ptr<cloud::models::account::AccountSynchronizerInterface> sync() const {
    return s_.Sync ? s_.Sync() : nullptr;
  }

  // The model answers an unknown id with an empty command; to the client it is an error.
  base::Status existing(const std::string& id) const {
    auto found = s_.Commands->Find(id);
    if (!found) return base::Fail(found.error());
    if (found->Id.empty()) return base::Fail(base::Errorf("no stored command with id %s", id));
    return {};
  }

  Outcome all() const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"kve_commands", {}, user.error()};
    return keyed("kve_commands", s_.Commands->FindAllByUser(user->Id));
  }

  // The command is the current user's: the body's id, local id and user id are not taken.
  Outcome create(KveCommand& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"kve_command_id", {}, user.error()};
    return keyed("kve_command_id", s_.Commands->Create(user->Id, body.CommandType, body.DisplayName, body.Path,
                                                       body.Params, body.LinkedApplicationId));
  }

  Outcome get(const std::string& id) const {
    if (auto st = existing(id); !st) return {"kve_command", {}, st.error()};
    return keyed("kve_command", s_.Commands->Find(id));
  }

  Outcome update(const std::string& id, KveCommand& body) const {
    if (auto st = existing(id); !st) return {"", {}, st.error()};
    body.Id = id;
    return {"", {}, errorOf(s_.Commands->Update(body))};
  }

  Outcome remove(const std::string& id) const {
    if (auto st = existing(id); !st) return {"", {}, st.error()};
    return {"", {}, errorOf(s_.Commands->Delete(id))};
  }

  // The sync of the hidden device's configurations is queued on a task of its own: the queue may
  // be full, and the client's answer does not wait for it.
  Outcome hide(std::int64_t deviceId) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    if (auto st = s_.HideDeviceForUser(user->Id, deviceId); !st) return {"", {}, st.error()};
    if (auto q = sync()) {
      queueing_.Start("hidden device sync", [q, u = *user, deviceId] { (void)q->EnqueueConfigSyncForDevice(u, deviceId); });
    }
    return {};
  }

  // Nobody signed in is no error here: the request is queued for the empty user.
  Outcome cloudSync(bool force) const {
    auto user = s_.Users->GetCurrent();
    if (auto q = sync()) (void)q->EnqueueAccountSync(user ? *user : models::user::User{}, force);
    return {};
  }

 private:
  Services s_;
  mutable base::TaskSet queueing_;
};

}  // namespace

Services ProcessServices() {
  Services s;
  s.Users = models::user::Service();
  s.Commands = models::kve_command::Instance();
  s.HideDeviceForUser = [](std::int64_t userId, std::int64_t deviceId) {
    return models::user_device::HideDeviceForUser(userId, deviceId);
  };
  s.Sync = [] { return cloud::models::account::Synchronizer(); };
  return s;
}

void RegisterRoutes(web::Server& server, Services services) {
  auto h = std::make_shared<const Handlers>(std::move(services));
  server.addRoute("/kveCommands", "GET", comm::noParamsHandler([h] { return h->all(); }));
  server.addRoute("/kveCommand", "POST",
                  comm::domainHandler<KveCommand>([h](KveCommand& body) { return h->create(body); }));
  server.addRoute(web::UUIDRoute("/kveCommand/"), "DELETE",
                  comm::stringidHandler([h](const std::string& id) { return h->remove(id); }));
  server.addRoute(web::UUIDRoute("/kveCommand/"), "GET",
                  comm::stringidHandler([h](const std::string& id) { return h->get(id); }));
  server.addRoute(web::UUIDRoute("/kveCommand/"), "PUT",
                  comm::updateHandler<KveCommand>(
                      [h](const std::string& id, KveCommand& body) { return h->update(id, body); }));
  server.addRoute("/device/([0-9]+)/hide", "POST", comm::idHandler([h](std::int64_t deviceId) { return h->hide(deviceId); }));
  server.addRoute("/cloudSync", "POST", comm::noParamsHandler([h] { return h->cloudSync(false); }));
  server.addRoute("/forceCloudSync", "POST", comm::noParamsHandler([h] { return h->cloudSync(true); }));
}

}  // namespace core::frontend::command_sync_routes
