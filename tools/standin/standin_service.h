#pragma once
// The stand-in's behaviour, apart from HTTP: one call in, one status and JSON body out.
// Deterministic: codes, tokens and workspaces derive from the e-mail address; the CRM, template and
// time paths keep their state in memory for the life of the process.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::json;

struct Answer {
  int status = 200;
  Json body;
};

// Replies sized to test how the program copes with long lists and long texts.
struct Volume {
  // Every list of records the service keeps (workspaces, org and community templates, time
  // projects, CRM records) holds this many entries, when above 0.
  std::size_t long_lists = 0;
  // The AI texts (clean notes, answers, assistant replies) are "Summary:", this many blanks and
  // "end.", when above 0.
  std::size_t blank_run = 0;
};

class Service {
 public:
  // `origin` is "http://127.0.0.1:PORT", used for links the replies carry. `on_code` is told of
  // every code "sent".
  Service(std::string origin, std::function<void(const std::string& email, const std::string& code)> on_code,
          Volume volume = {});

  // `path` is what follows "/api/v1/brimnote"; `authorization` the header's value ("" when absent).
  Answer handle(const std::string& path, const std::string& authorization, const std::string& body);

  static std::string code_for(const std::string& email);
  static std::string token_for(const std::string& email);

 private:
  struct Workspace {
    Json companies = Json::array(), people = Json::array(), deals = Json::array(), projects = Json::array();
    Json templates = Json::array(), entries = Json::array();
    int drafts = 0;
  };

  Answer route(const std::string& path, const std::string& authorization, const Json& body);
  Answer send_code(const Json& body);
  Answer verify(const Json& body);
  Workspace& workspace(const std::string& org_id);
  std::string next_id(const char* prefix);

  std::string ai_text(std::string text) const;

  std::string origin_;
  Volume volume_;
  std::function<void(const std::string&, const std::string&)> on_code_;
  std::mutex mutex_;
  std::map<std::string, bool> codes_sent_;
  std::map<std::string, Workspace> workspaces_;
  Json community_templates_ = Json::array();
  std::map<std::string, Json> timers_;  // "<email> <org>" -> running entry
  int ids_ = 0;
};

// The workspaces of an address: one, or three when the local part holds "+teams"; at least
// `at_least` when that is above 0.
Json workspaces_for(const std::string& email, std::size_t at_least = 0);

}  // namespace standin
