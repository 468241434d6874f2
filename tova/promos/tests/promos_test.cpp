#include "tova/promos/promos.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <memory>
#include <mutex>
#include <thread>

#include "lib/base/log.h"
#include "tova/db/db.h"
#include "tova/db/tests/temp_hub_db.h"
#include "tova/webservices/client/client.h"

namespace promos_test {

namespace pr = tova::promos;
using Answer = std::map<std::string, std::vector<pr::Promo>>;

// The user service with a scripted answer per call.
class FakeUsers final : public pr::userService {
 public:
  base::Result<Answer> GetActivePromos() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail) return base::Fail(*fail);
    return answer;
  }
  base::Result<std::string> GetPromoCode(const std::string& promotion) override {
    std::lock_guard<std::mutex> lock(mu_);
    asked.push_back(promotion);
    if (codeError) return base::Fail(*codeError);
    return "https://kelvara.test/code/" + promotion;
  }
  std::mutex mu_;
  Answer answer;
  std::optional<base::Error> fail;
  std::optional<base::Error> codeError;
  std::vector<std::string> asked;
};

const base::Time kNow = *base::ParseRFC3339("2025-06-15T12:00:00Z");

pr::Promo P(int64_t id, std::string slug, std::string start, std::string end) {
  return pr::Promo{.Id = id, .Name = "Promo " + slug, .Slug = slug, .Start_date = std::move(start), .End_date = std::move(end)};
}

class PromosService : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = std::make_unique<tova::db::testing_fakes::TempHubDB>("promos");
    ASSERT_TRUE(hub_->db);
    db_ = hub_->db;
    service_ = pr::service::New(db_, users_, [] { return kNow; });
  }
  // The stored rows as "id slug start end", in table order.
  std::vector<std::string> Rows() {
    auto rows = db_->Run([](SQLite::Database& c) {
      std::vector<std::string> out;
      SQLite::Statement st(c, "SELECT id, name, slug, start_date, end_date FROM active_promos");
      while (st.executeStep()) {
        out.push_back(st.getColumn(0).getString() + " " + st.getColumn(2).getString() + " " + st.getColumn(3).getString() +
                      " " + st.getColumn(4).getString());
      }
      return out;
    });
    return rows ? *rows : std::vector<std::string>{"<" + rows.error().Text() + ">"};
  }
  void Store(const std::vector<pr::Promo>& promos) {
    users_->answer = {{"promos", promos}};
    auto [slugs, err] = service_->GetActivePromos();
    ASSERT_FALSE(err) << err->Text();
  }

  std::unique_ptr<tova::db::testing_fakes::TempHubDB> hub_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<FakeUsers> users_ = std::make_shared<FakeUsers>();
  std::shared_ptr<pr::service> service_;
};

TEST_F(PromosService, TheStoredCopyStandsInWhileTheWebSiteFails) {
  const std::string yesterday = "2025-06-14T12:00:00Z", tomorrow = "2025-06-16T12:00:00Z";
  struct Case {
    const char* name;
    std::vector<pr::Promo> stored;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"running and ended", {P(1, "running", yesterday, tomorrow), P(2, "ended", "2025-06-01T00:00:00Z", yesterday)},
       {"running"}},
      {"an end that does not parse", {P(3, "noend", yesterday, "soon")}, {}},
      {"a start that does not parse", {P(4, "running-late", "", tomorrow)}, {"running-late"}},
      {"not started yet", {P(5, "later", tomorrow, "2025-07-01T00:00:00Z")}, {}},
      {"ends exactly now", {P(6, "edge", yesterday, "2025-06-15T12:00:00Z")}, {}},
      {"another zone", {P(7, "zoned", "2025-06-15T13:30:00+02:00", "2025-06-15T14:30:00+02:00")}, {"zoned"}},
      {"nothing stored", {}, {}},
  };
  for (const auto& c : cases) {
    users_->fail.reset();
    Store(c.stored);
    users_->fail = base::Error("dial tcp: connection refused");
    auto [slugs, err] = service_->GetActivePromos();
    EXPECT_EQ(slugs, c.want) << c.name;
    EXPECT_FALSE(err) << c.name << ": the web site's failure is not returned";
  }
}

