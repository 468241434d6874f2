// The hub's user record, its accounts token, and the one operation through which the rest of
// the hub reads the current user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace tova::user {

inline constexpr std::string_view kDefaultUserUUID = "00000000-0000-0000-0000-000000000000";

// One row of user_tokens. Prints as "<redacted>".
struct Token {
  int64_t UserID = 0;
  std::string AccessToken;
  std::string RefreshToken;
  int64_t ExpiresIn = 0;  // seconds
  base::Time ExpiresAt;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  // ExpiresAt is the zero time or lies before `now`.
  bool IsExpired(const base::Time& now = base::Time::Now()) const { return ExpiresAt.IsZero() || ExpiresAt.Before(now); }
  std::string String() const { return "<redacted>"; }
};

// One row of users, with its application access and token attached.
struct User {
  int64_t ID = 0;  // 0: not stored yet
  std::string UUID;
  std::string Name;
  std::string Username;
  std::string Discriminator;
  bool IsUsernameChanged = false;
  std::string AvatarSmallURL;
  std::string Email;
  bool IsCurrent = false;
  base::Time VerifiedAt;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  base::Time LoginSkippedAt;
  std::vector<std::string> ApplicationAccess;
  std::optional<user::Token> Token;  // present: logged in

  bool IsLoggedIn() const { return Token.has_value(); }
  bool IsLoginSkipped() const { return !LoginSkippedAt.IsZero(); }
  bool IsVerified() const { return !VerifiedAt.IsZero(); }
  bool HasApplicationAccess(std::string_view name) const {
    for (const auto& a : ApplicationAccess)
      if (a == name) return true;
    return false;
  }
  bool HasAccessToken() const { return Token && !Token->AccessToken.empty(); }
  std::string GetAccessToken() const { return Token ? Token->AccessToken : std::string(); }
  bool HasRefreshToken() const { return Token && !Token->RefreshToken.empty(); }
  std::string GetRefreshToken() const { return Token ? Token->RefreshToken : std::string(); }
};

// Each call gives a new record owned by the caller.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual base::Result<User> Current() = 0;
};

}  // namespace tova::user
