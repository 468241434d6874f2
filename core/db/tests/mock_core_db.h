// GoogleMock stand-ins of the two CoreDB interfaces, for the tests of their callers (the
// sub-application actions service and the EQ preset service).
#pragma once

#include <gmock/gmock.h>

#include <type_traits>

#include "core/db/core_db.h"

namespace core::db::testing {

class MockBindableActionStore : public BindableActionStore {
 public:
  MOCK_METHOD(base::Status, UpsertSubAppActionsV2ToDB, (const SAActionV2& action), (override));
  MOCK_METHOD(base::Status, UpdateDataToDB, (std::string_view actionId, const nlohmann::json& value), (override));
  MOCK_METHOD(base::Result<SAActionV2>, GetBindableAction, (std::string_view actionId), (override));
  MOCK_METHOD(base::Result<SAActionV2>, GetBindableActionViaActionName, (std::string_view actionName), (override));
  MOCK_METHOD((base::Result<std::vector<SAActionV2>>), GetBindableActionsFromDB, (), (override));
};

class MockEqPresetStore : public EqPresetStore {
 public:
  MOCK_METHOD(base::Result<std::string>, GetEqNameFromID, (std::string_view id), (override));
  MOCK_METHOD(base::Result<std::string>, GetEqAliasNameFromID, (std::string_view id), (override));
  MOCK_METHOD(base::Result<int64_t>, GetEqPresetTypeFromID, (std::string_view id), (override));
  MOCK_METHOD(base::Result<std::string>, GetEqPresetId, (int64_t deviceId, std::string_view name, int64_t type, int64_t mode),
              (override));
  MOCK_METHOD(base::Result<domains::GameEQPreset>, GetGameEqPresetData,
              (int64_t deviceId, std::string_view name, int64_t type, int64_t mode), (override));
  MOCK_METHOD(base::Result<domains::CustomEQPreset>, GetCustomEqPresetData,
              (int64_t deviceId, std::string_view name, int64_t type, int64_t mode), (override));
  MOCK_METHOD(base::Result<domains::GameEQPreset>, GetGameEqPresetDataFromID, (std::string_view id), (override));
  MOCK_METHOD(base::Result<domains::CustomEQPreset>, GetCustomEqPresetDataFromID, (std::string_view id), (override));
  MOCK_METHOD(base::Result<domains::GameEQPreset>, GetDefaultEqForSupportedMode, (int64_t mode), (override));
  MOCK_METHOD((base::Result<std::vector<domains::GameEQPreset>>), GetEQPresetsFromDB, (), (override));
  MOCK_METHOD((base::Result<std::vector<domains::CustomEQPreset>>), GetCustomEQPresetsFromDB, (int64_t deviceId), (override));
  MOCK_METHOD((base::Result<std::vector<domains::CustomEQPreset>>), GetAllUnsavedEQPresetsFromDB, (int64_t deviceId),
              (override));
  MOCK_METHOD(base::Result<bool>, UpsertEQPreset,
              (std::string_view name, int64_t type, int64_t mode, std::string_view eqData, int64_t deviceId,
               std::string_view alias),
              (override));
  MOCK_METHOD(base::Result<std::string>, UpsertCustomPEQToUnsaved,
              (std::string_view name, int64_t mode, std::string_view eqData, int64_t deviceId, std::string_view alias),
              (override));
  MOCK_METHOD(base::Result<int64_t>, RenameCustomEQPreset,
              (std::string_view id, std::string_view displayName, std::string_view alias), (override));
  MOCK_METHOD(base::Result<int64_t>, RemoveCustomEQPreset, (std::string_view id), (override));
  MOCK_METHOD(base::Status, SaveUnsavedEQData, (int64_t deviceId), (override));
  MOCK_METHOD(base::Status, RevertUnsavedData, (int64_t deviceId), (override));
  MOCK_METHOD(base::Status, CleanUpTemporaryGameEqPreset, (), (override));
};

static_assert(!std::is_abstract_v<MockBindableActionStore> && !std::is_abstract_v<MockEqPresetStore>);

}  // namespace core::db::testing
