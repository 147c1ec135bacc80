// QUILLAMO_LOG: the run's log in a file, for runs with nobody at the screen. Every line starts with
// the local time ("yyyy-mm-dd hh:mm:ss "); the run's first line says what runs. Besides the session
// log's lines the file gets the texts of message boxes, the archiver's prompts with their answers,
// the stop signal and the exit status, each marked ("[box] ", "[archiver] ", "[signal] ", "[exit] ").
// Texts come in Windows-1252; the file is UTF-8. Without the variable nothing is written.
#pragma once

#include <string_view>

namespace registro {

// One line. Lines that come before the run's first line wait for it.
void Linea(std::string_view texto);
// The run's first line (`texto` follows "[run] "), then the lines that waited for it.
void Inicio(std::string_view texto);
// Back to a run that has written nothing (tests).
void Reiniciar();

}  // namespace registro
