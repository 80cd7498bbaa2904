// Token protection on Linux: secretbox under a per-user key from the keyring or a 0600 key file.
#include "platform/token_vault.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include "base/files.h"

namespace bn::platform {
namespace {

using Key = std::string;  // crypto_secretbox_KEYBYTES raw bytes

constexpr auto kKeyringWait = std::chrono::seconds(5);

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.quorvane.brimnote.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* kPurpose = "token-key";

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Key> key_from_text(std::string_view text) {
  auto raw = from_base64(text);
  if (!raw || raw->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  return raw;
}

// A session bus is the only way to a keyring; without one, libsecret would try to start one.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

enum class Keyring { Absent, Empty, Found };

// Runs a blocking libsecret call on its own thread and gives up (cancelling it) after kKeyringWait,
// so a keyring that never answers cannot hang the caller.
template <class Fn>
auto with_deadline(Fn fn) -> std::optional<decltype(fn(static_cast<GCancellable*>(nullptr)))> {
  using R = decltype(fn(static_cast<GCancellable*>(nullptr)));
  GCancellable* cancellable = g_cancellable_new();
  g_object_ref(cancellable);  // one reference for the worker, one for us
  auto task = std::make_shared<std::packaged_task<R()>>([fn, cancellable] {
    R result = fn(cancellable);
    g_object_unref(cancellable);
    return result;
  });
  auto future = task->get_future();
  std::thread worker([task] { (*task)(); });
  if (future.wait_for(kKeyringWait) == std::future_status::ready) {
    worker.join();
    g_object_unref(cancellable);
    return future.get();
  }
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  if (future.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
    worker.join();
  } else {
    worker.detach();  // it owns what it uses; its late answer is simply not used
  }
  return std::nullopt;
}

std::pair<Keyring, Key> keyring_lookup() {
  if (!session_bus_present()) return {Keyring::Absent, {}};
  auto answer = with_deadline([](GCancellable* cancellable) -> std::pair<Keyring, Key> {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(key_schema(), cancellable, &error, "purpose", kPurpose, nullptr);
    if (error) {
      g_error_free(error);
      return {Keyring::Absent, {}};
    }
    if (!secret) return {Keyring::Empty, {}};
    auto key = key_from_text(secret);
    secret_password_free(secret);
    if (!key) return {Keyring::Empty, {}};
    return {Keyring::Found, *key};
  });
  return answer ? *answer : std::pair<Keyring, Key>{Keyring::Absent, {}};
}

bool keyring_store(const Key& key) {
  if (!session_bus_present()) return false;
  const std::string text = to_base64(key);
  auto stored = with_deadline([text](GCancellable* cancellable) {
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                   "Quorvane Brimnote token key", text.c_str(), cancellable,
                                                   &error, "purpose", kPurpose, nullptr);
    if (error) g_error_free(error);
    return ok == TRUE;
  });
  return stored.value_or(false);
}

std::optional<Key> read_key_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto key = key_from_text(*text);
  if (!key) (void)set_aside(path);  // keep the damaged file; a new key goes in its place
  return key;
}

bool write_key_file(const std::filesystem::path& path, const Key& key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  return write_file_atomic(path, to_base64(key) + "\n", 0600).has_value();
}

Key random_key() {
  Key key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

// The keyring is asked once per process, on a thread of its own; key files are read until one is
// found at a path. Nothing here waits for the keyring unless a caller asks to (await, protect).
struct KeyStore {
  std::mutex mutex;
  std::condition_variable looked_up;
  enum class Lookup { NotStarted, Running, Done } lookup = Lookup::NotStarted;
  Keyring keyring = Keyring::Absent;
  Key keyring_key;
  std::map<std::string, Key> file_keys;
  std::optional<Key> session_key;  // neither keyring nor key file could keep a key
  std::mutex create;               // held while a new key is made and kept (taken before `mutex`)

  // With `mutex` held.
  void start_lookup() {
    if (lookup != Lookup::NotStarted) return;
    lookup = Lookup::Running;
    std::thread([this] {
      auto [found, key] = keyring_lookup();
      std::lock_guard lock(mutex);
      keyring = found;
      keyring_key = std::move(key);
      lookup = Lookup::Done;
      looked_up.notify_all();
    }).detach();  // the store lives for the whole process
  }

  void await_lookup(std::unique_lock<std::mutex>& lock) {
    start_lookup();
    looked_up.wait(lock, [this] { return lookup == Lookup::Done; });
  }

  const Key* file_key(const std::string& path) {
    if (auto it = file_keys.find(path); it != file_keys.end()) return &it->second;
    auto key = read_key_file(path);
    if (!key) return nullptr;
    return &(file_keys[path] = *key);
  }

  // Every key at hand now that may have sealed a stored token, the sealing key first.
  std::vector<Key> known_keys() {
    start_lookup();
    std::vector<Key> keys;
    if (lookup == Lookup::Done && keyring == Keyring::Found) keys.push_back(keyring_key);
    if (const Key* key = file_key(token_key_file_path())) keys.push_back(*key);
    if (session_key) keys.push_back(*session_key);
    return keys;
  }

  // The key to seal with, waiting for the keyring lookup first so that a key kept there is
  // preferred and never replaced; a new key when there is none. `mutex` is not held across the
  // keyring's answer, so readers never wait for it; `create` keeps two new keys from racing.
  Key sealing_key() {
    {
      std::unique_lock lock(mutex);
      await_lookup(lock);
      if (auto keys = known_keys(); !keys.empty()) return keys.front();
    }
    std::lock_guard creating(create);
    bool keyring_empty = false;
    {
      std::lock_guard lock(mutex);
      if (auto keys = known_keys(); !keys.empty()) return keys.front();
      keyring_empty = keyring == Keyring::Empty;
    }
    Key key = random_key();
    if (keyring_empty && keyring_store(key)) {
      std::lock_guard lock(mutex);
      keyring = Keyring::Found;
      keyring_key = key;
      return key;
    }
    const std::string path = token_key_file_path();
    const bool written = write_key_file(path, key);
    std::lock_guard lock(mutex);
    if (written) {
      file_keys[path] = key;
      return key;
    }
    std::fprintf(stderr, "[vault] no keyring and no key file; signed-in tokens last for this session only\n");
    session_key = key;
    return key;
  }
};

KeyStore& store() {
  static KeyStore* instance = [] {
    if (sodium_init() < 0) std::abort();
    return new KeyStore();
  }();
  return *instance;
}

std::string seal(std::string_view plain, const Key& key) {
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
  return std::string(kProtectedTokenPrefix) + to_base64(sealed);
}

}  // namespace

std::string token_key_file_path() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::current_path() / ".config";
  }
  return (base / "quorvane-brimnote" / "token.key").string();
}

