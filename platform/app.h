// The application object's services that code below the GUI needs: pumping window messages while
// it waits, and requesting termination. The client installs the Qt versions at start.
#pragma once

#include <functional>

namespace platform {

// Runs pending window messages (Application.ProcessMessages). Without a GUI: does nothing.
void process_messages();
void set_message_pump(std::function<void()> pump);
// Runs the window messages every 10 ms while `keep_waiting` holds and the run is not ending.
void wait_processing_messages(const std::function<bool()>& keep_waiting);

// Requests the application's termination (Application.Terminate): the message loop ends after the
// current handler returns.
void request_termination();
void set_termination_handler(std::function<void()> handler);
bool termination_requested();
// The run is ending: from the start of its end (begin_ending) or a termination request on, waits
// that run the window messages give way and nothing new is started.
void begin_ending();
bool ending();
void reset_termination();  // for tests: neither ending nor terminating

}  // namespace platform
