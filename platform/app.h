// The application object's services that code below the GUI needs: pumping window messages while
// it waits, and requesting termination. The client installs the Qt versions at start.
#pragma once

#include <functional>

namespace platform {

// Runs pending window messages (Application.ProcessMessages). Without a GUI: does nothing.
void process_messages();
void set_message_pump(std::function<void()> pump);
// Runs the window messages every 10 ms while `keep_waiting` holds and no termination was requested.
void wait_processing_messages(const std::function<bool()>& keep_waiting);

// Requests the application's termination (Application.Terminate): the message loop ends after the
// current handler returns.
void request_termination();
void set_termination_handler(std::function<void()> handler);
bool termination_requested();
void reset_termination();  // for tests

}  // namespace platform
