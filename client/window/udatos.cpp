/*
 * Builds and runs the settings window. It lays out the office, modem, internet and footer
 * controls, fills them from Configuracion in FormCreate, and writes them back to the settings ini
 * file in GrabarConfiguracion. FormCreate saves at once; when that save stops at the office
 * number, or at the serial port for the modem link, it logs why no session can run. The Modem and
 * Internet boxes act as a pair, each enabling its own group, and DialUp governs the dial-up group.
 * The dial-up list comes from FA's RasDialer phone book and keeps the configured entry even when
 * the book lacks it.
 */
#include "client/window/udatos.h"

#include <QFont>
#include <QSignalBlocker>

#include "client/shared/common.h"
#include "client/end/fin_sesion.h"
#include "client/window/qtext.h"
#include "client/shared/registro.h"
#include "client/shared/run_state.h"
#include "client/shared/settings.h"
#include "client/window/ua.h"
#include "platform/app.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

// Sizes the label to its caption, so callers give only its top-left corner.
QLabel* MakeLabel(std::string_view caption, QWidget* parent, int x, int y, const char* name) {
    auto* l = new QLabel(Q(caption), parent);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// Every edit made here is 21 pixels high; only position and width vary.
QLineEdit* MakeEdit(QWidget* parent, int x, int y, int w, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, w, 21);
    return e;
}

}  // namespace

// Stacks one radio button per item, 20 pixels apart from y = 18, so two items sit at 18 and 38. As
// siblings in one group box, they uncheck each other when clicked.
TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    int y = 18;
    for (const auto& item : items) {
        auto* b = new QRadioButton(item, this);
        b->move(10, y);
        b->adjustSize();
        y += 20;
        Buttons.push_back(b);
    }
}

// Returns the first checked button's position, or -1 when none is checked or there are no items.
int TRadioGroup::ItemIndex() const {
    for (std::size_t i = 0; i < Buttons.size(); ++i)
        if (Buttons[i]->isChecked()) return static_cast<int>(i);
    return -1;
}

// Auto-exclusivity is lifted around each setChecked so that the checked button can be unchecked.
// An index outside 0..size-1 therefore leaves every button unchecked.
void TRadioGroup::SetItemIndex(int index) {
    for (std::size_t i = 0; i < Buttons.size(); ++i) {
        Buttons[i]->setAutoExclusive(false);
        Buttons[i]->setChecked(static_cast<int>(i) == index);
        Buttons[i]->setAutoExclusive(true);
    }
}

// The Crear steps must come before the tab order and the connections, which use the pointers those
// steps fill.
TFDatos::TFDatos() {
    setObjectName("FDatos");
    setWindowTitle(QString());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(599, 604);

    CrearOficina();
    CrearGrupoModem();
    CrearGrupoInternet();
    CrearPie();

    setTabOrder(Oficina, Password);
    setTabOrder(Password, Guardar);
    setTabOrder(Guardar, GroupBox1);
    setTabOrder(GroupBox1, GroupBox2);
    setTabOrder(GroupBox2, Reintentos);
    setTabOrder(Reintentos, PeriodoReintentos);
    setTabOrder(PeriodoReintentos, Cabina);
    setTabOrder(Cabina, CheckBox1);

    ConectarEventos();
}

// The title, the office number and its password.
void TFDatos::CrearOficina() {
    Label7 = MakeLabel("Datos de Telesupervisión"_w, this, 190, 10, "Label7");
    QFont big = font();
    big.setPixelSize(18);
    big.setBold(true);
    Label7->setFont(big);
    // Re-fits the label to the 18-pixel bold font; the size MakeLabel gave was for the window
    // font.
    Label7->adjustSize();

    Label2 = MakeLabel("Número de Oficina"_w, this, 24, 52, "Label2");
    Oficina = MakeEdit(this, 160, 48, 100, "Oficina");
    Label3 = MakeLabel("Password", this, 300, 52, "Label3");
    Password = MakeEdit(this, 370, 48, 90, "Password");
    Password->setEchoMode(QLineEdit::Password);
    Label8 = MakeLabel("(cinco caracteres)", this, 470, 52, "Label8");
}

