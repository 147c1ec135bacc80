#include "client/window/ua.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "client/end/fin_sesion.h"
#include "client/ftp/ftp_pendiente.h"
#include "client/window/prefijo.h"
#include "client/window/qtext.h"
#include "client/shared/registro.h"
#include "client/shared/session_sink.h"
#include "client/shared/settings.h"
#include "platform/app.h"
#include "platform/dialogs.h"
#include "platform/findfile.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {
constexpr std::string_view kCaption = "Quillamo   Ver: 08.07.22 Version no validada";

// The interface font: DejaVu Sans at 10 pixels is as wide as the forms' "MS Sans Serif" 8, so
// every text fits the room the form gives it (the status panels are the tightest).
QFont FormFont() {
    QFont f("DejaVu Sans");
    f.setPixelSize(10);
    return f;
}

std::unique_ptr<platform::NamedMutex> g_instance_mutex;

// What the session's modules report, shown in the window: its log, status bar, progress bar,
// dialer and session timer.
class TSalidaVentana final : public TSalidaSesion {
public:
    explicit TSalidaVentana(TFA& fa) : fa_(fa) {}
    void Log(std::string_view linea) override { fa_.Log(linea); }
    void Panel(int panel, std::string_view texto) override {
        fa_.StatusBar1->SetText(panel, texto);
        fa_.StatusBar1->repaint();
    }
    void IniciarProgreso(int maximo) override {
        fa_.ProgressBar1->setVisible(true);
        fa_.ProgressBar1->setMinimum(0);
        fa_.ProgressBar1->setMaximum(maximo);
        fa_.ProgressBar1->setValue(0);
    }
    void Progreso(int valor) override { fa_.ProgressBar1->setValue(valor); }
    void LibretaRas(const std::string& ruta) override { fa_.RasDialer.WritePhonebook(ruta); }
    void ArrancarTemporizador() override { fa_.Timer1->start(); }
    void MostrarProgreso() override {
        fa_.ProgressBar1->setVisible(true);
        fa_.ProgressBar1->setMinimum(0);
        fa_.ProgressBar1->setValue(0);
    }
    void DetenerSesion() override {
        fa_.Timer1->stop();
        if (fa_.RasDialer.IsConnecting() || fa_.RasDialer.IsConnected()) fa_.RasDialer.HangUp();
    }
    void Excepcion(const std::exception& e) override { fa_.AppException(e); }
    void CerrarLog() override { fa_.CerrarLog(); }

private:
    TFA& fa_;
};
}  // namespace

std::string DescripcionDeLaEjecucion() {
    std::string texto = "Quillamo Ver: 08.07.22, program " + platform::program_path();
    std::error_code ec;
    const auto escrito = std::filesystem::last_write_time("/proc/self/exe", ec);
    if (!ec) {
        const auto t = std::chrono::file_clock::to_sys(escrito);
        const platform::LocalTime l = platform::to_local(std::chrono::time_point_cast<platform::TimePoint::duration>(t));
        char fecha[32];
        std::snprintf(fecha, sizeof fecha, " of %04d-%02d-%02d %02d:%02d", l.year, l.month, l.day, l.hour, l.minute);
        texto += fecha;
    }
    texto += ", prefix " + platform::utf8_to_cp1252(platform::prefix_dir().string());
    if (EstadoArchivoConfiguracion() == EstadoConfiguracion::Inutilizable)
        texto += ", settings not read";
    else if (!ModoFtp())
        texto += ", link modem on COM" + std::to_string(Configuracion.NumeroPuerto);
    else if (Configuracion.UsarDialUp)
        texto += ", link FTP over the dial-up entry \"" + Configuracion.EntradaRas + "\"";
    else
        texto += ", link FTP";
    return texto + ", process " + std::to_string(::getpid());
}


