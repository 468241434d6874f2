// What the analytics packages read of other hub services, as small interfaces, and the adapters
// that make the hub's own services fit them (each adapter keeps its service alive).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace tova::analytics {

class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  virtual base::Result<bool> Bool(std::string_view key) const = 0;
};

// A settings service as the heartbeat uses it: app settings (Bool) and the system setting
// `heartBeat` (String, Set).
class SettingsService : public SettingsReader {
 public:
  virtual base::Result<std::string> String(std::string_view key) const = 0;
  virtual base::Status Set(std::string_view key, const std::string& value) = 0;
};

class LocaleService {
 public:
  virtual ~LocaleService() = default;
  virtual std::string GetLocale() const = 0;
};

// The application metadata as far as the heartbeat and the identity check read it.
class MetadataService {
 public:
  virtual ~MetadataService() = default;
  virtual std::string PlatformRole() const = 0;
  // True only on the start that first recorded the identity check.
  virtual bool ShouldSendIdentify() const = 0;
};

// Any service with Bool, String and Set(key, value) (the hub's settings service).
template <class S>
class SettingsOf final : public SettingsService {
 public:
  explicit SettingsOf(std::shared_ptr<S> s) : s_(std::move(s)) {}
  base::Result<bool> Bool(std::string_view key) const override { return s_->Bool(key); }
  base::Result<std::string> String(std::string_view key) const override { return s_->String(key); }
  base::Status Set(std::string_view key, const std::string& value) override { return s_->Set(key, value); }

 private:
  std::shared_ptr<S> s_;
};

template <class L>
class LocaleOf final : public LocaleService {
 public:
  explicit LocaleOf(std::shared_ptr<L> l) : l_(std::move(l)) {}
  std::string GetLocale() const override { return l_->GetLocale(); }

 private:
  std::shared_ptr<L> l_;
};

// Any service with GetMetadata().PlatformRole and ShouldSendIdentify() (the hub's
// application-metadata service).
template <class M>
class MetadataOf final : public MetadataService {
 public:
  explicit MetadataOf(std::shared_ptr<M> m) : m_(std::move(m)) {}
  std::string PlatformRole() const override { return m_->GetMetadata().PlatformRole; }
  bool ShouldSendIdentify() const override { return m_->ShouldSendIdentify(); }

 private:
  std::shared_ptr<M> m_;
};

}  // namespace tova::analytics
