// The main window (FA) for the fuzz targets of the session, in one offscreen application for the
// whole run; its shown log is empty at every call.
#pragma once

#include "client/window/ua.h"

namespace fuzz {
TFA& fresh_main_window();
}