namespace {

// What mends a start outside C:\REVIDIZ\: a program in the office folder of another prefix wants
// that prefix named; any other copy, to be installed (Windows-1252).
std::string ArreglarCarpeta() {
    std::error_code ec;
    const std::filesystem::path carpeta = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const auto igual = [](const std::filesystem::path& p, std::string_view nombre) {
        return platform::ascii_upper(p.filename().string()) == platform::ascii_upper(std::string(nombre));
    };
    if (!ec && igual(carpeta, "REVIDIZ") && igual(carpeta.parent_path(), "drive_c"))
        return "start it with QUILLAMO_PREFIX=" + platform::utf8_to_cp1252(carpeta.parent_path().parent_path().string()) +
               ", the prefix it is installed in";
    return "install it as " + platform::utf8_to_cp1252((platform::drive_c_dir() / "REVIDIZ" / "quillamo.exe").string()) +
           " and start it there";
}

}  // namespace

void RechazarArranque(std::string_view motivo) {
    registro::Avisar("[refused] ", motivo);
    UA::Estado.ArranqueRechazado = true;
    platform::request_termination();
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (FA) FA->AppException(e);
    } catch (...) {
        if (FA) FA->AppException(std::string_view("Unknown exception"));
    }
}

// ---- status bar and hot key ------------------------------------------------------------------

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const int widths[4] = {110, 100, 110, 100};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setFixedWidth(widths[i]);
        if (i == 0 || i == 2) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(label);
        panels_.push_back(label);
    }
    layout->addStretch(1);
    SetText(0, "Paquetes Recibidos:  ");
    SetText(2, "Paquetes Enviados:  ");
}

void TStatusPanels::SetText(int panel, std::string_view cp1252) {
    if (panel >= 0 && panel < static_cast<int>(panels_.size())) panels_[static_cast<std::size_t>(panel)]->setText(Q(cp1252));
}

std::string TStatusPanels::Text(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return {};
    return W(panels_[static_cast<std::size_t>(panel)]->text());
}

void TStatusPanels::SetWidth(int panel, int width) {
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return;
    auto* label = panels_[static_cast<std::size_t>(panel)];
    label->setFixedWidth(width);
    label->setVisible(width > 0);
}

int TStatusPanels::Width(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return 0;
    auto* label = panels_[static_cast<std::size_t>(panel)];
    return label->isVisibleTo(const_cast<TStatusPanels*>(this)) || label->maximumWidth() > 0 ? label->maximumWidth() : 0;
}

THotKey::THotKey(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(1, 1);
}

// ---- main window -----------------------------------------------------------------------------

