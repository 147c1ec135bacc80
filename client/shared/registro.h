// QUILLAMO_LOG: the run's log in a file, for runs with nobody at the screen. Every line starts with
// the local time and the process id ("yyyy-mm-dd hh:mm:ss [pid] "), so that the lines of runs that
// overlap (a start refused while a session runs) can be told apart; the run's first line says what
// runs. Besides the session log's lines the file gets the texts of message boxes, the archiver's
// prompts with their answers, what happens to the settings file, an FTP login file that cannot be
// read, the stop signal and the exit status, each marked ("[box] ", "[archiver] ", "[settings] ",
// "[refused] ", "[keyed] ", "[signal] ", "[exit] "). Texts come in Windows-1252; the file is UTF-8.
// Without the variable nothing is written.
//
// The log files of a run (this one and the dialog log) are their user's alone: created 0600 (a file
// that exists keeps its mode), never opened through a symbolic link at their name, only as plain
// files of the user that runs the program. One that cannot be opened is said once on standard error,
// with its path and the reason; the run goes on without it.
#pragma once

#include <string>
#include <string_view>

namespace registro {

// One line. Lines that come before the run's first line wait for it.
void Linea(std::string_view texto);
// The run's first line (`texto` follows "[run] "), then the lines that waited for it.
void Inicio(std::string_view texto);
// Back to a run that has written nothing (tests).
void Reiniciar();

// Appends `utf8` to the log file `archivo` as said above; false when it could not (said on standard
// error the first time for that file).
bool Anexar(const std::string& archivo, std::string_view utf8);

// A refused start or a mistake of the set-up: "quillamo: " + `texto` on standard error, and `marca`
// + `texto` as a line of the log file.
void Avisar(std::string_view marca, std::string_view texto);

// Made ready once the environment is settled (main): the last line of a run that a second stop
// signal ends. Safe inside a signal handler: writes "[exit] status 128+n: ..." with the time and the
// process id, through async-signal-safe calls only.
void PrepararUltimaLinea();
void UltimaLineaPorSenal(int senal) noexcept;

}  // namespace registro
