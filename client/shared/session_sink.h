// The session sink: how the session's own modules (the line protocol, XMODEM, the serial port
// driver, the modem primitives, the settings file code, the FTP uploads and upgrades and the end of
// session) report to the user without knowing the main window. They write lines of the session
// log, set status bar panels and the transfer's progress bar, and hand over what the settings name
// for the window (the dial-up phone book, the start of the session timer); the end of session stops
// the session, reports its errors and closes the log through it. The main window installs its own sink while it
// lives; tests install theirs. With none installed, every report is dropped.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// Every report does nothing unless a sink overrides it.
class TSalidaSesion {
public:
    virtual ~TSalidaSesion() = default;
    // One line of the session log (Windows-1252).
    virtual void Log(std::string_view /*linea*/) {}
    // The text of a status bar panel (Windows-1252), shown at once.
    virtual void Panel(int /*panel*/, std::string_view /*texto*/) {}
    // The progress bar shown, running from 0 to `maximo`, at 0.
    virtual void IniciarProgreso(int /*maximo*/) {}
    virtual void Progreso(int /*valor*/) {}
    // The progress bar shown at 0, its range left as the transfer sets it.
    virtual void MostrarProgreso() {}
    // The dial-up phone book the settings name.
    virtual void LibretaRas(const std::string& /*ruta*/) {}
    // The session timer started: the settings could not be read.
    virtual void ArrancarTemporizador() {}
    // The end of session has begun: the session timer stops and a dial in progress, or a link
    // left up, is hung up.
    virtual void DetenerSesion() {}
    // An error that left a step of the end of session, shown as the application shows errors.
    virtual void Excepcion(const std::exception& /*e*/) {}
    // The end of session's last log line is written: later lines and errors are dropped.
    virtual void CerrarLog() {}
};

// Installs `salida` (not owned: it must stay alive until retired or replaced; nullptr: none).
void InstalarSalidaSesion(TSalidaSesion* salida);
// Uninstalls `salida` if it is the installed one; another installed since stays.
void RetirarSalidaSesion(const TSalidaSesion* salida);
// The installed sink, or one that drops every report.
TSalidaSesion& SalidaSesion();