TFA::TFA() {
    setObjectName("FA");
    setWindowTitle(Q(kCaption));
    setFont(FormFont());
    setFixedSize(434, 509);

    Label1 = new QLabel(Q("Programa de Telesupervisión"_w), this);
    Label1->setObjectName("Label1");
    QFont big = font();
    big.setPixelSize(16);
    Label1->setFont(big);
    Label1->move(24, 8);
    Label1->adjustSize();

    mm1 = new QPlainTextEdit(this);
    mm1->setObjectName("mm1");
    mm1->setGeometry(24, 112, 377, 297);
    mm1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mm1->setLineWrapMode(QPlainTextEdit::WidgetWidth);  // long lines wrap: a vertical scroll bar only
    mm1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Modificar = new QPushButton(Q("Modificar Datos"), this);
    Modificar->setObjectName("Modificar");
    Modificar->setGeometry(136, 40, 129, 49);
    ButtonDial = new QPushButton(Q("Reintentar"), this);
    ButtonDial->setObjectName("ButtonDial");
    ButtonDial->setGeometry(24, 40, 89, 49);
    Salir = new QPushButton(Q("Salir"), this);
    Salir->setObjectName("Salir");
    Salir->setGeometry(288, 40, 113, 49);

    StatusBar1 = new TStatusPanels(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setGeometry(0, 509 - 19, 434, 19);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(24, 424, 377, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    HotKey1 = new THotKey(this);
    HotKey1->setObjectName("HotKey1");
    HotKey1->move(0, 0);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);

    connect(Modificar, &QPushButton::clicked, this, [this] { RunHandler([this] { ModificarClick(); }); });
    connect(ButtonDial, &QPushButton::clicked, this, [this] { RunHandler([this] { ButtonDialClick(); }); });
    connect(Salir, &QPushButton::clicked, this, [this] { RunHandler([this] { SalirClick(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { RunHandler([this] { Timer1Timer(); }); });
    // The form's phone book, kept when neither the settings nor a legacy file name another.
    RasDialer.WritePhonebook("C:\\WINDOWS\\SYSTEM\\Ras\\rasphone.pbk");
    WireRasDialer();
    salida_ = std::make_unique<TSalidaVentana>(*this);
    InstalarSalidaSesion(salida_.get());

    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect r = screen->availableGeometry();
        move(r.center() - rect().center());
    }
}

TFA::~TFA() {
    RetirarSalidaSesion(salida_.get());
    FormDestroy();
    if (FA == this) FA = nullptr;
}

void TFA::Log(std::string_view line) {
    if (log_cerrado_) return;
    log_.emplace_back(line);
    mm1->appendPlainText(Q(line));
    registro::Linea(line);
}

std::vector<std::string> TFA::LogLines() const { return log_; }

void TFA::CerrarLog() { log_cerrado_ = true; }

void TFA::RemoveSystemMenu() {
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~(Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
}

void TFA::FormCreate() {
    // Errors of the window's handlers reach AppException through RunHandler.
    // The working directory: the folder of the program as it was started.
    const auto& parametros = UA::Estado.ListaParametros;
    UA::Estado.DirectorioTrabajo =
        platform::extract_file_path(parametros.empty() ? platform::program_path() : parametros[0]);
    Log(kCaption);
    UA::Estado.IntentosLlamada = 0;
    // A prefix that this user cannot use through to the end of the run refuses the start before
    // anything is written, with one fix for all of it.
    if (const std::string motivo = ComprobarPrefijo(platform::host_path(UA::Estado.DirectorioTrabajo), platform::prefix_dir());
        !motivo.empty()) {
        RechazarArranque(motivo);
        return;
    }
    // Is the office program running?
    // A lock folder that cannot be used refuses the start here, before anything is read or written:
    // without it neither this probe nor the single instance would mean anything.
    {
        platform::NamedMutex probe("MutexMain");
        const platform::WaitResult oficina = probe.TryWait();
        if (oficina == platform::WaitResult::Failed) {
            RechazarArranque("the program's locks cannot be used: " + probe.Error());
            return;
        }
        UA::Estado.HermanoActivo = oficina == platform::WaitResult::Timeout ? "S" : "N";
    }
    // The settings; the outcome is "N" unless the file holds one. A settings file that this run
    // could not read (or write back) would turn into a session on the defaults: the start is refused.
    Configuracion.ExitoSesion = "N";
    if (const std::string problema = ComprobarArchivoConfiguracion(); !problema.empty()) {
        RechazarArranque(problema);
        return;
    }
    LeerConfiguracion();
    // The tables' extension follows their kind; the kind is kept in lower case while the office
    // program runs, in upper case otherwise.
    auto& tipo = Configuracion.TipoTabla;
    UA::Estado.ExtensionTablas = (tipo == "S" || tipo == "N") ? "tab" : "tbl";
    tipo = UA::Estado.HermanoActivo == "S" ? platform::ascii_lower(tipo) : platform::ascii_upper(tipo);
    // The exit lock: no close box and no Salir button.
    if (Configuracion.BloqueoSalir == "S") {
        UA::Estado.CierreBloqueado = 1;
        RemoveSystemMenu();
        Salir->setEnabled(false);
    }
    // Work directories and the traffic file.
    const std::string& dir = UA::Estado.DirectorioTrabajo;
    for (const char* sub : {"tablas", "vigente", "trafico", "correo\\entrante", "correo\\saliente", "upgrade"})
        platform::force_directories(dir + sub);
    // A traffic folder this run cannot write would keep (or send again) the same calls session after
    // session: the start is refused with what mends it.
    if (const std::string problema = ProblemaCarpetaTrafico(); !problema.empty()) {
        RechazarArranque(problema);
        return;
    }
    const std::string trf = dir + "trafico\\trafico.trf";
    const std::string bak = dir + "trafico\\trafico.bak";
    UA::Estado.EstadoTrafico = "N";
    if (platform::DirectorySearch s(trf, platform::faAnyFile); s.found() && s->Size > 0) UA::Estado.EstadoTrafico = "S";
    if (platform::DirectorySearch s(bak, platform::faAnyFile); s.found()) {
        if (s->Size == 0) platform::delete_file(bak);
        else UA::Estado.EstadoTrafico = "B";
    } else if (UA::Estado.EstadoTrafico == "S") {
        // Not while the call logger has it open for writing: its calls would go on into trafico.bak.
        if (TomarTrafico()) UA::Estado.EstadoTrafico = "B";
    }
    // Link kind.
    if (Configuracion.ModoConexion == "S") {
        Timer1->setInterval(5000);
        Timer1->start();
        ProgressBar1->hide();
        ButtonDial->setText(Q("Conectar"));
        StatusBar1->SetWidth(0, 0);
        StatusBar1->SetWidth(2, 0);
        StatusBar1->SetWidth(3, 0);
        StatusBar1->SetWidth(1, 440);
        StatusBar1->SetText(1, "Esperando....");
    } else {
        Timer1->setInterval(100);
        if (UA::Estado.FaseModem != UA::kFaseModemFalta) UA::CambiarFaseModem(UA::kSinFase);
        PrepararProtocolo();
        Timer1->start();
    }
}

void TFA::FormShow() {
    g_instance_mutex = std::make_unique<platform::NamedMutex>("MutexQuillamo");
    const platform::WaitResult instancia = g_instance_mutex->TryWait();
    const bool otra_instancia = instancia == platform::WaitResult::Timeout;
    const bool otra_carpeta = platform::ascii_upper(UA::Estado.DirectorioTrabajo) != "C:\\REVIDIZ\\";
    // A refused start runs nothing. Its boxes run a modal loop in which the session timer would
    // tick, and a tick starts the session: the timer stops before any box shows, and the boxes'
    // answers (or a stop signal) end the run.
    if (instancia == platform::WaitResult::Failed || otra_instancia || otra_carpeta) {
        Timer1->stop();
        UA::Estado.ArranqueRechazado = true;
    }
    const std::string prefijo = platform::utf8_to_cp1252(platform::prefix_dir().string());
    if (instancia == platform::WaitResult::Failed) {
        // Without the lock nothing keeps a second run from the same office at the same time.
        RechazarArranque("the single-instance lock cannot be taken: " + g_instance_mutex->Error());
    } else if (otra_instancia) {
        registro::Avisar("[refused] ", "the program already runs in the prefix " + prefijo +
                                           " (another process holds its single-instance lock); this start was refused");
        platform::dialogs().show_message(
            "El programa Quillamo ya esta corriendo. Esta instancia se cerrara.\n"
            "The program Quillamo already is running. This instance was closed");
        platform::request_termination();
    }
    if (otra_carpeta) {
        registro::Avisar("[refused] ", "the program's folder " + UA::Estado.DirectorioTrabajo +
                                           " is not C:\\REVIDIZ\\ of the prefix " + prefijo + "; fix: " +
                                           ArreglarCarpeta());
        platform::dialogs().show_message("El directorio de trabajo debe ser C:\\REVIDIZ ");
        platform::request_termination();
    }
}

bool TFA::FormCloseQuery() { return UA::Estado.CierreBloqueado != 1; }

void TFA::FormClose() {
    CerrarPuertos();
    const std::string state = "c:\\telesup\\Moquilla.tcp";
    if (platform::file_exists(state)) platform::delete_file(state);
    FinalizarSesion();
}

void TFA::FormDestroy() { g_instance_mutex.reset(); }

void TFA::AppException(const std::exception& e) { AppException(std::string_view(e.what())); }

void TFA::AppException(std::string_view message) {
    static constexpr std::string_view kIgnored =
        "Unexpected error in [RasEnumEntries]: El sistema no puede abrir el archivo de la libreta de direcciones. (621)";
    // An error of a session step that the end of session cut short is no news to anybody.
    if (message == kIgnored || log_cerrado_) return;
    platform::dialogs().show_message("ERROR PROGRAMA: " + std::string(message));
}

void TFA::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        RunHandler([this] { FormShow(); });
    }
}

void TFA::TerminarPorSenal() {
    if (close_running_ || platform::ending()) return;
    close_running_ = true;
    FormClose();
}

void TFA::closeEvent(QCloseEvent* event) {
    bool can_close = true;
    RunHandler([&] { can_close = FormCloseQuery(); });
    if (!can_close) {
        event->ignore();
        return;
    }
    event->accept();
    if (close_running_) return;
    close_running_ = true;
    RunHandler([this] { FormClose(); });
}
