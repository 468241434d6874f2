// The supported locales.
#include "tova/locale/locale.h"

#include <SQLiteCpp/Statement.h>

namespace tova::locale {

// Collects the rows inside the database call and translates them after it has ended, so no text
// look-up runs within it. Only a failed query makes the result an error.
base::Result<std::vector<Locale>> LocaleInteractor::GetLocales() {
  auto rows = db_->Run([](SQLite::Database& c) {
    std::vector<Locale> out;
    SQLite::Statement st(c, "SELECT iso, language FROM locales");
    while (st.executeStep()) out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString()});
    return out;
  });
  if (!rows) return base::Fail(rows.error());
  std::vector<Locale> found;
  for (auto& row : *rows) {
    auto text = localization_->GetLocalizedText(row.Language);
    // A locale whose name has no localized text is left out, so the list can be shorter than the
    // table.
    if (!text) continue;
    found.push_back({std::move(row.Iso), std::move(*text)});
  }
  return found;
}

}  // namespace tova::locale
