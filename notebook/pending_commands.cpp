// Commands whose subsystem has not landed yet answer a clear error naming the command.
#include "notebook/notebook_commands.h"


namespace bn::notebook {

// The parameters stay unnamed because nothing reads them: bad and good input get the same failure,
// and no file is touched. The types must match the declarations in the header exactly; a changed
// parameter type would define a separate overload and leave the declared function without a body
// at link time.
Reply list_notes() { return fail("list_notes is not available yet"); }
Reply load_note(const std::string&) { return fail("load_note is not available yet"); }
Reply save_note(const std::string&, const std::string&, const std::string&) { return fail("save_note is not available yet"); }
Reply rename_note(const std::string&, const std::string&) { return fail("rename_note is not available yet"); }
Reply delete_note(const std::string&) { return fail("delete_note is not available yet"); }
Reply restore_note(const std::string&) { return fail("restore_note is not available yet"); }
Reply set_note_space(const std::string&, const std::optional<std::string>&) { return fail("set_note_space is not available yet"); }
Reply save_note_entities(const std::string&, const std::vector<std::string>&) { return fail("save_note_entities is not available yet"); }
Reply search_notes(const std::string&) { return fail("search_notes is not available yet"); }
Reply list_spaces() { return fail("list_spaces is not available yet"); }
Reply create_space(const std::string&) { return fail("create_space is not available yet"); }
Reply delete_space(const std::string&) { return fail("delete_space is not available yet"); }
Reply load_thread(const std::string&) { return fail("load_thread is not available yet"); }
// The thread's JSON value is neither checked nor stored, so a caller must treat the failure as
// nothing having been saved.
Reply save_thread(const std::string&, const json::Value&) { return fail("save_thread is not available yet"); }

}  // namespace bn::notebook
