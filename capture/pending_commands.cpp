// Commands whose subsystem has not landed yet answer a clear error naming the command.
#include "capture/capture_commands.h"


namespace bn::capture {

Reply start_capture(AppHandle&, CaptureState&) { return fail("start_capture is not available yet"); }
Reply stop_capture(AppHandle&, CaptureState&) { return fail("stop_capture is not available yet"); }

}  // namespace bn::capture
