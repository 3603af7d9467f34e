/*
 * Keeps secrets in the system keyring and falls back to a map in memory. Each operation tries the
 * keyring unless the fallback is already active; an "unavailable" error switches the whole process
 * over and the same call then goes on in the map. Any other keyring error is reported and doesn't
 * switch. Nothing is copied across, and nothing here switches back.
 */
#include "auth/secrets.hpp"

#include <glib.h>

#include <map>
#include <mutex>

#include "lib/diag.hpp"
#include "lib/paths.hpp"
#include "platform/keyring.hpp"

namespace hx {

namespace {

constexpr std::string_view kSaveFailed = "Couldn't save your sign-in to this computer's credential store: ";

// Without a Secret Service the secrets of this run stay here, and only here.
struct MemoryStore {
  // Guards both fields below. It isn't recursive, so in_memory() and use_memory(), which lock it
  // themselves, have to be called before a function takes it.
  std::mutex mu;
  bool active = false;
  std::map<std::string, std::string, std::less<>> items;
};

MemoryStore& memory() {
  static MemoryStore m;
  return m;
}

// Switches to the in-memory store for the rest of the run, once, with its diagnostic.
void use_memory(const KeyringError& why) {
  auto& m = memory();
  std::lock_guard lock(m.mu);
  // Several threads can meet the missing service at once; the first one switches and logs, the
  // others return here.
  if (m.active) return;
  m.active = true;
  diag("[secrets] no Secret Service is running (" + why.text +
       "); secrets are kept in memory until Halvetrix quits");
}

// The lock is released on return, so it isn't held during the keyring call that follows.
bool in_memory() {
  auto& m = memory();
  std::lock_guard lock(m.mu);
  return m.active;
}

}  // namespace

std::optional<std::string> secret_get(std::string_view key) {
  if (!in_memory()) {
    auto r = keyring_read(kIdentifier, key);
    if (r) {
      // A missing item and an empty one look the same to the caller, here and in the map below.
      if (!*r || (*r)->empty()) return std::nullopt;
      // Refused here so that callers only get valid UTF-8 from the keyring; the diagnostic names
      // the key, not the text.
      if (!g_utf8_validate((*r)->data(), static_cast<gssize>((*r)->size()), nullptr)) {
        diag("[secrets] could not read '" + std::string(key) + "': the stored text isn't valid UTF-8");
        return std::nullopt;
      }
      return std::move(*r);
    }
    if (!r.error().unavailable) {
      diag("[secrets] could not read '" + std::string(key) + "': " + r.error().text);
      return std::nullopt;
    }
    // The map holds only what was set after the switch, so the read that triggers it normally
    // finds nothing.
    use_memory(r.error());
  }
  auto& m = memory();
  std::lock_guard lock(m.mu);
  auto it = m.items.find(key);
  if (it == m.items.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

Outcome<Unit, std::string> secret_set(std::string_view key, std::string_view text) {
  if (!in_memory()) {
    auto r = keyring_write(kIdentifier, key, text);
    if (r) return Unit{};
    // A keyring that is there but refuses the write is a failure for the caller; the secret isn't
    // quietly kept in memory instead.
    if (!r.error().unavailable) return fail(std::string(kSaveFailed) + r.error().text);
    use_memory(r.error());
  }
  auto& m = memory();
  std::lock_guard lock(m.mu);
  m.items.insert_or_assign(std::string(key), std::string(text));
  return Unit{};
}

void secret_delete(std::string_view key) {
  if (!in_memory()) {
    auto r = keyring_delete(kIdentifier, key);
    if (r) return;
    if (!r.error().unavailable) {
      diag("[secrets] could not delete '" + std::string(key) + "': " + r.error().text);
      return;
    }
    // Goes on to the map, since another thread may have switched and stored this key in the
    // meantime.
    use_memory(r.error());
  }
  auto& m = memory();
  std::lock_guard lock(m.mu);
  m.items.erase(std::string(key));
}

void secret_delete_prefix(std::string_view prefix) {
  if (!in_memory()) {
    auto accounts = keyring_accounts(kIdentifier);
    if (accounts) {
      // Each match is deleted by its own call, so one failure is logged and the rest are still
      // tried.
      for (const auto& [account, locked] : *accounts) {
        if (!account.starts_with(prefix)) continue;
        // Deleting it would fail without a word: the keyring keeps a locked item.
        if (locked)
          diag("[secrets] could not delete '" + account + "': the keyring is locked");
        else
          secret_delete(account);
      }
      return;
    }
    // The items couldn't be listed, so none is deleted; only a missing service leads on to the
    // map.
    if (!accounts.error().unavailable) {
      diag("[secrets] could not look for the items of '" + std::string(prefix) + "': " + accounts.error().text);
      return;
    }
    use_memory(accounts.error());
  }
  auto& m = memory();
  std::lock_guard lock(m.mu);
  // An empty prefix matches every key, here and in the keyring loop above.
  std::erase_if(m.items, [&](const auto& item) { return item.first.starts_with(prefix); });
}

}  // namespace hx
