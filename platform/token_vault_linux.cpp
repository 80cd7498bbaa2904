// Token protection on Linux: secretbox under a per-user key from the keyring or a 0600 key file.
#include "platform/token_vault.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace bn::platform {
namespace {

using Key = std::string;  // crypto_secretbox_KEYBYTES raw bytes

// How long the keyring service has to answer at all. Once it has answered, its calls are not timed:
// it may be showing the user a prompt (a first keyring's password, an unlock), and the user takes as
// long as they need.
constexpr auto kAnswerWait = std::chrono::seconds(5);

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

// Runs a blocking libsecret call on its own thread and gives up (cancelling it) after kAnswerWait,
// so a session bus or keyring that never answers cannot hang the caller.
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
  if (future.wait_for(kAnswerWait) == std::future_status::ready) {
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

// True when a keyring service answers on the session bus: it connects and names its default
// collection (or says there is none), which never prompts. Bounded by kAnswerWait.
bool keyring_answers() {
  if (!session_bus_present()) return false;
  return with_deadline([](GCancellable* cancellable) {
           GError* error = nullptr;
           SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
           if (!service) {
             if (error) g_error_free(error);
             return false;
           }
           SecretCollection* collection =
               secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
           if (collection) g_object_unref(collection);
           g_object_unref(service);
           if (error) {
             g_error_free(error);
             return false;
           }
           return true;
         })
      .value_or(false);
}

// The key kept in the keyring. Waits without a deadline once the service has answered: an unlock
// prompt may be open.
std::pair<Keyring, Key> keyring_lookup() {
  if (!keyring_answers()) return {Keyring::Absent, {}};
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) {
    std::fprintf(stderr, "[vault] the keyring did not give the token key: %s\n", error->message);
    g_error_free(error);
    return {Keyring::Absent, {}};
  }
  if (!secret) return {Keyring::Empty, {}};
  auto key = key_from_text(secret);
  secret_password_free(secret);
  if (!key) return {Keyring::Empty, {}};
  return {Keyring::Found, *key};
}

// Keeps the key in the keyring. Waits without a deadline once the service has answered: a keyring
// that has no default collection yet asks the user for its password first. False when no service
// answers or it refuses (the user dismissed its prompt).
bool keyring_store(const Key& key) {
  if (!keyring_answers()) return false;
  const std::string text = to_base64(key);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Quorvane Brimnote token key",
                                                 text.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) {
    std::fprintf(stderr, "[vault] the keyring did not keep the token key: %s\n", error->message);
    g_error_free(error);
  }
  return ok == TRUE;
}

std::optional<Key> read_key_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto key = key_from_text(*text);
  if (!key) (void)set_aside(path);  // keep the damaged file; a new key goes in its place
  return key;
}

// The key at `path`: the one already there, else `fresh`, published there only when nothing is
// there yet. Another copy of the program may make its key at the same moment; whichever is
// published first is the key both use, so neither seals a token under a key that is then replaced.
std::optional<Key> create_or_read_key_file(const std::filesystem::path& path, const Key& fresh) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (auto existing = read_key_file(path)) return existing;
    if (write_file_exclusive(path, to_base64(fresh) + "\n", 0600)) return fresh;
    // Someone else's file stands there now (or the folder cannot be written): read it again.
  }
  return read_key_file(path);
}

// Held while a new key is made, across every copy of the program of this user: a copy that waited
// for it finds the key the other one made, also in the keyring, where storing a second key would
// replace the first.
class MakingLock {
 public:
  explicit MakingLock(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~MakingLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  MakingLock(const MakingLock&) = delete;
  MakingLock& operator=(const MakingLock&) = delete;

 private:
  int fd_ = -1;
};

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
  // The background key maker (make_token_key_then): running now, or has run in this process.
  bool making = false, made = false;
  std::condition_variable made_cv;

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

  // Every key at hand now that may have sealed a stored token, the sealing key first; the session
  // key only when `with_session`.
  std::vector<Key> known_keys(bool with_session = true) {
    start_lookup();
    std::vector<Key> keys;
    if (lookup == Lookup::Done && keyring == Keyring::Found) keys.push_back(keyring_key);
    if (const Key* key = file_key(token_key_file_path())) keys.push_back(*key);
    if (session_key && with_session) keys.push_back(*session_key);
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
    MakingLock across(token_key_file_path() + ".lock");
    bool keyring_empty = false;
    {
      std::lock_guard lock(mutex);
      if (auto keys = known_keys(); !keys.empty()) return keys.front();  // a key file made meanwhile
      keyring_empty = keyring == Keyring::Empty;
    }
    if (keyring_empty) {
      // Another copy may have stored its key in the keyring while this one waited for the lock.
      auto [found, kept] = keyring_lookup();
      if (found == Keyring::Found) {
        std::lock_guard lock(mutex);
        keyring = Keyring::Found;
        keyring_key = kept;
        return kept;
      }
    }
    Key key = random_key();
    if (keyring_empty && keyring_store(key)) {
      std::lock_guard lock(mutex);
      keyring = Keyring::Found;
      keyring_key = key;
      return key;
    }
    const std::string path = token_key_file_path();
    const auto kept = create_or_read_key_file(path, key);
    std::lock_guard lock(mutex);
    if (kept) {
      file_keys[path] = *kept;
      return *kept;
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
  // Only a key that outlives the process: a token sealed under the session key would be lost.
  if (auto known = keys.known_keys(/*with_session=*/false); !known.empty()) return seal(plain, known.front());
  // With no keyring, a new key goes to a file, which needs no waiting; a new key for a keyring
  // that answered is left to protect_token or make_token_key_then.
  if (keys.keyring != Keyring::Absent) return std::nullopt;
  std::unique_lock creating(keys.create, std::try_to_lock);
  if (!creating.owns_lock()) return std::nullopt;
  const std::string path = token_key_file_path();
  const auto kept = create_or_read_key_file(path, random_key());
  if (!kept) return std::nullopt;
  keys.file_keys[path] = *kept;
  return seal(plain, *kept);
}

void make_token_key_then(std::function<void()> then) {
  auto& keys = store();
  {
    std::lock_guard lock(keys.mutex);
    // One maker per process: a running one serves this caller too, and a finished one that left no
    // lasting key would fare no better now.
    if (keys.making || keys.made) return;
    keys.making = true;
  }
  std::thread([&keys, then = std::move(then)] {
    (void)keys.sealing_key();
    try {
      then();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[vault] sealing with the new key failed: %s\n", e.what());
    }
    std::lock_guard lock(keys.mutex);
    keys.making = false;
    keys.made = true;
    keys.made_cv.notify_all();
  }).detach();  // the store lives for the whole process
}

void await_token_key_work() {
  auto& keys = store();
  std::unique_lock lock(keys.mutex);
  keys.made_cv.wait(lock, [&] { return !keys.making; });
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
