// Token protection on Linux: secretbox under a per-user key from the keyring or a 0600 key file.
#include "platform/token_vault.h"

#include <algorithm>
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
#include "base/temp_files.h"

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

// What the keyring holds under the key's attributes. A locked keyring shows its items without
// their secrets (and with their schema name hidden), so the search matches the attributes alone.
struct KeyringView {
  bool answered = false;  // a keyring service answered the search
  bool items = false;     // it holds at least one key item, locked or not, usable or not
  bool locked = false;    // at least one of them is locked
  std::vector<Key> keys;  // the keys of the unlocked items, newest first as the keyring lists them
};

const SecretSchema* search_schema() {
  static const SecretSchema schema = {
      "com.quorvane.brimnote.TokenKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

GList* search_key_items(SecretService* service, SecretSearchFlags flags, GCancellable* cancellable, GError** error) {
  GHashTable* attributes = secret_attributes_build(search_schema(), "purpose", kPurpose, nullptr);
  GList* items = secret_service_search_sync(service, search_schema(), attributes, flags, cancellable, error);
  g_hash_table_unref(attributes);
  return items;
}

// An unlocked item that another program keeps under the same attribute is not ours.
bool item_is_ours(SecretItem* item) {
  GHashTable* attributes = secret_item_get_attributes(item);
  if (!attributes) return true;
  const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
  const bool ours = !schema || std::string_view(schema) == key_schema()->name;
  g_hash_table_unref(attributes);
  return ours;
}

// The key items and the keys of the unlocked ones. Never prompts; bounded by kAnswerWait.
KeyringView keyring_search() {
  if (!keyring_answers()) return {};
  return with_deadline([](GCancellable* cancellable) {
           KeyringView view;
           GError* error = nullptr;
           SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
           if (!service) {
             if (error) g_error_free(error);
             return view;
           }
           GList* items = search_key_items(
               service, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
               &error);
           if (error) {
             std::fprintf(stderr, "[vault] the keyring did not answer the search for the token key: %s\n",
                          error->message);
             g_error_free(error);
           } else {
             view.answered = true;
             for (GList* it = items; it; it = it->next) {
               auto* item = SECRET_ITEM(it->data);
               if (secret_item_get_locked(item)) {
                 view.items = view.locked = true;
                 continue;
               }
               if (!item_is_ours(item)) continue;
               view.items = true;
               SecretValue* value = secret_item_get_secret(item);
               const char* text = value ? secret_value_get_text(value) : nullptr;
               if (auto key = text ? key_from_text(text) : std::nullopt;
                   key && std::find(view.keys.begin(), view.keys.end(), *key) == view.keys.end())
                 view.keys.push_back(std::move(*key));
               if (value) secret_value_unref(value);
             }
           }
           g_list_free_full(items, g_object_unref);
           g_object_unref(service);
           return view;
         })
      .value_or(KeyringView{});
}

// Asks the keyring to unlock its locked key items through its own prompt. Waits without a
// deadline: the user takes as long as they need, and may dismiss it.
void keyring_unlock() {
  if (!keyring_answers()) return;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return;
  }
  GList* items = search_key_items(service, SECRET_SEARCH_ALL, nullptr, &error);
  GList* locked = nullptr;
  for (GList* it = items; it; it = it->next)
    if (secret_item_get_locked(SECRET_ITEM(it->data))) locked = g_list_append(locked, it->data);
  if (locked && !error) {
    GList* unlocked = nullptr;
    (void)secret_service_unlock_sync(service, locked, nullptr, &unlocked, &error);
    g_list_free_full(unlocked, g_object_unref);
  }
  if (error) {
    std::fprintf(stderr, "[vault] the keyring did not unlock the token key: %s\n", error->message);
    g_error_free(error);
  }
  g_list_free(locked);
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
}

// Keeps a new key in the keyring. Only called when a search that includes locked items found no
// key item, under the lock all copies share: storing replaces an item with the same attributes.
// Waits without a deadline once the service has answered: a keyring that has no default collection
// yet asks the user for its password first. False when no service answers or it refuses (the user
// dismissed its prompt).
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

// What the key file holds: a key, text that is not a key, or nothing that could be read (missing,
// or not readable now: that is left alone, it may hold a good key).
struct KeyFile {
  enum class Kind { Unread, Key, Damaged } kind = Kind::Unread;
  Key key;
};

KeyFile read_key_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return {};
  auto key = key_from_text(*text);
  if (!key) return {KeyFile::Kind::Damaged, {}};
  return {KeyFile::Kind::Key, std::move(*key)};
}

