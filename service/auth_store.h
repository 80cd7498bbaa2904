#pragma once
// The signed-in accounts and their workspaces, kept in auth.json in the data folder.
//
// Nothing is kept in memory: every operation loads the file, works on its own copy and saves the
// whole copy. Tokens are plain in memory and protected in the file (platform/token_vault.h).
// Loading and saving never wait for the desktop keyring, so the account commands can run on the
// GTK thread; a token sealed under a key that is not at hand reads as signed out and is kept.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace bn::service {

struct Org {
  std::string id, name, slug, role;
};

struct Account {
  std::string email;
  std::string token;   // plain; "" means listed but signed out, or its key cannot be found right now
  std::string org_id;  // the chosen workspace; "" means none
  std::vector<Org> orgs;
  // The token as auth.json held it when loaded, and what it opened to then. While `token` is still
  // that, a save writes the stored form back unchanged: a token whose key is missing right now is
  // kept for when the key is back, and an unchanged token is not sealed again.
  std::string stored = {}, stored_opens_to = {};
};

struct AuthState {
  std::string api_base;
  std::string active_email;
  std::vector<Account> accounts;
  std::string token, org_id, email;  // older single-account form; always empty after loading
};

std::filesystem::path auth_path();

// The state in auth.json; the empty state when the file is missing or fails the reading rules.
// Never writes.
AuthState load_auth();

// Writes the whole state (tokens protected) to auth.json. A failure to write is answered, and the
// file then keeps what it held.
Status save_auth(const AuthState& state);

// Reads auth.json text by the reading rules (tokens still as stored in the file).
std::expected<AuthState, json::Error> read_auth_state(std::string_view text);
// Compact declared-order JSON of the state, tokens exactly as given.
std::string write_auth_state(const AuthState& state);

// What a load-change-save sequence decides to do with the file once its change is made.
enum class AuthChange { Keep, Save, Delete };

// One whole load-change-save sequence under the auth lock (in-process and across processes). The
// lock is never held across a network wait: callers run this only after their reply has arrived.
// A file that exists but fails the reading rules is set aside before it is replaced or deleted.
// Answers the failure to write or delete the file (the file then keeps what it held, and nothing
// else remembers the change); a file already gone counts as deleted.
Status update_auth(const std::function<AuthChange(AuthState&)>& change);

// Seals again, under a lasting key, the tokens sealed for this run only (a sign-in made while the
// keyring kept its key locked), once such a key is at hand. Answers the failure to write.
Status seal_tokens_of_this_run();

// True when the account's token is stored sealed but cannot be opened now because the keyring
// holds its key locked, or has not answered yet.
bool token_waits_for_keyring(const Account& account);

// A newly signed-in account with its token sealed already. Sealing may wait for the keyring (and
// store a new key there), so it is done here, off the GTK thread and before update_auth takes the
// lock that the account commands on the GTK thread also take.
Account sealed_account(std::string email, std::string token, std::string org_id, std::vector<Org> orgs);

// The active account: the first whose email equals active_email, else the first; null when none.
Account* active_account(AuthState& state);
const Account* active_account(const AuthState& state);

// The service's list of workspaces: one Org per element of an array, else none.
std::vector<Org> parse_orgs(const json::Value* value);
Org org_from_json(const json::Value& value);

// Sorted-key JSON of an Org: id, name, role, slug.
json::Value org_to_value(const Org& org);

}  // namespace bn::service
