#pragma once
// Account commands (main thread; they never wait for the keyring) and service commands (each on a
// task thread of its own; they may block on the network). Each answers compact JSON text or an
// error text.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "service/extraction.h"

namespace bn::service {

// Account commands: read and write auth.json only.
Reply get_auth();
Reply set_active_org(const std::string& org_id);
Reply switch_account(const std::string& email);
Reply remove_account(const std::string& email);
Reply logout();
// Asks the desktop keyring to unlock the token key through its own prompt and waits for the answer
// (a sign-in task: it may wait as long as the prompt is open). Fails with "The desktop keyring
// stayed locked." when the user dismissed it.
Reply unlock_keyring();

// Service commands.
Reply brimnote_send_code(const std::string& email);
Reply brimnote_verify(const std::string& email, const std::string& code);
Reply refresh_session();
Reply fuse_notes(const std::string& scratch, const std::string& transcript);
Reply extract_entities(const std::string& scratch, const std::string& transcript, const std::string& notes);
Reply ask_notes(const std::string& query);
Reply assistant_turn(const json::Value& messages, const std::string& note, const std::string& entities);
Reply send_to_qv(const Extraction& entities);
Reply draft_quote(const json::Value& contact, const json::Value& deal_signal, const std::string& notes,
                  const std::string& transcript);
Reply qv_entities();
Reply list_templates();
Reply create_template(const std::string& name, const std::string& description, const std::string& category,
                      const std::string& body, const std::string& visibility, const std::string& author_name);
Reply use_template(const std::string& id);
Reply time_projects();
Reply time_log(const std::string& project_id, const std::string& entry_date, std::int64_t duration_minutes,
               const std::string& description);
Reply timer_start(const std::string& project_id, const std::string& entry_date, const std::string& description);
Reply timer_stop();
Reply timer_current();

}  // namespace bn::service
