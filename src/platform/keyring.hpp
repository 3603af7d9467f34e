// The system keyring (the Secret Service, through libsecret): text items under one schema, found
// by the attributes "service" and "account". This is the credential store of the platform; the
// rules of what is stored live with the callers.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace hx {

struct KeyringError {
  std::string text;
  // True when no Secret Service can be reached at all (no bus, nothing answering on it).
  bool unavailable = false;
};

// The item's text, nullopt when there is no such item.
Outcome<std::optional<std::string>, KeyringError> keyring_read(std::string_view service, std::string_view account);
Outcome<Unit, KeyringError> keyring_write(std::string_view service, std::string_view account, std::string_view text);
// Deleting an item that isn't there succeeds.
Outcome<Unit, KeyringError> keyring_delete(std::string_view service, std::string_view account);
// An item found by keyring_accounts: its account, and whether its collection is locked (such an
// item can't be deleted until the keyring is unlocked).
struct KeyringAccount {
  std::string account;
  bool locked = false;
};
// The accounts of every item of the service (found by its "service" attribute), locked ones too.
Outcome<std::vector<KeyringAccount>, KeyringError> keyring_accounts(std::string_view service);

}  // namespace hx