// The modem link's group: phone, serial port and speed, table kind, initialisation commands.
void TFDatos::CrearGrupoModem() {
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(16, 84, 280, 380);
    Modem = new QCheckBox(Q("Conexión módem a módem"_w), GroupBox1);
    Modem->setObjectName("Modem");
    Modem->move(10, 12);
    Modem->adjustSize();
    Label9 = MakeLabel("Nro de Teléfono "_w, GroupBox1, 10, 44, "Label9");
    Label13 = MakeLabel("de Telesupervisión"_w, GroupBox1, 10, 58, "Label13");
    Telefono = MakeEdit(GroupBox1, 140, 46, 125, "Telefono");
    Label4 = MakeLabel("Número de Puerta serie"_w, GroupBox1, 10, 88, "Label4");
    Puerto = MakeEdit(GroupBox1, 180, 84, 85, "Puerto");
    Label5 = MakeLabel("Velocidad de transmisión"_w, GroupBox1, 10, 120, "Label5");
    Velocidad = new QComboBox(GroupBox1);
    Velocidad->setObjectName("Velocidad");
    Velocidad->setGeometry(180, 116, 85, 21);
    Velocidad->setEditable(false);
    // The list comes from kVelocidadesPuerto and cannot be edited, so only those speeds can be
    // chosen or saved.
    for (std::string_view s : kVelocidadesPuerto) Velocidad->addItem(QString::fromLatin1(s.data(), s.size()));
    // GrabarConfiguracion stores item 0 (.TAB) as TipoTabla "N" and item 1 (.TBL) as "L".
    RadioGroup1 = new TRadioGroup(Q("Tablas"), {".TAB", ".TBL"}, GroupBox1);
    RadioGroup1->setObjectName("RadioGroup1");
    RadioGroup1->setGeometry(10, 150, 255, 64);
    Label6 = MakeLabel("Comandos de Inicialización"_w, GroupBox1, 10, 224, "Label6");
    Inicio = new QPlainTextEdit(GroupBox1);
    Inicio->setObjectName("Inicio");
    Inicio->setGeometry(10, 242, 255, 126);
    Inicio->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Inicio->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Inicio->setLineWrapMode(QPlainTextEdit::NoWrap);
}

// The internet link's group: the check boxes, the dial-up entry and its buttons.
void TFDatos::CrearGrupoInternet() {
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(304, 84, 280, 380);
    Internet = new QCheckBox(Q("Conexión por internet"_w), GroupBox2);
    Internet->setObjectName("Internet");
    Internet->move(10, 12);
    Internet->adjustSize();
    DialUp = new QCheckBox(Q("Conexión Dial Up"_w), GroupBox2);
    DialUp->setObjectName("DialUp");
    DialUp->move(10, 44);
    DialUp->adjustSize();
    Conexion = new QComboBox(GroupBox2);
    Conexion->setObjectName("Conexion");
    Conexion->setGeometry(10, 74, 255, 21);
    Conexion->setEditable(false);
    Nueva = new QPushButton(Q("Nueva Conexión"_w), GroupBox2);
    Nueva->setObjectName("Nueva");
    Nueva->setGeometry(10, 108, 120, 27);
    Propiedades = new QPushButton(Q("Propiedades"), GroupBox2);
    Propiedades->setObjectName("Propiedades");
    Propiedades->setGeometry(145, 108, 120, 27);
    GroupBox3 = new QGroupBox(Q("Mostrar Conexiones (Solo paraNT)"), GroupBox2);
    GroupBox3->setObjectName("GroupBox3");
    GroupBox3->setGeometry(10, 150, 255, 100);
    NT2 = new QPushButton(Q("Ver Conexiones Compartidas"), GroupBox3);
    NT2->setObjectName("NT2");
    NT2->setGeometry(10, 22, 235, 27);
    NT1 = new QPushButton(Q("Ver Conexiones Locales"), GroupBox3);
    NT1->setObjectName("NT1");
    NT1->setGeometry(10, 60, 235, 27);
}

