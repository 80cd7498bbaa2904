// CRM, quote, entity, template and time commands: each posts its arguments and hands the reply back.
#include "service/api_client.h"
#include "service/service_commands.h"

namespace bn::service {
namespace {

// A failure comes back as its error text; any other reply is dumped whatever its JSON type, so
// null, a list or a bare number is a valid answer. The default body is an empty object, for
// commands without arguments. The bodies built in the commands below carry no orgId, though the
// requests the tests receive do.
Reply post(std::string_view path, json::Value body = json::Value::object()) {
  auto reply = api_post(path, std::move(body), true);
  if (!reply) return fail(reply.error());
  return json::dump(*reply);
}

}  // namespace

// The extraction is nested under "entities" rather than sent as the body itself.
Reply send_to_qv(const Extraction& entities) { return post("/crm/ingest", json::Value{{"entities", extraction_to_value(entities)}}); }

Reply draft_quote(const json::Value& contact, const json::Value& deal_signal, const std::string& notes,
                  const std::string& transcript) {
  // Both JSON arguments are passed on unread, so a null contact is sent as null and not left out.
  return post("/tollwick/draft",
              json::Value{{"contact", contact}, {"dealSignal", deal_signal}, {"notes", notes}, {"transcript", transcript}});
}

Reply qv_entities() { return post("/crm/entities"); }

Reply list_templates() { return post("/templates/list"); }

Reply create_template(const std::string& name, const std::string& description, const std::string& category,
                      const std::string& body, const std::string& visibility, const std::string& author_name) {
  // Members left empty by the caller are still sent, as empty strings.
  return post("/templates/create", json::Value{{"name", name},
                                               {"description", description},
                                               {"category", category},
                                               {"body", body},
                                               {"visibility", visibility},
                                               {"authorName", author_name}});
}

// The inner braces are one name and value pair, which makes an object with a single member.
Reply use_template(const std::string& id) { return post("/templates/use", json::Value{{"id", id}}); }

Reply time_projects() { return post("/time/projects"); }

Reply time_log(const std::string& project_id, const std::string& entry_date, std::int64_t duration_minutes,
               const std::string& description) {
  // The duration travels as a JSON number and the date as the text it was given; neither is
  // checked or converted on the way.
  return post("/time/log", json::Value{{"projectId", project_id},
                                       {"entryDate", entry_date},
                                       {"durationMinutes", duration_minutes},
                                       {"description", description}});
}

Reply timer_start(const std::string& project_id, const std::string& entry_date, const std::string& description) {
  return post("/time/timer/start",
              json::Value{{"projectId", project_id}, {"entryDate", entry_date}, {"description", description}});
}

Reply timer_stop() { return post("/time/timer/stop"); }

Reply timer_current() { return post("/time/timer/current"); }

}  // namespace bn::service
