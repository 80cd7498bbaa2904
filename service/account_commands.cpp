// The account commands: they read and change auth.json and never talk to the service; and the
// keyring unlock that the page asks for when stored sign-ins wait for it.
#include <string>

#include "platform/token_vault.h"
#include "service/auth_store.h"
#include "service/service_commands.h"

namespace bn::service {
namespace {

json::Value orgs_json(const std::vector<Org>& orgs) {
  json::Value out = json::Value::array();
  for (const auto& org : orgs) out.push_back(org_to_value(org));
  return out;
}

// `locked`: the account's token is kept, sealed under a key that the keyring holds locked (or has
// not given yet), so it reads as signed out for now.
json::Value accounts_json(const std::vector<Account>& accounts, const std::string& active_email) {
  json::Value out = json::Value::array();
  for (const auto& account : accounts)
    out.push_back(json::Value{{"email", account.email},
                              {"orgId", account.org_id},
                              {"active", account.email == active_email},
                              {"locked", token_waits_for_keyring(account)},
                              {"orgs", orgs_json(account.orgs)}});
  return out;
}

// What the page says about the keyring: "" when no stored token waits for it, "waiting" while it
// has not answered or its unlock prompt is open, "locked" when it keeps the key locked.
std::string keyring_text(const std::vector<Account>& accounts) {
  bool waiting_for_it = false;
  for (const auto& account : accounts) waiting_for_it = waiting_for_it || token_waits_for_keyring(account);
  if (!waiting_for_it) return "";
  return platform::token_keyring_state() == platform::KeyringState::Waiting ? "waiting" : "locked";
}

// Removes every account with `email`; the first remaining one becomes active when it was active.
AuthChange remove_by_email(AuthState& state, const std::string& email) {
  std::erase_if(state.accounts, [&](const Account& account) { return account.email == email; });
  if (state.active_email == email) state.active_email = state.accounts.empty() ? "" : state.accounts.front().email;
  return state.accounts.empty() ? AuthChange::Delete : AuthChange::Save;
}

}  // namespace

Reply get_auth() {
  const AuthState state = load_auth();
  const Account* active = active_account(state);
  if (!active) {
    return json::dump(json::Value{{"signedIn", false}, {"email", ""}, {"orgId", ""}, {"orgName", ""},
                                  {"hasOrg", false}, {"orgs", json::Value::array()}, {"accounts", json::Value::array()},
                                  {"keyring", ""}});
  }
  std::string org_name;
  for (const auto& org : active->orgs)
    if (org.id == active->org_id) {
      org_name = org.name;
      break;
    }
  return json::dump(json::Value{{"signedIn", !active->token.empty()},
                                {"email", active->email},
                                {"orgId", active->org_id},
                                {"orgName", org_name},
                                {"hasOrg", !active->org_id.empty()},
                                {"orgs", orgs_json(active->orgs)},
                                {"accounts", accounts_json(state.accounts, active->email)},
                                {"keyring", keyring_text(state.accounts)}});
}

Reply set_active_org(const std::string& org_id) {
  bool signed_in = false;
  auto stored = update_auth([&](AuthState& state) {
    Account* active = active_account(state);
    if (!active) return AuthChange::Keep;
    signed_in = true;
    active->org_id = org_id;
    return AuthChange::Save;
  });
  if (!signed_in) return fail("Not signed in.");
  if (!stored) return fail(stored.error());
  return "null";
}

Reply switch_account(const std::string& email) {
  bool found = false;
  auto stored = update_auth([&](AuthState& state) {
    for (const auto& account : state.accounts)
      if (account.email == email) found = true;
    if (!found) return AuthChange::Keep;
    state.active_email = email;
    return AuthChange::Save;
  });
  if (!found) return fail("Account not found.");
  if (!stored) return fail(stored.error());
  return "null";
}

Reply remove_account(const std::string& email) {
  auto stored = update_auth([&](AuthState& state) { return remove_by_email(state, email); });
  if (!stored) return fail(stored.error());
  return "null";
}

Reply logout() {
  auto stored = update_auth([](AuthState& state) {
    const Account* active = active_account(state);
    if (!active) return AuthChange::Delete;
    const std::string email = active->email;
    return remove_by_email(state, email);
  });
  if (!stored) return fail(stored.error());
  return "null";
}

Reply unlock_keyring() {
  if (!platform::unlock_token_keyring()) return fail("The desktop keyring stayed locked.");
  // A sign-in made while it was locked is sealed under its key now.
  if (auto sealed = seal_tokens_of_this_run(); !sealed) return fail(sealed.error());
  return "null";
}

}  // namespace bn::service