// Retries and their period, the modem's Cabina, the exit lock and the Guardar button.
void TFDatos::CrearPie() {
    Label10 = MakeLabel("Reintentos", this, 24, 484, "Label10");
    Reintentos = MakeEdit(this, 160, 480, 60, "Reintentos");
    Label11 = MakeLabel("Período Reintentos"_w, this, 24, 514, "Label11");
    PeriodoReintentos = MakeEdit(this, 160, 510, 60, "PeriodoReintentos");
    Label12 = MakeLabel("Cabina del Módem"_w, this, 24, 544, "Label12");
    Cabina = MakeEdit(this, 160, 540, 60, "Cabina");
    CheckBox1 = new QCheckBox(Q("Bloqueo de Salir "), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->move(260, 484);
    CheckBox1->adjustSize();
    Guardar = new QPushButton(Q("Guardar"), this);
    Guardar->setObjectName("Guardar");
    Guardar->setGeometry(440, 530, 130, 50);
    QFont gfont = font();
    gfont.setPixelSize(16);
    gfont.setBold(true);
    Guardar->setFont(gfont);
}

void TFDatos::ConectarEventos() {
    // A check box changed by the program runs its handler as a click would.
    connect(Modem, &QCheckBox::toggled, this, [this] { RunHandler([this] { ModemClick(); }); });
    connect(Internet, &QCheckBox::toggled, this, [this] { RunHandler([this] { InternetClick(); }); });
    connect(DialUp, &QCheckBox::toggled, this, [this] { RunHandler([this] { DialUpClick(); }); });
    connect(Guardar, &QPushButton::clicked, this, [this] { RunHandler([this] { GuardarClick(); }); });
    connect(Nueva, &QPushButton::clicked, this, [this] { RunHandler([this] { NuevaClick(); }); });
    connect(Propiedades, &QPushButton::clicked, this, [this] { RunHandler([this] { PropiedadesClick(); }); });
    connect(NT1, &QPushButton::clicked, this, [this] { RunHandler([this] { NT1Click(); }); });
    connect(NT2, &QPushButton::clicked, this, [this] { RunHandler([this] { NT2Click(); }); });
}

// FormCreate and the click handlers pass these lists to SetEnabled, so a control added here is
// enabled and disabled with its group.
std::vector<QWidget*> TFDatos::DialUpControls() const { return {Nueva, NT1, NT2, Propiedades, Conexion}; }

// The labels are included so the whole modem side greys out, not only its inputs.
std::vector<QWidget*> TFDatos::ModemControls() const {
    return {RadioGroup1, Puerto, Velocidad, Inicio, Telefono, Label4, Label5, Label6, Label9, Label13};
}

void TFDatos::SetEnabled(const std::vector<QWidget*>& controls, bool enabled) {
    for (auto* c : controls) c->setEnabled(enabled);
}

// Fills the controls from Configuracion and links the dialer to the configured entry. It then
// saves straight back, so the settings file matches what the form shows.
void TFDatos::FormCreate() {
    const auto& c = Configuracion;
    // The fields as the settings hold them.
    Telefono->setText(Q(c.TelefonoCentral));
    Oficina->setText(QString::number(c.NumeroOficina));
    Password->setText(Q(c.PasswordOficina));
    Puerto->setText(QString::number(c.NumeroPuerto));
    // findText gives -1 for a speed not in the list, which leaves the combo box with no selection.
    Velocidad->setCurrentIndex(Velocidad->findText(QString::number(c.VelocidadPuerto), Qt::MatchExactly));
    Inicio->setPlainText(Q(c.ComandosInicio));
    Reintentos->setText(QString::number(static_cast<int>(c.CantidadReintentos)));
    PeriodoReintentos->setText(QString::number(c.PeriodoEntreReintentos));
    Cabina->setText(QString::number(c.CabinaModem));
    // Only the first letter counts, upper-cased. "n..." or "S" choose .TAB (index 0), while "L",
    // any other letter or an empty TipoTabla choose .TBL (index 1).
    std::string first = platform::upper_1252(c.TipoTabla.substr(0, 1));
    RadioGroup1->SetItemIndex(first == "N" || first == "S" ? 0 : 1);
    // Each setChecked here fires toggled, so InternetClick or ModemClick sets the group states and
    // unchecks the other box.
    if (c.ModoConexion == "S") Internet->setChecked(true);
    else Modem->setChecked(true);
    DialUp->setChecked(c.UsarDialUp);
    // toggled fires only on a change. DialUp starts unchecked, so a false UsarDialUp runs no
    // DialUpClick, and the dial-up group is disabled here instead.
    if (!DialUp->isChecked()) SetEnabled(DialUpControls(), false);
    CheckBox1->setChecked(c.BloqueoSalir == "S");
    // The dial-up entry and the phone book's entries.
    if (FA) FA->RasDialer.WriteEntryName(c.EntradaRas);
    LoadPhoneBook();
    // Written back at once, as the form holds them. This comes before the start's single-instance
    // check, and a box of the save runs a modal loop: the session timer is held meanwhile, so that no
    // tick starts a session while a box waits.
    const bool temporizador = FA && FA->Timer1->isActive();
    if (FA) FA->Timer1->stop();
    // If the save throws, the timer is restarted only if it was running, and the exception goes on
    // to the caller.
    try {
        GrabarConfiguracion();
    } catch (...) {
        if (temporizador) FA->Timer1->start();
        throw;
    }
    // An office number that cannot be (every remote name starts with it), or a serial port that
    // cannot be for the modem link, runs no session: the window waits as for a value that cannot be
    // read, without the timer.
    if (clave_rechazada_ == "Id" || (clave_rechazada_ == "Port" && !ModoFtp())) SesionImpedida();
    else if (temporizador) FA->Timer1->start();
}

// Builds one warning naming the stopped key and its section, the rejected value with its allowed
// range, and how to set it. valor_rechazado_ holds the number the save read.
void TFDatos::SesionImpedida() {
    const bool oficina = clave_rechazada_ == "Id";
    const std::string ini = platform::utf8_to_cp1252(platform::host_path(ArchivoConfiguracion()).string());
    registro::Avisar("[settings] ",
                     "the start-up save stopped at " + std::string(oficina ? "[Identification] Id" : "[Modem] Port") +
                         " of " + ArchivoConfiguracion() + ": " +
                         (oficina ? "the office number " + std::to_string(valor_rechazado_) + " cannot be (1 to 99999)"
                                  : "the serial port " + std::to_string(valor_rechazado_) + " cannot be (1 to 9) for the modem link") +
                         "; no session runs, the window waits until it is closed or the run stopped; fix: set it with "
                         "quillamo-keyed ini '" + ini + "' set " +
                         std::string(clave_rechazada_) + " NUMBER (or in the settings window), then start again");
}

// Keeps exactly one of Modem and Internet checked. Unchecking Modem checks Internet, whose handler
// then finds Modem already unchecked, so setChecked emits nothing further and the back-and-forth
// stops.
void TFDatos::ModemClick() {
    if (!Modem->isChecked()) {
        Internet->setChecked(true);
        return;
    }
    // Choosing the modem disables the whole dial-up side, DialUp itself included, while DialUp's
    // checked state is kept for the save.
    SetEnabled(DialUpControls(), false);
    DialUp->setEnabled(false);
    SetEnabled(ModemControls(), true);
    Internet->setChecked(false);
}

// Mirror of ModemClick; the dial-up group comes back only when DialUp is still checked.
void TFDatos::InternetClick() {
    if (!Internet->isChecked()) {
        Modem->setChecked(true);
        return;
    }
    DialUp->setEnabled(true);
    if (DialUp->isChecked()) SetEnabled(DialUpControls(), true);
    SetEnabled(ModemControls(), false);
    Modem->setChecked(false);
}

void TFDatos::DialUpClick() { SetEnabled(DialUpControls(), DialUp->isChecked()); }

// The session ends and termination is requested even when the save stopped early; only the log
// line differs.
void TFDatos::GuardarClick() {
    const bool completa = GrabarConfiguracion();
    // The run ends here: the log file says what became of the save.
    registro::Linea(completa ? "[settings] Guardar saved every value to " + ArchivoConfiguracion() + "; the run ends"
                             : "[settings] Guardar did not save every value to " + ArchivoConfiguracion() +
                                   " (see above); the run ends");
    FinalizarSesion();
    platform::request_termination();
}

// Each value is written to the ini file as soon as it passes, so a rejection leaves the keys
// before it updated and the ones after it as they were. ConfiguracionGrabable decides first
// whether any writing is allowed in this run.
bool TFDatos::GrabarConfiguracion() {
    if (!ConfiguracionGrabable("the save of the settings window")) return false;
    auto& c = Configuracion;
    platform::TIniFile ini(ArchivoConfiguracion());
    auto write = [&](std::string_view section, std::string_view key, std::string_view value) {
        ini.WriteString(section, key, CodificarValor(value));
    };
    auto text = [](const QLineEdit* e) { return W(e->text()); };
    // Cleared first, so ClaveRechazada is empty after a save that completes or is not allowed at
    // all.
    clave_rechazada_ = {};
    // Records the key and value for ClaveRechazada and SesionImpedida, and shows the message with
    // the value appended. It also notes in FA's log when a legacy file is still pending.
    auto reject = [this](std::string_view clave, std::string_view prefix, long long value) {
        clave_rechazada_ = clave;
        valor_rechazado_ = value;
        platform::dialogs().show_message(std::string(prefix) + std::to_string(value));
        if (LegadoPendiente() && FA) FA->Log(kLegadoConservado);
        return false;
    };
    // Field by field in the order of the settings file; a value out of range stops the saving there.
    c.TelefonoCentral = std::string(platform::trim(text(Telefono)));
    write("Modem", "Phone", c.TelefonoCentral);
    c.VelocidadPuerto = ExtraerNumero(W(Velocidad->currentText()));
    write("Modem", "Baud", std::to_string(c.VelocidadPuerto));
    std::int32_t p = ExtraerNumero(text(Puerto));
    // The accepted range is 1 to 9. "12" gives p = 12 and the box shows it; Port keeps its earlier
    // value, as does every key after it.
    if (p < 1 || p > 9) return reject("Port", "El Número de Puerto serie no puede ser: "_w, p);
    c.NumeroPuerto = p;
    write("Modem", "Port", std::to_string(p));
    c.CabinaModem = ExtraerNumero(text(Cabina));
    write("Modem", "Cabin", std::to_string(c.CabinaModem));
    // Memo lines joined by "~".
    std::string memo;
    // Example: "ATZ\r\nATE0" becomes "ATZ~ATE0".
    for (char ch : W(Inicio->toPlainText())) {
        if (ch == '\n') memo += '~';  // a line end, CR LF on the form
        else if (ch != '\r') memo += ch;
    }
    // Cut to 100 characters before trimming, so each line break counts as one character.
    c.ComandosInicio = std::string(platform::trim(memo.substr(0, 100)));
    write("Modem", "Initialization", c.ComandosInicio);
    // The access password comes from Configuracion as TFClave left it, not from any control of
    // this window.
    write("Identification", "Pass", c.ClaveAcceso);
    std::int32_t o = ExtraerNumero(text(Oficina));
    // The range is 1 to 99999: 0 or 100000 stops the save here.
    if (o < 1 || o > 99999) return reject("Id", "El Número de Oficina no puede ser: "_w, o);
    c.NumeroOficina = o;
    write("Identification", "Id", std::to_string(o));
    // The message gives the length, not the password.
    std::string pw(platform::trim(text(Password)));
    // Five characters at most after trimming, so "abcde " is accepted as "abcde".
    if (pw.size() > 5) return reject("password", "El Password debe tener hasta 5 caracteres: ", static_cast<long long>(pw.size()));
    c.PasswordOficina = pw;
    write("Identification", "password", pw);
    // Index 1 (.TBL) saves "L"; index 0 or no selection saves "N".
    c.TipoTabla = RadioGroup1->ItemIndex() == 1 ? "L" : "N";
    write("Identification", "Price", c.TipoTabla);
    std::int32_t r = ExtraerNumero(text(Reintentos));
    c.CabinaModem = ExtraerNumero(text(Cabina));
    // Values above 99 stop the save before Retries is written.
    if (r > 99) return reject("Retries", "Los reintentos no puede ser mayores a 99: ", r);
    c.CantidadReintentos = static_cast<std::int8_t>(r);
    write("Connection", "Retries", std::to_string(r));
    std::int32_t q = ExtraerNumero(text(PeriodoReintentos));
    if (q > 999) return reject("Periods", "El período entre reintentos no puede ser mayor a 999 min: "_w, q);
    c.PeriodoEntreReintentos = q;
    write("Connection", "Periods", std::to_string(q));
    write("Connection", "Success", c.ExitoSesion);
    // "N" stands for the modem link and "S" for internet, the same codes FormCreate reads back.
    c.ModoConexion = Modem->isChecked() ? "N" : "S";
    write("Connection", "Connection", c.ModoConexion);
    // The exit lock takes effect from the next start.
    write("Connection", "Ok", CheckBox1->isChecked() ? "S" : "N");
    c.UsarDialUp = DialUp->isChecked();
    write("FTP", "DiaUp", c.UsarDialUp ? "S" : "N");
    c.EntradaRas = W(Conexion->currentText());
    write("FTP", "RasDialer", c.EntradaRas);
    write("FTP", "Phonebook", FA ? FA->RasDialer.Phonebook() : std::string());
    // Every value has reached the settings file: an imported legacy file may go.
    LegadoGuardado();
    return true;
}

// Refills the list from FA's dialer and selects the configured entry. Without FA the list stays
// empty, with nothing selected.
void TFDatos::LoadPhoneBook() {
    Conexion->clear();
    if (!FA) return;
    const std::string wanted(platform::trim_right(Configuracion.EntradaRas));
    int chosen = -1;
    try {
        TRasDialer& d = FA->RasDialer;
        const int n = d.GetEntryCount();
        for (int i = 0; i < n; ++i) Conexion->addItem(Q(d.GetEntry(i)));
        // Each index is made current so its text can be compared. With entries "A", "B", "A" and
        // wanted "A", chosen ends as 2.
        for (int i = 0; i < n; ++i) {
            Conexion->setCurrentIndex(i);
            if (W(Conexion->currentText()) == wanted) chosen = i;  // the last equal one wins
        }
    } catch (...) {
        // a phone book that cannot be read leaves the list as far as it was filled
    }
    // The configured entry stays selected, as it is, also when the phone book does not show it (a
    // missing, unreadable or refused phone book, or no entry of that name): the save that follows
    // keeps it, and the dial reports why it cannot be made.
    if (chosen < 0 && !wanted.empty()) {
        // Appended after the phone book's entries, so the save writes the configured name back
        // unchanged.
        Conexion->addItem(Q(Configuracion.EntradaRas));
        chosen = Conexion->count() - 1;
    }
    // With nothing found and no configured name, chosen is -1 and the list shows no selection.
    Conexion->setCurrentIndex(chosen);
}

// Reloading re-selects the configured entry, not the one just created.
void TFDatos::NuevaClick() {
    FA->RasDialer.CreateEntry();
    FA->RasDialer.RefreshEntries();
    LoadPhoneBook();
}

// Edits the entry shown in the list, which may be the configured name appended when the phone book
// lacks it.
void TFDatos::PropiedadesClick() {
    FA->RasDialer.EditEntry(W(Conexion->currentText()));
    FA->RasDialer.RefreshEntries();
    LoadPhoneBook();
}

// Points FA's dialer at the phone book of the given special folder and reloads the list. Nothing
// happens unless the version check passes and the folder is found.
void TFDatos::MostrarLibreta(int csidl) {
    platform::OsVersionInfo version;
    if (!platform::GetVersionEx(version) || version.dwPlatformId != 2 || version.dwMajorVersion < 5) return;
    std::string folder;
    // Without the folder the phone book stays as it is.
    if (!platform::SHGetSpecialFolderPath(csidl, folder, false)) return;
    if (FA) FA->RasDialer.WritePhonebook(RutaLibretaRas(folder));
    LoadPhoneBook();
    platform::set_current_dir(UA::Estado.DirectorioTrabajo);
}

void TFDatos::NT1Click() { MostrarLibreta(platform::CSIDL_APPDATA); }

void TFDatos::NT2Click() { MostrarLibreta(platform::CSIDL_COMMON_APPDATA); }

// Cuts the folder at its first NUL and ensures one trailing backslash. "C:\Data" and "C:\Data\"
// both give "C:\Data\" followed by the fixed phone-book path, and an empty folder gives a path
// starting with "\".
std::string RutaLibretaRas(std::string_view folder) {
    std::string path(folder.substr(0, folder.find('\0')));
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + "Microsoft\\Network\\Connections\\pbk\\rasphone.pbk";
}