// Held while a key is made or a damaged key file is set aside, across every copy of the program of
// this user: a copy that waited for it finds the key the other one made, also in the keyring,
// where storing a second key would replace the first; and a damaged file is moved away only while
// no other copy can be writing a good key in its place.
class MakingLock {
 public:
  MakingLock(const std::filesystem::path& path, bool wait) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int r;
    do r = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    held_ = r == 0;
  }
  ~MakingLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  MakingLock(const MakingLock&) = delete;
  MakingLock& operator=(const MakingLock&) = delete;
  // False when another copy holds it (a caller that does not wait), or the lock file cannot be
  // made (a read-only folder: nothing can be written there either).
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

std::filesystem::path making_lock_path() { return token_key_file_path() + ".lock"; }

// The key at `path`: the one already there, else `fresh`, published there only when nothing is
// there yet. Called with the making lock held, so a damaged file seen here is still the damaged
// one when it is set aside, and no other copy publishes a key meanwhile.
std::optional<Key> create_or_read_key_file(const std::filesystem::path& path, const Key& fresh) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  for (int attempt = 0; attempt < 2; ++attempt) {
    KeyFile file = read_key_file(path);
    if (file.kind == KeyFile::Kind::Key) return file.key;
    if (file.kind == KeyFile::Kind::Damaged) {
      auto moved = set_aside(path);  // keep the damaged file; a new key goes in its place
      if (!moved) return std::nullopt;
      std::fprintf(stderr, "[vault] unreadable token key file kept as %s\n", moved->filename().c_str());
    }
    if (write_file_exclusive(path, to_base64(fresh) + "\n", 0600)) return fresh;
    // An older copy of the program, which does not take the lock, may have published its key.
  }
  auto last = read_key_file(path);
  if (last.kind == KeyFile::Kind::Key) return last.key;
  return std::nullopt;
}