void start_token_key_lookup() {
  auto& keys = store();
  std::lock_guard lock(keys.mutex);
  keys.start_lookup();
}

bool token_keys_ready() {
  auto& keys = store();
  std::lock_guard lock(keys.mutex);
  return keys.lookup == KeyStore::Lookup::Done;
}

void await_token_keys() {
  auto& keys = store();
  std::unique_lock lock(keys.mutex);
  keys.await_lookup(lock);
}

std::string protect_token(std::string_view plain) {
  if (plain.empty()) return {};
  return seal(plain, store().sealing_key());
}

std::optional<std::string> try_protect_token(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto& keys = store();
  std::lock_guard lock(keys.mutex);  // never held across the keyring's answer
  keys.start_lookup();
  if (keys.lookup != KeyStore::Lookup::Done) return std::nullopt;
  if (auto known = keys.known_keys(); !known.empty()) return seal(plain, known.front());
  // With no keyring, a new key goes to a file, which needs no waiting; a new key for a keyring
  // that answered is left to protect_token.
  if (keys.keyring != Keyring::Absent) return std::nullopt;
  std::unique_lock creating(keys.create, std::try_to_lock);
  if (!creating.owns_lock()) return std::nullopt;
  const Key key = random_key();
  const std::string path = token_key_file_path();
  if (!write_key_file(path, key)) return std::nullopt;
  keys.file_keys[path] = key;
  return seal(plain, key);
}

std::string unprotect_token(std::string_view stored) {
  if (!stored.starts_with(kProtectedTokenPrefix)) return std::string(stored);
  auto sealed = from_base64(stored.substr(kProtectedTokenPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return {};
  std::vector<Key> candidates;
  {
    auto& keys = store();
    std::lock_guard lock(keys.mutex);
    candidates = keys.known_keys();
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  const size_t box_len = sealed->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
  for (const auto& key : candidates) {
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_len, nonce,
                                   reinterpret_cast<const unsigned char*>(key.data())) == 0)
      return plain;
  }
  return {};
}

}  // namespace bn::platform
