/*
 * Keeps the signed-in accounts in auth.json, with tokens protected on disk and plain in memory.
 * Loading parses the text, opens the tokens, turns the older single-account form into an account
 * and remembers each stored form beside what it opened to; saving compares the two to decide what
 * to write. load_auth and save_auth hold the process mutex for one step, while update_auth holds
 * it and a file lock over load, change and save. A save that leaves plain tokens asks for a key,
 * after which seal_plain_tokens runs another update_auth.
 */
#include "service/auth_store.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/files.h"
#include "notebook/data_dir.h"
#include "platform/token_vault.h"

namespace bn::service {
namespace {

using Done = std::expected<void, json::Error>;

// Serialises every read and every load-change-save of auth.json within the process.
std::mutex& auth_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Serialises load-change-save sequences with another copy of the program using the same folder.
class FileLock {
 public:
  // The lock belongs to the open file, not to this object: a child program that inherited the
  // descriptor would keep it held after the close below, which O_CLOEXEC prevents. A signal can
  // interrupt the wait, so flock is tried again on EINTR.
  explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

Done read_text(const json::Node& node, std::string& out) { return json::store(json::read_string(node), out); }

using json::read_list;

Done read_org(const json::Node& node, Org& org) {
  const json::Field fields[] = {
      {"id", false, [&](const json::Node& n) { return read_text(n, org.id); }},
      {"name", false, [&](const json::Node& n) { return read_text(n, org.name); }},
      {"slug", false, [&](const json::Node& n) { return read_text(n, org.slug); }},
      {"role", false, [&](const json::Node& n) { return read_text(n, org.role); }},
  };
  return json::read_record(node, {"struct Org", fields, {}, true});
}

Done read_account(const json::Node& node, Account& account) {
  const json::Field fields[] = {
      {"email", false, [&](const json::Node& n) { return read_text(n, account.email); }},
      {"token", false, [&](const json::Node& n) { return read_text(n, account.token); }},
      {"org_id", false, [&](const json::Node& n) { return read_text(n, account.org_id); }},
      {"orgs", false, [&](const json::Node& n) { return read_list(n, account.orgs, read_org); }},
  };
  return json::read_record(node, {"struct Account", fields, {}, true});
}

json::Ordered org_to_ordered(const Org& org) {
  json::Ordered out = json::Ordered::object();
  out["id"] = org.id;
  out["name"] = org.name;
  out["slug"] = org.slug;
  out["role"] = org.role;
  return out;
}

// A damaged file comes with an empty state. load_auth passes on only the state, while update_auth
// uses the flag to set the file aside before replacing it.
struct Loaded {
  AuthState state;
  bool damaged = false;  // the file exists but cannot be used
};

Loaded load_unlocked() {
  Loaded loaded;
  const auto path = auth_path();
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // existing; it then fails to read and is marked damaged instead of missing.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  if (!exists) return loaded;
  auto text = read_file(path);
  if (!text) {
    loaded.damaged = true;
    return loaded;
  }
  auto state = read_auth_state(*text);
  if (!state) {
    loaded.damaged = true;
    return loaded;
  }
  AuthState& s = *state;
  // A token that cannot be opened gives "" in both token and stored_opens_to. The two still agree,
  // so token_to_store sees it as unchanged and writes the sealed form back.
  auto open = [](Account& account) {
    account.stored = std::move(account.token);
    account.token = platform::unprotect_token(account.stored);
    account.stored_opens_to = account.token;
  };
  for (auto& account : s.accounts) open(account);
  if (s.accounts.empty() && !s.token.empty()) {
    Account legacy{s.email, s.token, s.org_id, {}, {}, {}};
    open(legacy);
    s.accounts.push_back(std::move(legacy));
  }
  // The older fields now live on in an account or are dropped. Left in place, they would be saved
  // again, and once the account list became empty the next load would bring the old account back.
  s.token.clear();
  s.org_id.clear();
  s.email.clear();
  if (!s.accounts.empty() && s.active_email.empty()) s.active_email = s.accounts.front().email;
  loaded.state = std::move(s);
  return loaded;
}

// The form of an account's token to write. A token unchanged since loading keeps its stored form,
// also one that could not be opened now (it reads as "", but its key may come back).
std::string token_to_store(const Account& account) {
  if (account.token == account.stored_opens_to) {
    if (!account.token.empty() && platform::token_sealed_for_this_run(account.stored)) {
      // Sealed while the keyring kept its key locked: under a lasting key as soon as one is at hand.
      auto lasting = platform::try_protect_token(account.token);
      return lasting ? *lasting : account.stored;
    }
    // An empty token here is either signed out, with "" stored, or sealed and not opened now.
    // Returning the stored form serves both; returning the token would wipe the sealed one.
    if (account.token.empty() || account.stored.starts_with(platform::kProtectedTokenPrefix)) return account.stored;
    // A plain token from an older file: sealed when a key is at hand without waiting, else kept
    // as it was until a later save.
    auto sealed_now = platform::try_protect_token(account.token);
    return sealed_now ? *sealed_now : account.stored;
  }
  return platform::protect_token(account.token);
}

bool is_plain(const std::string& stored) {
  return !stored.empty() && !stored.starts_with(platform::kProtectedTokenPrefix);
}

// Declared ahead because save_unlocked hands it on, while its body needs update_auth, which itself
// calls save_unlocked.
void seal_plain_tokens();

// The caller holds auth_mutex. Sealing is done on a copy, so the caller's state keeps its plain
// tokens.
Status save_unlocked(const AuthState& state) {
  AuthState sealed = state;
  bool left_plain = false;
  for (auto& account : sealed.accounts) {
    account.token = token_to_store(account);
    left_plain = left_plain || is_plain(account.token);
  }
  sealed.token = platform::protect_token(sealed.token);
  if (auto written = write_file_atomic(auth_path(), write_auth_state(sealed), 0600); !written)
    return fail("Could not save the accounts: " + written.error());
  // A keyring that has no key yet gets one now, off this thread (it may ask the user for the
  // keyring's password); the plain tokens are sealed as soon as it is there.
  if (left_plain) platform::make_token_key_then(seal_plain_tokens);
  return {};
}

}  // namespace

std::filesystem::path auth_path() { return app_data_dir() / "auth.json"; }

std::expected<AuthState, json::Error> read_auth_state(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return std::unexpected(node.error());
  AuthState state;
  const json::Field fields[] = {
      {"api_base", false, [&](const json::Node& n) { return read_text(n, state.api_base); }},
      {"active_email", false, [&](const json::Node& n) { return read_text(n, state.active_email); }},
      {"accounts", false, [&](const json::Node& n) { return read_list(n, state.accounts, read_account); }},
      {"token", false, [&](const json::Node& n) { return read_text(n, state.token); }},
      {"org_id", false, [&](const json::Node& n) { return read_text(n, state.org_id); }},
      {"email", false, [&](const json::Node& n) { return read_text(n, state.email); }},
  };
  if (auto done = json::read_record(*node, {"struct AuthState", fields, {}, true}); !done)
    return std::unexpected(done.error());
  return state;
}

std::string write_auth_state(const AuthState& state) {
  json::Ordered out = json::Ordered::object();
  out["api_base"] = state.api_base;
  out["active_email"] = state.active_email;
  json::Ordered accounts = json::Ordered::array();
  // stored and stored_opens_to are left out: they serve only the running program, and the second
  // holds the plain token.
  for (const auto& account : state.accounts) {
    json::Ordered a = json::Ordered::object();
    a["email"] = account.email;
    a["token"] = account.token;
    a["org_id"] = account.org_id;
    json::Ordered orgs = json::Ordered::array();
    for (const auto& org : account.orgs) orgs.push_back(org_to_ordered(org));
    a["orgs"] = std::move(orgs);
    accounts.push_back(std::move(a));
  }
  out["accounts"] = std::move(accounts);
  out["token"] = state.token;
  out["org_id"] = state.org_id;
  out["email"] = state.email;
  return json::dump(out);
}

AuthState load_auth() {
  std::lock_guard lock(auth_mutex());
  return load_unlocked().state;
}

Status save_auth(const AuthState& state) {
  std::lock_guard lock(auth_mutex());
  return save_unlocked(state);
}

Status update_auth(const std::function<AuthChange(AuthState&)>& change) {
  std::lock_guard lock(auth_mutex());
  // The lock has its own file because auth.json may be moved, replaced or removed during the
  // sequence, and a lock on it would go with the old file.
  FileLock file_lock(app_data_dir() / "auth.lock");
  Loaded loaded = load_unlocked();
  // Runs with both locks held. The mutex is not recursive, so the change must not call load_auth,
  // save_auth or update_auth.
  const AuthChange what = change(loaded.state);
  if (what == AuthChange::Keep) return {};
  const auto path = auth_path();
  if (loaded.damaged) {
    // What the user had is kept before anything replaces it; when it cannot be, nothing does.
    auto moved = set_aside(path);
    if (!moved) return fail("Could not keep the unreadable accounts file aside: " + moved.error());
    std::fprintf(stderr, "[auth] unreadable auth.json kept as %s\n", moved->filename().c_str());
  }
  if (what == AuthChange::Save) return save_unlocked(loaded.state);
  // After set_aside has moved a damaged file there is nothing left at this path, so ENOENT counts
  // as done.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("Could not remove the accounts file: " + errno_text(errno));
  return {};
}

namespace {

void seal_plain_tokens() {
  // The change only decides whether to save; the sealing itself happens in token_to_store. The
  // file is loaded afresh, as it may have changed while the key was being made.
  auto sealed = update_auth([](AuthState& state) {
    for (const auto& account : state.accounts)
      if (account.token == account.stored_opens_to && is_plain(account.stored)) return AuthChange::Save;
    return AuthChange::Keep;
  });
  if (!sealed) std::fprintf(stderr, "[auth] sealing the plain tokens failed: %s\n", sealed.error().c_str());
}

}  // namespace

Status seal_tokens_of_this_run() {
  return update_auth([](AuthState& state) {
    for (const auto& account : state.accounts)
      if (!account.token.empty() && account.token == account.stored_opens_to &&
          platform::token_sealed_for_this_run(account.stored))
        return AuthChange::Save;
    return AuthChange::Keep;
  });
}

// With the keyring open, a token that still reads as "" will not be helped by waiting, so the
// answer is then false.
bool token_waits_for_keyring(const Account& account) {
  return account.token.empty() && account.stored.starts_with(platform::kProtectedTokenPrefix) &&
         platform::token_keyring_state() != platform::KeyringState::Open;
}

Account sealed_account(std::string email, std::string token, std::string org_id, std::vector<Org> orgs) {
  Account account{std::move(email), std::move(token), std::move(org_id), std::move(orgs), {}, {}};
  account.stored = platform::protect_token(account.token);
  // Makes the token count as unchanged, so the later save takes the stored form instead of calling
  // protect_token under the lock.
  account.stored_opens_to = account.token;
  return account;
}

// The result points into state.accounts, so adding or removing accounts can invalidate it. E-mails
// are compared exactly, capitals included.
Account* active_account(AuthState& state) {
  if (state.accounts.empty()) return nullptr;
  for (auto& account : state.accounts)
    if (account.email == state.active_email) return &account;
  return &state.accounts.front();
}

// The cast lets both overloads share one search, which changes nothing in the state.
const Account* active_account(const AuthState& state) { return active_account(const_cast<AuthState&>(state)); }

// Reads leniently: {"id":7,"name":"Lab"} gives an empty id and the name "Lab", and a value that is
// not an object gives an empty Org.
Org org_from_json(const json::Value& value) {
  Org org;
  if (!value.is_object()) return org;
  auto text = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  org.id = text("id");
  org.name = text("name");
  org.slug = text("slug");
  org.role = text("role");
  return org;
}

std::vector<Org> parse_orgs(const json::Value* value) {
  std::vector<Org> orgs;
  if (!value || !value->is_array()) return orgs;
  // An element that is not an object still adds an empty Org, so the list is as long as the array.
  for (const auto& element : *value) orgs.push_back(org_from_json(element));
  return orgs;
}

json::Value org_to_value(const Org& org) {
  return json::Value{{"id", org.id}, {"name", org.name}, {"slug", org.slug}, {"role", org.role}};
}

}  // namespace bn::service
