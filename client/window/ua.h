// The main window TFA: the session log, counters, buttons, the session timer and the components
// the session drives. Its handlers are spread over the files of each concern: start-up and closing
// here (ua.cpp), the session timer and the links to the modem session in modem/ (session_timer.cpp,
// ua_hooks.cpp), the FTP session in ftp/ (ftp_control.cpp, ftp_script.cpp). The session's other
// modules do not include this header: while the window lives, it is the session sink
// (client/shared/session_sink.h) through which they reach it.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/shared/common.h"
#include "client/shared/run_state.h"
#include "dialup/ras_dialer.h"
#include "ftp/ftp.h"

class QCloseEvent;
class QShowEvent;
class TSalidaSesion;

// Status bar of four panels with fixed widths and texts.
class TStatusPanels : public QWidget {
    Q_OBJECT
public:
    explicit TStatusPanels(QWidget* parent);
    void SetText(int panel, std::string_view cp1252);
    std::string Text(int panel) const;
    void SetWidth(int panel, int width);
    int Width(int panel) const;

private:
    std::vector<QLabel*> panels_;
};

// A one-pixel focus target that takes Alt+A.
class THotKey : public QWidget {
    Q_OBJECT
public:
    explicit THotKey(QWidget* parent);
};

class TFA : public QWidget {
    Q_OBJECT
public:
    TFA();
    ~TFA() override;

    // Controls, in declaration order.
    QLabel* Label1 = nullptr;
    QPlainTextEdit* mm1 = nullptr;
    QPushButton* Modificar = nullptr;
    QPushButton* ButtonDial = nullptr;
    QPushButton* Salir = nullptr;
    TStatusPanels* StatusBar1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    THotKey* HotKey1 = nullptr;
    QTimer* Timer1 = nullptr;
    TRasDialer RasDialer;
    ftp::TNMFTP NMFTP1;

    // The session log: one Windows-1252 line per entry.
    void Log(std::string_view line);
    std::vector<std::string> LogLines() const;
    // After the end of session's last line: later lines (and errors) of session steps that it cut
    // short are dropped.
    void CerrarLog();

    // Window and application events.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void AppException(const std::exception& e);
    void AppException(std::string_view message);
    // A stop signal from outside (AtenderSenalesDeParada): the window's close path, FormClose, run
    // on the window thread. The exit lock does not hold it back: a service manager's stop must end
    // the run. Runs at most once, like a close of the window.
    void TerminarPorSenal();

    // Session timer and buttons.
    void Timer1Timer();
    void ModificarClick();
    void ButtonDialClick();
    void SalirClick();

    // FTP session (ftp_control.cpp, ftp_script.cpp): the FTP-mode tick of Timer1Timer, the binding
    // of NMFTP1's events to the handlers below, and the script's failure exit.
    void TimerFtp();
    void WireFtp();
    // Dial-up (ftp_control.cpp): the binding of RasDialer's events, the dial of the configured
    // entry with its wait (false: the dial failed), and the dialer's events.
    void WireRasDialer();
    bool MarcarConexionRas();
    void RasDialerConnnect(TRasDialer& sender);
    void RasDialerDisconnect(TRasDialer& sender);
    void FallaAccesoFtp();
    void ConectarFtp();
    void NMFTP1Connect(ftp::TNMFTP& sender);
    void NMFTP1Disconnect(ftp::TNMFTP& sender);
    void NMFTP1Failure(bool& handled, ftp::TCmdType trans_type);
    void NMFTP1Success(ftp::TCmdType trans_type);
    void NMFTP1PacketSent(ftp::TNMFTP& sender);
    void NMFTP1PacketRecvd(ftp::TNMFTP& sender);
    void NMFTP1ListItem(std::string_view listing);

    // Sends one AT command with a CR, one byte a write, and logs the modem's reply lines for 2 s.
    void EnvioComando(std::string_view comando);

    // Removes the system menu (close box) from the border icons.
    void RemoveSystemMenu();

    // Modem mode at start: the protocol tokens and the identification line.
    void PrepararProtocolo();
    // Closes serial ports 1 to 4.
    void CerrarPuertos();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<std::string> log_;
    // The session sink over this window, installed while the window lives.
    std::unique_ptr<TSalidaSesion> salida_;
    bool shown_once_ = false;
    bool close_running_ = false;
    bool log_cerrado_ = false;
};

// What runs, for the first line of the run's log file: version, program file and its date, prefix,
// link kind (Windows-1252).
std::string DescripcionDeLaEjecucion();

// A start refused for a mistake of the set-up: `motivo` (what, the system's reason, the fix) on
// standard error and in the log file, exit status 2, and no session.
void RechazarArranque(std::string_view motivo);

// Runs a handler as the application does: an exception that leaves it reaches TFA.AppException.
void RunHandler(const std::function<void()>& handler);

inline TFA* FA = nullptr;
