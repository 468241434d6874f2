// Secrets at rest: values sealed with AES-256-GCM under a per-installation key kept in a 0600
// file, so that a copied or leaked database does not give away the user's tokens.
//
// Stored form: "enc:v1:" + base64(nonce (12 bytes) || ciphertext || tag (16 bytes)). The
// associated data binds a value to where it is stored (table, column, row owner, key): a sealed
// value moved to another row or column does not open.
//
// The key file is made once: 32 random bytes written to a 0600 temporary file beside it and
// link()ed into place, so a concurrent start or a crash never leaves a half-written key and an
// existing key is never overwritten. It is opened without following symbolic links. A Sealer is
// immutable and safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace sealing {

inline constexpr std::string_view kPrefix = "enc:v1:";
inline constexpr size_t kKeySize = 32;

// What OpenKeyFile fails with (compare with Is) for a key file that holds no key: cut short or
// grown, so whatever was sealed under it can no longer be opened.
const base::Error& ErrDamagedKey();

class Sealer {
 public:
  // The key in `keyPath`, made first when the file does not exist.
  static base::Result<std::shared_ptr<const Sealer>> OpenKeyFile(const std::string& keyPath);
  // A sealer over a given key of kKeySize bytes (tests).
  static base::Result<std::shared_ptr<const Sealer>> FromKey(std::string key);

  base::Result<std::string> Seal(std::string_view plain, std::string_view aad) const;
  // Fails for a value that is not in the sealed form, was sealed under another key or other
  // associated data, or was altered.
  base::Result<std::string> Unseal(std::string_view stored, std::string_view aad) const;

  std::string String() const { return "<redacted>"; }

 private:
  explicit Sealer(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// True for a value in the sealed form (by its prefix).
inline bool IsSealed(std::string_view stored) { return stored.starts_with(kPrefix); }

// Associated data from its parts, joined so that no two part lists give the same text.
std::string AssociatedData(std::string_view table, std::string_view column, std::string_view owner,
                           std::string_view key = {});

}  // namespace sealing
