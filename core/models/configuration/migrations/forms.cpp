// The migration language: the special forms configuration-migration and migration-schema.
#include <algorithm>
#include <mutex>

#include "core/models/configuration/migrations/migrations.h"
#include "core/models/configuration/migrations/records.h"
#include "lib/base/format.h"

namespace core::models::configuration::migrations {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

// The migration environment a form is evaluated under: the nearest environment that binds the
// declaration list itself. Files are evaluated below it, so declarations land in their model's.
SymbolTableFrame* migrationEnvironmentOf(SymbolTableFrame* env) {
  Data* list = parenth::Intern(kUnloadedList);
  for (SymbolTableFrame* e = env; e != nullptr; e = e->Parent.get()) {
    if (e->BindingFor(list)) return e;
  }
  return nullptr;
}

bool IsSymbol(const Data* d) { return d != nullptr && d->Type == parenth::SymbolType; }

// (configuration-migration name-part form ...): records a declaration in front of the list.
base::Result<DataPtr> ConfigurationMigrationForm(Data* args, SymbolTableFrame* env) {
  Data* namePart = parenth::Car(args);
  std::vector<std::string> names;
  if (IsSymbol(namePart)) {
    names.push_back(parenth::SymbolName(namePart));
  } else {
    auto value = parenth::Eval(namePart, env);
    if (!value) return std::unexpected(value.error());
    // An empty list names no device: it is refused like any other non-list.
    if (!parenth::IsConsKind(*value) || parenth::NilP(*value)) {
      return parenth::ProcessError(base::Sprintf("Configuration name must be a symbol or list of symbols but was a %s",
                                                 parenth::TypeName(*value)),
                                   env);
    }
    for (const DataPtr& item : parenth::ToArray(*value)) {
      if (!IsSymbol(item)) {
        return parenth::ProcessError(
            base::Sprintf("Configuration name list must contain symbols but contained a %s", parenth::TypeName(item)),
            env);
      }
      names.push_back(parenth::SymbolName(item));
    }
  }
  Data* body = parenth::Cdr(args);
  if (parenth::NilP(body)) return parenth::ProcessError("Configuration must have at least one schema", env);

  SymbolTableFrame* root = migrationEnvironmentOf(env);
  if (root == nullptr) {
    return parenth::ProcessError("configuration-migration can only be declared in a migration file", env);
  }
  auto declaration = std::make_shared<UnloadedConfigMigrationDeclaration>();
  declaration->DeviceNames = std::move(names);
  declaration->Args = DataPtr(body);
  declaration->Env = parenth::Ref<SymbolTableFrame>(env);
  Data* list = parenth::Intern(kUnloadedList);
  root->BindToProtected(list, parenth::Cons(parenth::ObjectWithTypeAndValue(std::string(kDeclarationTag), declaration),
                                            root->ValueOf(list)));
  return parenth::EmptyCons();
}

// (migration-schema version-expression form ...): one step, its body kept unevaluated.
base::Result<DataPtr> MigrationSchemaForm(Data* args, SymbolTableFrame* env) {
  auto value = parenth::Eval(parenth::Car(args), env);
  if (!value) return std::unexpected(value.error());
  const Data* v = *value;
  if (v == nullptr || (v->Type != parenth::IntegerType && v->Type != parenth::FloatType)) {
    return parenth::ProcessError(base::Sprintf("schema version should be a number, got %s", parenth::String(v)), env);
  }
  // A float is truncated toward zero.
  const std::int64_t number = parenth::IntegerValue(v);
  if (number == 0) return parenth::ProcessError("schema version cannot be 0", env);
  auto schema = std::make_shared<MigrationSchema>();
  schema->Version = static_cast<std::uint64_t>(number);
  schema->Env = parenth::NewSymbolTableFrameBelow(env, base::Sprintf("schema_%d", schema->Version));
  schema->Conversion = DataPtr(parenth::Cdr(args));
  return parenth::ObjectWithTypeAndValue(std::string(kSchemaTag), schema);
}

}  // namespace

base::Status AddSchema(ConfigurationMigration& migration, std::shared_ptr<MigrationSchema> schema) {
  for (const auto& s : migration.Schemas) {
    if (s->Version == schema->Version) {
      return base::Fail(base::Sprintf("Migration %s contains multiple schemas with version %d",
                                      migration.DeviceNames.front(), schema->Version));
    }
  }
  migration.TargetSchema = std::max(migration.TargetSchema, schema->Version);
  migration.Schemas.push_back(std::move(schema));
  std::sort(migration.Schemas.begin(), migration.Schemas.end(),
            [](const auto& a, const auto& b) { return a->Version < b->Version; });
  return {};
}

void RegisterMigrationForms() {
  static std::once_flag once;
  std::call_once(once, [] {
    parenth::InitLisp();
    parenth::MakeSpecialForm("configuration-migration", "*", ConfigurationMigrationForm);
    parenth::MakeSpecialForm("migration-schema", "*", MigrationSchemaForm);
  });
}

}  // namespace core::models::configuration::migrations
