// Commands whose subsystem has not landed yet answer a clear error naming the command.
#include "service/service_commands.h"


namespace bn::service {

// Each function in this block ignores its arguments, reads and writes nothing, and returns an
// error at once. A program may hold one definition of each command, so a line here has to go when
// the working definition is linked in.
Reply get_auth() { return fail("get_auth is not available yet"); }
Reply set_active_org(const std::string&) { return fail("set_active_org is not available yet"); }
Reply switch_account(const std::string&) { return fail("switch_account is not available yet"); }
Reply remove_account(const std::string&) { return fail("remove_account is not available yet"); }
Reply logout() { return fail("logout is not available yet"); }
Reply brimnote_send_code(const std::string&) { return fail("brimnote_send_code is not available yet"); }
Reply brimnote_verify(const std::string&, const std::string&) { return fail("brimnote_verify is not available yet"); }
Reply refresh_session() { return fail("refresh_session is not available yet"); }
Reply fuse_notes(const std::string&, const std::string&) { return fail("fuse_notes is not available yet"); }
Reply extract_entities(const std::string&, const std::string&, const std::string&) { return fail("extract_entities is not available yet"); }
Reply ask_notes(const std::string&) { return fail("ask_notes is not available yet"); }
// The parameters have no names because they are unused; naming them could bring unused-parameter
// warnings.
Reply assistant_turn(const json::Value&, const std::string&, const std::string&) { return fail("assistant_turn is not available yet"); }
Reply send_to_qv(const Extraction&) { return fail("send_to_qv is not available yet"); }
Reply draft_quote(const json::Value&, const json::Value&, const std::string&, const std::string&) { return fail("draft_quote is not available yet"); }
Reply qv_entities() { return fail("qv_entities is not available yet"); }
Reply list_templates() { return fail("list_templates is not available yet"); }
// The parameter list must match the header type for type. A string too few would define a separate
// overload and leave the declared command undefined at link time.
Reply create_template(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) { return fail("create_template is not available yet"); }
Reply use_template(const std::string&) { return fail("use_template is not available yet"); }
Reply time_projects() { return fail("time_projects is not available yet"); }
// The same rule makes the duration std::int64_t here: a plain int would be another overload.
Reply time_log(const std::string&, const std::string&, std::int64_t, const std::string&) { return fail("time_log is not available yet"); }
Reply timer_start(const std::string&, const std::string&, const std::string&) { return fail("timer_start is not available yet"); }
Reply timer_stop() { return fail("timer_stop is not available yet"); }
Reply timer_current() { return fail("timer_current is not available yet"); }

}  // namespace bn::service

namespace bn::service {

// This one returns a json::Error and not a Reply, so it cannot use fail like the commands above.
std::expected<Extraction, json::Error> read_extraction(const json::Node&) {
  // The empty braces leave the position unset, since the node was never looked at.
  return std::unexpected(json::Error{"extraction records are not available yet", {}});
}

}  // namespace bn::service
