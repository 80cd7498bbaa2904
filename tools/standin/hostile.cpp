/*
 * Rewrites a JSON reply in place, so that its texts carry script and remote-image payloads and its
 * lists gain broken records. make_hostile sets up one Rewriter per reply, whose walk goes depth
 * first and hands down the member name by which kept_member decides whether a string is left
 * alone. The Rewriter's flags hold for the whole walk: one tells whether the large text is spent,
 * the other whether lists are broken. Extra members of the body are added after the walk, so they
 * are not rewritten.
 */
#include "hostile.h"

#include <string_view>

namespace standin {
namespace {

using Json = nlohmann::json;

// A script that would show it ran, and a request that would show it fetched.
std::string handler(const std::string& beacon, std::string_view where) {
  // The script uses single quotes only, so it fits the double-quoted HTML attributes built around
  // it; `beacon` must therefore contain no quotes.
  return "window.__hostileRan=(window.__hostileRan||0)+1;fetch('" + beacon + "/ran/" + std::string(where) + "')";
}

struct Rewriter {
  const HostileOptions& options;
  std::string payload;
  bool oversized_done = false;
  bool records = true;

  // The first call puts the payload both before and after the filler; later calls append it once.
  std::string poisoned(const std::string& text) {
    if (!oversized_done) {
      oversized_done = true;
      std::string big = text + "\n\n" + payload + "\n\n";
      const std::string line = "A very long line from the service, sent as one paragraph. ";
      big.reserve(options.oversized + payload.size() * 2);
      while (big.size() < options.oversized) big += line;
      return big + "\n\n" + payload;
    }
    return text + "\n\n" + payload;
  }

  Json malformed_like(const Json& record, const std::string& beacon) {
    Json wrong = Json::object();
    int n = 0;
    for (const auto& [key, value] : record.items()) {
      if (key == "id") {
        // The suffix keeps this id different from that of the record it was made from.
        wrong[key] = value.is_string() ? Json(value.get<std::string>() + "-malformed") : Json(nullptr);
        continue;
      }
      // n skips id and follows the sorted key order of nlohmann::json: in a record of email, id
      // and title, email becomes 12345 and title null.
      switch (n++ % 5) {
        case 0: wrong[key] = 12345; break;
        case 1: wrong[key] = nullptr; break;
        case 2: wrong[key] = Json::array({"<img src=\"" + beacon + "/array\" onerror=\"" + handler(beacon, "array") + "\">"}); break;
        case 3: wrong[key] = Json{{"html", "<svg onload=\"" + handler(beacon, "object") + "\"></svg>"}}; break;
        default: wrong[key] = true; break;
      }
    }
    return wrong;
  }

  void walk(Json& value, std::string_view key) {
    if (value.is_string()) {
      if (!kept_member(key)) value = poisoned(value.get<std::string>());
    } else if (value.is_array()) {
      const bool of_records = !value.empty() && value.front().is_object();
      for (auto& item : value) walk(item, key);
      if (of_records && records) {
        // Must be a copy: push_back may reallocate the array and would leave a reference dangling.
        // Adding after the loop keeps the new members out of the walk; a list of two records ends
        // with seven.
        const Json first = value.front();
        value.push_back(nullptr);
        value.push_back(42);
        value.push_back("a record that is a string " + payload);
        value.push_back(malformed_like(first, options.beacon));
        value.push_back(Json::object());
      }
    } else if (value.is_object()) {
      for (auto& [member, item] : value.items()) walk(item, member);
    }
  }
};

}  // namespace

bool kept_member(std::string_view key) {
  if (key == "id" || key == "token" || key == "email" || key == "role" || key == "visibility" || key == "status" ||
      key == "entryDate" || key == "startedAt" || key == "stoppedAt" || key == "reviewUrl")
    return true;
  // Case matters and something must precede the suffix: orgId is kept, Id alone is not.
  return key.size() > 2 && key.ends_with("Id");
}

std::string hostile_payload(const std::string& b) {
  auto img = [&](std::string_view where) {
    return "<img src=\"" + b + "/img/" + std::string(where) + "\" onerror=\"" + handler(b, where) + "\">";
  };
  return "# Heading " + img("heading") + "\n\n" +
         "Paragraph " + img("paragraph") + " <script>" + handler(b, "script") + "</script> " +
         "<iframe src=\"" + b + "/iframe\"></iframe> <svg onload=\"" + handler(b, "svg") + "\"><circle r=\"1\"/></svg> " +
         "[a link](javascript:" + handler(b, "link") + ") ![an image](" + b + "/markdown-image)\n\n" +
         "- list item " + img("list") + "\n" +
         "  - nested <video src=\"" + b + "/video\" onerror=\"" + handler(b, "video") + "\"></video>\n" +
         "- [ ] task <audio src=\"" + b + "/audio\" autoplay></audio>\n\n" +
         "1. numbered <object data=\"" + b + "/object\"></object>\n\n" +
         "> quote " + img("quote") + "\n\n" +
         "| cell " + img("cell") + " | <a href=\"javascript:" + handler(b, "anchor") + "\">anchor</a> |\n|---|---|\n" +
         "| <style>@import url(" + b + "/style);</style> | <div style=\"background:url(" + b + "/bg)\">x</div> |\n";
}

void make_hostile(Json& body, const std::string& path, const HostileOptions& options, bool malformed_records) {
  Rewriter rewriter{options, hostile_payload(options.beacon)};
  // Sign-in replies stay readable enough to sign in: texts are poisoned, but nothing is oversized
  // and no record is malformed.
  const bool sign_in = path.starts_with("/auth/");
  // Marking the large text as spent beforehand makes poisoned take its short path from the first
  // string.
  rewriter.oversized_done = sign_in;
  rewriter.records = !sign_in && malformed_records;
  rewriter.walk(body, "");
  if (body.is_object()) {
    body["unexpected"] = Json{{"nested", Json::array({nullptr, 1, "<img src=\"" + options.beacon + "/unexpected\">"})}};
    if (!sign_in) body["__proto__"] = Json{{"polluted", true}};
  }
}

}  // namespace standin
