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

// True once the keyring lookup has ended (found a key or not).
bool token_keys_ready();

// Waits until the keyring lookup has ended. It gives up on its own when no keyring service answers
// within a few seconds; once one has answered it may be showing the user an unlock prompt, which
// has no deadline. Call it off the GTK thread before reading tokens that will be used right away.
void await_token_keys();

// The protected form of `plain`; "" stays "". May wait for the keyring, and for the user at its
// prompt when a new key is stored there: call it off the GTK thread.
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
// looked up, damage) reads as "". Never waits for the keyring.
std::string unprotect_token(std::string_view stored);

// Where the key lives when no keyring answers: $XDG_CONFIG_HOME/quorvane-brimnote/token.key, else
// $HOME/.config/quorvane-brimnote/token.key.
std::string token_key_file_path();

}  // namespace bn::platform
