// The promotions API client.
#include "tova/webservices/dotcom/dotcom.h"

#include "lib/base/escape.h"

namespace tova::webservices::dotcom {
namespace {

// The request body for a promotion code. Going through the JSON encoder keeps quotes or
// backslashes in the ID from breaking the body; "user-1" gives {"uuid":"user-1"}.
struct promoCodePayload {
  std::string Uuid;
  static base::JsonFields JsonDecl() { return {"dotcom.promoCodePayload", {base::JsonField<&promoCodePayload::Uuid>("uuid")}}; }
};

}  // namespace

// The request refers to the locals answer and error without owning them, so both must stay alive
// until DoApiCall has returned.
base::Result<std::map<std::string, std::vector<Promo>>> dotcomService::GetActivePromos() {
  std::map<std::string, std::vector<Promo>> answer;
  client::OAuthErrorResponse error;
  client::ApiRequestInfo info{.Url = client_->GenerateURL("/api/v2/promos"),
                              .Method = "GET",
                              .ContentType = "application/json",
                              .Auth = client_->BasicAuth(config_.ClientID, config_.ClientSecret),
                              .ResponseStruct = client::DecodeInto(answer),
                              .ErrorStruct = &error};
  // The error is handed on with its chain, so callers can still test its kind or read the
  // APIError.
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  return answer;
}

base::Result<std::string> dotcomService::GetPromoCode(const std::string& promotion, const std::string& accessToken,
                                                      const std::string& userID) {
  // Encoded before the request is put together: if this fails, nothing is sent.
  auto body = base::JsonMarshal(promoCodePayload{userID});
  if (!body) return base::Fail(body.error());
  PromotionCode answer;
  client::UserErrorResponse error;
  // Escaping turns "a/b?c" into "a%2Fb%3Fc"; unescaped, the slash would add a segment and the "?"
  // would start a query.
  client::ApiRequestInfo info{.Url = client_->GenerateURL("/api/v1/promos/" + base::url::PathEscape(promotion)),
                              .Method = "POST",
                              .Payload = std::move(*body),
                              .ContentType = "application/json",
                              .Auth = client_->BearerTokenAuth(accessToken),
                              .ResponseStruct = client::DecodeInto(answer),
                              .ErrorStruct = &error};
  if (auto st = client_->DoApiCall(std::move(info)); !st) return base::Fail(st.error());
  // The answer's Uuid is decoded too, but callers get just the link.
  return answer.PromoCodeUrl;
}

}  // namespace tova::webservices::dotcom