TEST_F(PromosService, AFreshAnswerIsStoredAsItIsInItsOrder) {
  auto recorder = std::make_shared<base::RecordingLogWriter>();
  Store({P(1, "old", "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z")});

  // Ended promotions from the web site are returned and stored all the same; only "promos" counts.
  users_->answer = {{"promos", {P(9, "zeta", "2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z"), P(3, "alpha", "x", "y")}},
                    {"expired", {P(4, "other", "", "")}}};
  auto [slugs, err] = service_->GetActivePromos();
  EXPECT_EQ(slugs, (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_FALSE(err);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"9 zeta 2024-01-01T00:00:00Z 2024-02-01T00:00:00Z", "3 alpha x y"}));

  // No "promos" key: the table is emptied and the list is empty.
  users_->answer = {{"other", {P(5, "p", "", "")}}};
  auto [none, noneErr] = service_->GetActivePromos();
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(noneErr);
  EXPECT_TRUE(Rows().empty());

  // The web site's failure is logged.
  base::DefaultLogger().AddFilter("promos_test", base::LogLevel::kError, recorder);
  users_->fail = base::Error("500 Internal Server Error");
  (void)service_->GetActivePromos();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("promos_test");
  EXPECT_EQ(recorder->Messages(),
            std::vector<std::string>{"GetActivePromos on dotcom returned an error : 500 Internal Server Error"});
}

TEST_F(PromosService, AFailedInsertDoesNotStopTheOthersAndOnlyTheLastStatementsErrorIsReturned) {
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse BEFORE INSERT ON active_promos WHEN NEW.slug = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  users_->answer = {{"promos", {P(1, "a", "", ""), P(2, "bad", "", ""), P(3, "c", "", "")}}};
  auto [slugs, err] = service_->GetActivePromos();
  EXPECT_EQ(slugs, (std::vector<std::string>{"a", "bad", "c"}));
  EXPECT_FALSE(err) << "the last insert went in";
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 a  ", "3 c  "}));

  users_->answer = {{"promos", {P(1, "a", "", ""), P(2, "bad", "", "")}}};
  auto [slugs2, err2] = service_->GetActivePromos();
  EXPECT_EQ(slugs2, (std::vector<std::string>{"a", "bad"}));
  ASSERT_TRUE(err2);
  EXPECT_NE(err2->Text().find("refused"), std::string::npos) << err2->Text();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 a  "}));
}

TEST_F(PromosService, AFailedReadOfTheCopyIsReturned) {
  ASSERT_TRUE(db_->Exec("DROP TABLE active_promos"));
  users_->fail = base::Error("timeout");
  auto [slugs, err] = service_->GetActivePromos();
  EXPECT_TRUE(slugs.empty());
  ASSERT_TRUE(err);
  EXPECT_NE(err->Text().find("no such table"), std::string::npos) << err->Text();

  // Storing a fresh list into a missing table: the fresh slugs and the failure.
  users_->fail.reset();
  users_->answer = {{"promos", {P(1, "fresh", "", "")}}};
  auto [fresh, freshErr] = service_->GetActivePromos();
  EXPECT_EQ(fresh, std::vector<std::string>{"fresh"});
  EXPECT_TRUE(freshErr);
}

TEST_F(PromosService, TwoConcurrentRefreshesLeaveOneAnswersRows) {
  // Two services over one connection, each with its own answer of five promotions.
  auto usersB = std::make_shared<FakeUsers>();
  auto serviceB = pr::service::New(db_, usersB, [] { return kNow; });
  std::vector<pr::Promo> a, b;
  for (int i = 0; i < 5; ++i) {
    a.push_back(P(i, "a" + std::to_string(i), "", ""));
    b.push_back(P(100 + i, "b" + std::to_string(i), "", ""));
  }
  users_->answer = {{"promos", a}};
  usersB->answer = {{"promos", b}};
  for (int round = 0; round < 30; ++round) {
    std::thread first([&] { (void)service_->GetActivePromos(); });
    std::thread second([&] { (void)serviceB->GetActivePromos(); });
    first.join();
    second.join();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 5u) << "round " << round;
    const char family = rows[0][rows[0].find(' ') + 1];
    for (const auto& r : rows) EXPECT_EQ(r[r.find(' ') + 1], family) << "round " << round << ": mixed rows";
  }
}

TEST_F(PromosService, CodeRequestsPassThroughWithTheirErrorChain) {
  auto code = service_->GetPromoCode("spring/sale?x");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "https://kelvara.test/code/spring/sale?x");
  EXPECT_EQ(users_->asked, std::vector<std::string>{"spring/sale?x"});

  users_->codeError = base::Error::Wrap("dotcom", tova::webservices::client::ErrForbidden());
  auto refused = service_->GetPromoCode("p");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(tova::webservices::client::ErrForbidden()));
}

}  // namespace promos_test
