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

// Answers every box as closing it would and appends its text (UTF-8) to a file: for runs without
// anybody at the screen.
class RecordingDialogs final : public platform::DialogService {
public:
    explicit RecordingDialogs(std::string file) : file_(std::move(file)) {}
    void show_message(std::string_view text) override;
    platform::MsgResult message_box(std::string_view text, std::string_view caption,
                                    platform::MsgButtons buttons) override;
    bool input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) override;
    void Record(std::string_view text) const;

private:
    std::string file_;
};

// Installs the Qt message pump, termination, dialogs and the archiver's prompts (a QApplication
// must exist). With `unattended_log` set, dialogs and prompts are answered unattended and recorded.
void InstalarServiciosQt(const std::string& unattended_log = {});

// The program entry after QApplication: windows created in order, FormCreate handlers run.
// `args` are the program path and the command-line parameters.
void CrearVentanas(const std::vector<std::string>& args);
void DestruirVentanas();

// Stop signals (SIGTERM, SIGINT, SIGHUP) end the run on the window thread through
// TFA::TerminarPorSenal, as closing the window does. Call once, after QApplication exists.
void AtenderSenalesDeParada();
