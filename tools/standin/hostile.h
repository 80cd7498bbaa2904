#pragma once
// The stand-in's hostile mode: every reply is rewritten the way a compromised or malicious service
// could send it, to check that the program shows such replies as inert text and stays usable.
//
// - Every text gets HTML with script handlers (<img onerror>, <svg onload>, <script>, <iframe>),
//   `javascript:` links and remote images, in list items, tables, quotes and headings. The remote
//   addresses point at `beacon` (a loopback server of the test), so any fetch is counted.
// - One text per reply is oversized (a few MB).
// - Lists of records get malformed members: null, a number, a string, a record of wrong types and a
//   record missing its members; objects get unexpected members.
//
// Identifiers, tokens and the address of a sign-in stay intact, so the flows can still be walked.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {

struct HostileOptions {
  std::string beacon;                      // "http://127.0.0.1:PORT"
  std::size_t oversized = 3 * 1024 * 1024; // bytes of the one large text per reply
};

// Whether a reply's member must stay as the service sent it: identifiers, tokens, the signed-in
// address, dates and the service's enums, which the flows rely on.
bool kept_member(std::string_view key);

// The Markdown and HTML payload put into texts; its remote addresses start with `beacon`.
std::string hostile_payload(const std::string& beacon);

// Rewrites the JSON body of a reply to `path` (what follows "/api/v1/brimnote"). Without
// `malformed_records` its lists of records stay well-formed; their texts are rewritten all the same.
void make_hostile(nlohmann::json& body, const std::string& path, const HostileOptions& options,
                  bool malformed_records = true);

}  // namespace standin
