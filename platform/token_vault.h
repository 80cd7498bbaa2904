#pragma once
// Bearer tokens at rest. A token is plain in memory and protected in auth.json, so that the file is
// of no use to another user or on another machine. This backend seals tokens with libsodium's
// secretbox under a per-user key kept in the desktop keyring (libsecret) or, where no keyring
// answers, in a 0600 key file outside the data folder. A Windows backend would use the system's
// per-user data protection behind these same two calls.
#include <string>
#include <string_view>

namespace bn::platform {

// Every protected token starts with this. A token that can be sent in a header never holds a
// control character, so a plain token can never be mistaken for a protected one.
inline constexpr std::string_view kProtectedTokenPrefix = "\x01" "bnvault1:";

// The protected form of `plain`; "" stays "". Safe from any thread.
std::string protect_token(std::string_view plain);

// The plain token: text without the prefix is a plain token and comes back unchanged; a protected
// token that cannot be opened (another user, another machine, a lost key, damage) reads as "".
std::string unprotect_token(std::string_view stored);

// Where the key lives when no keyring answers: $XDG_CONFIG_HOME/quorvane-brimnote/token.key, else
// $HOME/.config/quorvane-brimnote/token.key.
std::string token_key_file_path();

}  // namespace bn::platform
