// Sign-in by e-mail code and the session refresh. Each changes auth.json only after its reply has
// arrived, in one load-change-save sequence.
#include "service/api_client.h"
#include "service/auth_store.h"
#include "service/service_commands.h"

namespace bn::service {
namespace {

bool has_org(const std::vector<Org>& orgs, const std::string& id) {
  for (const auto& org : orgs)
    if (org.id == id) return true;
  return false;
}

}  // namespace

Reply brimnote_send_code(const std::string& email) {
  auto reply = api_post("/auth/send-code", json::Value{{"email", email}}, false);
  if (!reply) return fail(reply.error());
  return "null";
}

Reply brimnote_verify(const std::string& email, const std::string& code) {
  auto reply = api_post("/auth/verify", json::Value{{"code", code}, {"email", email}}, false);
  if (!reply) return fail(reply.error());
  json::Value& value = *reply;
  if (!value.is_object()) return fail("Verification failed.");
  auto token_it = value.find("token");
  if (token_it == value.end() || !token_it->is_string() || token_it->get<std::string>().empty())
    return fail("Verification failed.");
  const std::string token = token_it->get<std::string>();
  auto email_it = value.find("email");
  const std::string address = email_it != value.end() && email_it->is_string() ? email_it->get<std::string>() : email;
  auto orgs_it = value.find("orgs");
  std::vector<Org> orgs = parse_orgs(orgs_it != value.end() ? &*orgs_it : nullptr);

  // Sealed before the auth lock is taken: sealing may wait for the keyring.
  Account signed_in = sealed_account(address, token, "", std::move(orgs));
  auto stored = update_auth([&](AuthState& state) {
    Account* found = nullptr;
    for (auto& account : state.accounts)
      if (account.email == address) {
        found = &account;
        break;
      }
    Account account = signed_in;
    if (account.orgs.size() == 1) {
      account.org_id = account.orgs.front().id;
    } else if (found && !found->org_id.empty() && has_org(account.orgs, found->org_id)) {
      account.org_id = found->org_id;
    }
    if (found) {
      *found = std::move(account);
    } else {
      state.accounts.push_back(std::move(account));
    }
    state.active_email = address;
    return AuthChange::Save;
  });
  if (!stored) return fail(stored.error());

  // The page needs the workspaces; the token stays in the core.
  value.erase("token");
  return json::dump(value);
}

Reply refresh_session() {
  std::string signer;
  auto reply = api_post("/auth/session", json::Value::object(), true, &signer);
  if (!reply) return fail(reply.error());
  const json::Value* orgs_member = nullptr;
  if (reply->is_object())
    if (auto it = reply->find("orgs"); it != reply->end()) orgs_member = &*it;
  std::vector<Org> orgs = parse_orgs(orgs_member);
  if (orgs.empty()) return "null";

  // The reply belongs to the account that signed the request, even if another became active since.
  auto stored = update_auth([&](AuthState& state) {
    Account* account = nullptr;
    for (auto& candidate : state.accounts)
      if (candidate.email == signer) {
        account = &candidate;
        break;
      }
    if (!account) return AuthChange::Keep;
    if (!has_org(orgs, account->org_id)) account->org_id = orgs.front().id;
    account->orgs = std::move(orgs);
    return AuthChange::Save;
  });
  if (!stored) return fail(stored.error());
  return "null";
}

}  // namespace bn::service
