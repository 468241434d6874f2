// Active promotions with their offline copy, and promotion codes.
#include "tova/promos/promos.h"

#include <SQLiteCpp/Statement.h>

#include "lib/base/log.h"
#include "shared/dbconfig/params.h"
#include "tova/user/userservice/userservice.h"

namespace tova::promos {

namespace {

class userServiceAdapter final : public userService {
 public:
  explicit userServiceAdapter(std::shared_ptr<user::userservice::service> users) : users_(std::move(users)) {}
  base::Result<std::map<std::string, std::vector<Promo>>> GetActivePromos() override { return users_->GetActivePromos(); }
  base::Result<std::string> GetPromoCode(const std::string& promotion) override { return users_->GetPromoCode(promotion); }

 private:
  std::shared_ptr<user::userservice::service> users_;
};

// The zero time for a date that does not parse.
base::Time DateOrZero(const std::string& text) {
  auto t = base::ParseRFC3339(text);
  return t ? *t : base::Time();
}

std::string Text(SQLite::Statement& st, const char* column) {
  auto c = st.getColumn(column);
  return c.isNull() ? std::string() : c.getString();
}

}  // namespace

std::shared_ptr<userService> FromUserService(std::shared_ptr<user::userservice::service> users) {
  return std::make_shared<userServiceAdapter>(std::move(users));
}

std::shared_ptr<service> service::New(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<userService> users, Clock clock) {
  if (!clock) clock = base::Time::Now;
  return std::shared_ptr<service>(new service(std::move(db), std::move(users), std::move(clock)));
}

std::pair<std::vector<std::string>, std::optional<base::Error>> service::GetActivePromos() {
  auto answer = userService_->GetActivePromos();
  if (!answer) {
    base::LogError("GetActivePromos on dotcom returned an error : %s", answer.error());
    return stored();
  }
  static const std::vector<Promo> kNone;
  auto it = answer->find("promos");
  return replace(it == answer->end() ? kNone : it->second);
}

base::Result<std::string> service::GetPromoCode(const std::string& promotion) {
  return userService_->GetPromoCode(promotion);
}

std::pair<std::vector<std::string>, std::optional<base::Error>> service::stored() {
  std::vector<Promo> rows;
  auto read = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement st(c, "select * from active_promos");
    while (st.executeStep()) {
      Promo p;
      p.Id = st.getColumn("id").getInt64();
      p.Name = Text(st, "name");
      p.Slug = Text(st, "slug");
      p.Start_date = Text(st, "start_date");
      p.End_date = Text(st, "end_date");
      rows.push_back(std::move(p));
    }
  });
  std::vector<std::string> slugs;
  const base::Time now = clock_();
  for (const auto& p : rows) {
    if (now.After(DateOrZero(p.Start_date)) && now.Before(DateOrZero(p.End_date))) slugs.push_back(p.Slug);
  }
  if (!read) return {std::move(slugs), read.error()};
  return {std::move(slugs), std::nullopt};
}

std::pair<std::vector<std::string>, std::optional<base::Error>> service::replace(const std::vector<Promo>& promos) {
  std::vector<std::string> slugs;
  slugs.reserve(promos.size());
  for (const auto& p : promos) slugs.push_back(p.Slug);

  // Each statement's failure is kept, not returned, so that one refused row does not stop the
  // others and the transaction still commits what did go in.
  std::optional<base::Error> last;
  auto run = [&last](const std::function<void()>& statement) {
    try {
      statement();
      last.reset();
    } catch (const std::exception& e) {
      last = dbconfig::ErrorFrom(e);
    }
  };
  auto committed = db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Database& c = tx.Conn();
    run([&] { c.exec("DELETE FROM active_promos"); });
    for (const auto& p : promos) {
      run([&] {
        SQLite::Statement st(c, "insert into active_promos (id, name, slug, start_date, end_date) VALUES (?,?,?,?,?)");
        dbconfig::Bind(st, dbconfig::Params(p.Id, p.Name, p.Slug, p.Start_date, p.End_date));
        st.exec();
      });
    }
    return {};
  });
  // A transaction that could not begin or commit stored nothing: that is the failure to report.
  if (!committed && !last) last = committed.error();
  return {std::move(slugs), std::move(last)};
}

}  // namespace tova::promos
