// The application object: creates the three windows and wires the platform's GUI services to Qt.
#pragma once

#include <string>
#include <vector>

#include "platform/dialogs.h"

// Message boxes and input queries shown as Qt dialogs; each runs a modal loop in which timers fire.
class QtDialogs final : public platform::DialogService {
public:
    void show_message(std::string_view text) override;
    platform::MsgResult message_box(std::string_view text, std::string_view caption,
                                    platform::MsgButtons buttons) override;
    bool input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) override;
};

// Installs the Qt message pump, termination and dialogs (a QApplication must exist).
void InstalarServiciosQt();

// The program entry after QApplication: windows created in order, FormCreate handlers run.
// `args` are the program path and the command-line parameters.
void CrearVentanas(const std::vector<std::string>& args);
void DestruirVentanas();