Key random_key() {
  Key key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

// The keyring is searched once per process, on a thread of its own, and asked to unlock when a
// stored token needs a key it holds locked; key files are read until one is found at a path.
// Nothing here waits for the keyring unless a caller asks to (await, protect, unlock).
struct KeyStore {
  std::mutex mutex;
  std::condition_variable settled;  // the lookup, an unlock or the key maker ended
  enum class Lookup { NotStarted, Running, Done } lookup = Lookup::NotStarted;
  KeyringView keyring;
  bool wanted = false;       // a stored token did not open with the keys at hand
  bool unlocking = false;    // the keyring's unlock prompt is open, or about to be
  bool refused = false;      // the last unlock left the key locked (the user dismissed the prompt)
  unsigned unlock_ends = 0;  // how many unlocks have ended
  std::map<std::string, Key> file_keys;
  // Neither keyring nor key file could keep a key, or the keyring keeps one that stays locked:
  // tokens sealed under this one open in this process only, and are sealed again under a lasting
  // key once there is one.
  std::optional<Key> session_key;
  std::mutex create;  // held while a new key is made and kept (taken before `mutex`)
  // The background key maker (make_token_key_then): running now, or has run in this process.
  bool making = false, made = false;

  // With `mutex` held.
  bool ready() const { return lookup == Lookup::Done && !unlocking; }

  // With `mutex` held.
  void start_lookup() {
    if (lookup != Lookup::NotStarted) return;
    if (!session_bus_present()) {  // no way to a keyring: nothing to wait for
      lookup = Lookup::Done;
      return;
    }
    lookup = Lookup::Running;
    std::thread([this] {
      KeyringView view = keyring_search();
      bool ask = false;
      {
        std::lock_guard lock(mutex);
        keyring = std::move(view);
        // A token read meanwhile needs a key the keyring holds locked: its prompt is part of the
        // lookup, and whoever awaits the keys waits for the user's answer.
        ask = keyring.locked && wanted;
        unlocking = ask;
        lookup = Lookup::Done;
        settled.notify_all();
      }
      if (ask) run_unlock();
    }).detach();  // the store lives for the whole process
  }

  // Shows the keyring's unlock prompt and takes in what it holds afterwards. The caller has set
  // `unlocking`; `mutex` is not held.
  void run_unlock() {
    keyring_unlock();
    KeyringView view = keyring_search();
    std::lock_guard lock(mutex);
    if (view.answered) keyring = std::move(view);
    refused = keyring.locked;
    unlocking = false;
    ++unlock_ends;
    settled.notify_all();
  }

  void await_ready(std::unique_lock<std::mutex>& lock) {
    start_lookup();
    settled.wait(lock, [this] { return ready(); });
  }

  // A stored token did not open with the keys at hand. When the keyring holds a key locked, it is
  // asked to unlock, once: after a dismissed prompt only an explicit unlock asks again. With
  // `mutex` held.
  void want_key() {
    wanted = true;
    if (lookup != Lookup::Done || unlocking || !keyring.locked || refused) return;
    unlocking = true;
    std::thread([this] { run_unlock(); }).detach();
  }

  // Asks the keyring to unlock its key and waits for the answer; an unlock already under way is
  // waited for and its answer taken. True when no locked key item is left.
  bool unlock() {
    std::unique_lock lock(mutex);
    const unsigned before = unlock_ends;
    await_ready(lock);
    if (!keyring.locked) return true;
    if (unlock_ends != before) return false;  // the prompt that was open meanwhile was dismissed
    unlocking = true;
    lock.unlock();
    run_unlock();
    lock.lock();
    return !keyring.locked;
  }

  // With `mutex` held.
  const Key* file_key(const std::string& path) {
    if (auto it = file_keys.find(path); it != file_keys.end()) return &it->second;
    KeyFile file = read_key_file(path);
    if (file.kind != KeyFile::Kind::Key) return nullptr;  // a damaged one is set aside by a maker
    return &(file_keys[path] = std::move(file.key));
  }

  // A key that outlives the process, at hand now: the keyring's first, else the key file's. With
  // `mutex` held.
  std::optional<Key> lasting_key() {
    if (!keyring.keys.empty()) return keyring.keys.front();
    if (const Key* key = file_key(token_key_file_path())) return *key;
    return std::nullopt;
  }

  // Every key at hand now that may have sealed a stored token. With `mutex` held.
  std::vector<Key> known_keys() {
    start_lookup();
    std::vector<Key> keys = keyring.keys;
    if (const Key* key = file_key(token_key_file_path())) keys.push_back(*key);
    if (session_key) keys.push_back(*session_key);
    return keys;
  }

  // With `mutex` held.
  const Key& the_session_key() {
    if (!session_key) {
      std::fprintf(stderr, "[vault] no lasting key at hand; new sign-ins last for this session unless one comes\n");
      session_key = random_key();
    }
    return *session_key;
  }

  // The key to seal a new token with. A key kept in the keyring is preferred and never replaced:
  // a keyring that holds it locked is asked to unlock it first (the caller waits for the user's
  // answer), and a new key is made only when a search that includes locked items finds no key
  // item. `mutex` is not held across the keyring's answer, so readers never wait for it; `create`
  // and the making lock keep two new keys from racing, in this process and across copies.
  Key sealing_key() {
    bool locked = false;
    {
      std::unique_lock lock(mutex);
      await_ready(lock);
      if (auto key = lasting_key()) return *key;
      locked = keyring.locked;
    }
    if (locked) {
      (void)unlock();
      std::lock_guard lock(mutex);
      if (auto key = lasting_key()) return *key;
    }
    std::lock_guard creating(create);
    MakingLock across(making_lock_path(), /*wait=*/true);
    {
      std::lock_guard lock(mutex);
      if (auto key = lasting_key()) return *key;  // a key file made meanwhile
    }
    // Afresh, under the lock: another copy may have stored its key in the keyring meanwhile.
    KeyringView view = keyring_search();
    {
      std::lock_guard lock(mutex);
      if (view.answered) keyring = view;
      if (!keyring.keys.empty()) return keyring.keys.front();
      if (view.locked) {
        // The keyring keeps a key that the user left locked. No second key is made beside it:
        // this token lasts for this session, and is sealed under that key once it is unlocked.
        return the_session_key();
      }
    }
    Key key = random_key();
    if (view.answered && !view.items && keyring_store(key)) {
      std::lock_guard lock(mutex);
      keyring.items = true;
      keyring.keys.insert(keyring.keys.begin(), key);
      return key;
    }
    // No keyring, a dismissed first-use prompt, or a key item that holds no usable key: a key file.
    const std::string path = token_key_file_path();
    const auto kept = across.held() ? create_or_read_key_file(path, key) : std::nullopt;
    std::lock_guard lock(mutex);
    if (kept) {
      file_keys[path] = *kept;
      return *kept;
    }
    return the_session_key();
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

// The plain token when one of `keys` opens `stored`.
std::optional<std::string> open_with(std::string_view stored, const std::vector<Key>& keys) {
  auto sealed = from_base64(stored.substr(kProtectedTokenPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  const size_t box_len = sealed->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
  for (const auto& key : keys) {
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_len, nonce,
                                   reinterpret_cast<const unsigned char*>(key.data())) == 0)
      return plain;
  }
  return std::nullopt;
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
  return keys.ready();
}

void await_token_keys() {
  auto& keys = store();
  std::unique_lock lock(keys.mutex);
  keys.await_ready(lock);
}

KeyringState token_keyring_state() {
  auto& keys = store();
  std::lock_guard lock(keys.mutex);
  keys.start_lookup();
  if (!keys.ready()) return KeyringState::Waiting;
  return keys.keyring.locked ? KeyringState::Locked : KeyringState::Open;
}

bool unlock_token_keyring() { return store().unlock(); }

std::string protect_token(std::string_view plain) {
  if (plain.empty()) return {};
  return seal(plain, store().sealing_key());
}

std::optional<std::string> try_protect_token(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto& keys = store();
  std::lock_guard lock(keys.mutex);  // never held across the keyring's answer
  keys.start_lookup();
  if (!keys.ready()) return std::nullopt;
  // Only a key that outlives the process: a token sealed under the session key would be lost.
  if (auto key = keys.lasting_key()) return seal(plain, *key);
  // With no keyring, a new key goes to a file, which needs no waiting; a new key for a keyring
  // that answered is left to protect_token or make_token_key_then.
  if (keys.keyring.answered) return std::nullopt;
  std::unique_lock creating(keys.create, std::try_to_lock);
  if (!creating.owns_lock()) return std::nullopt;
  MakingLock across(making_lock_path(), /*wait=*/false);
  if (!across.held()) return std::nullopt;  // another copy is making a key: a later save seals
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
    keys.settled.notify_all();
  }).detach();  // the store lives for the whole process
}

void await_token_key_work() {
  auto& keys = store();
  std::unique_lock lock(keys.mutex);
  keys.settled.wait(lock, [&] { return !keys.making; });
}

std::string unprotect_token(std::string_view stored) {
  if (!stored.starts_with(kProtectedTokenPrefix)) return std::string(stored);
  auto& keys = store();
  std::vector<Key> candidates;
  {
    std::lock_guard lock(keys.mutex);
    candidates = keys.known_keys();
  }
  if (auto plain = open_with(stored, candidates)) return *plain;
  std::lock_guard lock(keys.mutex);
  keys.want_key();
  return {};
}

bool token_sealed_for_this_run(std::string_view stored) {
  if (!stored.starts_with(kProtectedTokenPrefix)) return false;
  auto& keys = store();
  std::optional<Key> session;
  {
    std::lock_guard lock(keys.mutex);
    session = keys.session_key;
  }
  return session && open_with(stored, {*session}).has_value();
}

void sweep_token_key_leftovers() {
  const auto folder = std::filesystem::path(token_key_file_path()).parent_path();
  sweep_stale_temps(folder, [](std::string_view name) { return matches_random_name(name, ".token.key.tmp-", 12, ""); });
}

}  // namespace bn::platform
