// The five account commands: they read and change auth.json and never talk to the service.
#include <string>

#include "service/auth_store.h"
#include "service/service_commands.h"

namespace bn::service {
namespace {

json::Value orgs_json(const std::vector<Org>& orgs) {
  json::Value out = json::Value::array();
  for (const auto& org : orgs) out.push_back(org_to_value(org));
  return out;
}

json::Value accounts_json(const std::vector<Account>& accounts, const std::string& active_email) {
  json::Value out = json::Value::array();
  for (const auto& account : accounts)
    out.push_back(json::Value{{"email", account.email},
                              {"orgId", account.org_id},
                              {"active", account.email == active_email},
                              {"orgs", orgs_json(account.orgs)}});
  return out;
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
                                  {"hasOrg", false}, {"orgs", json::Value::array()}, {"accounts", json::Value::array()}});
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
                                {"accounts", accounts_json(state.accounts, active->email)}});
}

Reply set_active_org(const std::string& org_id) {
  bool signed_in = false;
  update_auth([&](AuthState& state) {
    Account* active = active_account(state);
    if (!active) return AuthChange::Keep;
    signed_in = true;
    active->org_id = org_id;
    return AuthChange::Save;
  });
  if (!signed_in) return fail("Not signed in.");
  return "null";
}

Reply switch_account(const std::string& email) {
  bool found = false;
  update_auth([&](AuthState& state) {
    for (const auto& account : state.accounts)
      if (account.email == email) found = true;
    if (!found) return AuthChange::Keep;
    state.active_email = email;
    return AuthChange::Save;
  });
  if (!found) return fail("Account not found.");
  return "null";
}

Reply remove_account(const std::string& email) {
  update_auth([&](AuthState& state) { return remove_by_email(state, email); });
  return "null";
}

Reply logout() {
  update_auth([](AuthState& state) {
    const Account* active = active_account(state);
    if (!active) return AuthChange::Delete;
    const std::string email = active->email;
    return remove_by_email(state, email);
  });
  return "null";
}

}  // namespace bn::service
