#pragma once
// Bearer tokens at rest. A token is plain in memory and protected in auth.json, so that the file is
// of no use to another user or on another machine. This backend seals tokens with libsodium's
// secretbox under a per-user key kept in the desktop keyring (libsecret) or, where no keyring
// answers, in a 0600 key file outside the data folder. A Windows backend would use the system's
// per-user data protection behind these same two calls.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bn::platform {

// Every protected token starts with this. A token that can be sent in a header never holds a
// control character, so a plain token can never be mistaken for a protected one.
inline constexpr std::string_view kProtectedTokenPrefix = "\x01" "bnvault1:";

// Starts looking the key up in the desktop keyring on a thread of its own (once per process), so
// that nobody on the GTK thread ever waits for the keyring. Every call below starts it too.
void start_token_key_lookup();

// True once the keyring lookup has ended (found a key or not) and no unlock prompt is open.
bool token_keys_ready();

// Waits until the keyring lookup has ended, and the keyring's unlock prompt too when a stored token
// read meanwhile needs the key it holds locked. It gives up on its own when no keyring service
// answers within a few seconds; once one has answered, its prompt has no deadline. Call it off the
// GTK thread before reading tokens that will be used right away.
void await_token_keys();

// Where the keyring's key stands. Never waits.
enum class KeyringState {
  Open,     // nothing to wait for: its key is at hand, or it holds none, or there is no keyring
  Waiting,  // it has not answered yet, or its unlock prompt is open
  Locked,   // it holds the key locked: its unlock prompt was dismissed, or nothing has asked yet
};
KeyringState token_keyring_state();

// Asks the keyring to unlock the key it holds, through its own prompt, and waits as long as the
// prompt is open; an unlock already under way is waited for instead of opening a second prompt.
// True when no locked key is left. A token read while the key was locked (which read as "") opens
// on its next read. Call it off the GTK thread.
bool unlock_token_keyring();

// The protected form of `plain`; "" stays "". May wait for the keyring, and for the user at its
// prompt (a new key stored there, or the key it holds locked): call it off the GTK thread. An
// existing keyring key is never replaced: when the user leaves it locked and no key file exists,
// the token is sealed for this run only (token_sealed_for_this_run) rather than under a new key.
std::string protect_token(std::string_view plain);

// The protected form of `plain` when a lasting key is at hand now (or, with no keyring, a key file
// can be made); nothing when sealing would have to wait for the keyring. Never waits.
std::optional<std::string> try_protect_token(std::string_view plain);

// Makes a lasting key on a thread of its own (waiting for the keyring, and for the user at its
// prompt, as long as it takes), then runs `then` there. At most once per process: later calls
// while or after it runs do nothing. For savers that must not wait and found no key at hand.
void make_token_key_then(std::function<void()> then);

// Waits until the key maker above is not running (for tools that end once their calls answered).
void await_token_key_work();

// The plain token: text without the prefix is a plain token and comes back unchanged; a protected
// token that cannot be opened now (another user, another machine, a key missing or still being
// looked up or locked, damage) reads as "". Never waits for the keyring: when a locked keyring may
// hold the key, it asks the keyring to unlock in the background (once; after a dismissed prompt,
// only unlock_token_keyring asks again).
std::string unprotect_token(std::string_view stored);

// True for a token sealed under the key of this run only: a save seals it again (try_protect_token)
// once a lasting key is at hand.
bool token_sealed_for_this_run(std::string_view stored);

// Removes the key file's temporaries that a killed copy left behind (none that a running copy is
// writing).
void sweep_token_key_leftovers();

// Where the key lives when no keyring answers: $XDG_CONFIG_HOME/quorvane-brimnote/token.key, else
// $HOME/.config/quorvane-brimnote/token.key.
std::string token_key_file_path();

}  // namespace bn::platform
