// The supported locales: the rows of the hub table "locales", each with its language named in
// the locale in effect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/dbconfig/db.h"
#include "tova/localization/localization.h"

namespace tova::locale {

struct Locale {
  std::string Iso;
  std::string Language;
  static base::JsonFields JsonDecl() {
    return {"locale.Locale", {base::JsonField<&Locale::Iso>("iso"), base::JsonField<&Locale::Language>("language")}};
  }
};

class LocaleInteractor {
 public:
  LocaleInteractor(std::shared_ptr<dbconfig::DB> db, std::shared_ptr<localization::ILocaleUtils> localization)
      : db_(std::move(db)), localization_(std::move(localization)) {}

  // Every row in table order with `language` replaced by its text; a row whose key does not
  // look up is left out. Only a failed query fails the call.
  base::Result<std::vector<Locale>> GetLocales();

 private:
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<localization::ILocaleUtils> localization_;
};

}  // namespace tova::locale
