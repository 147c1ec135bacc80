// The settings window TFDatos.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;

// A captioned group of radio buttons with an item index (-1: none).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);
    std::vector<QRadioButton*> Buttons;
};

class TFDatos : public QWidget {
    Q_OBJECT
public:
    TFDatos();

    QLabel* Label7 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Oficina = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Password = nullptr;
    QLabel* Label8 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* Modem = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label13 = nullptr;
    QLineEdit* Telefono = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Puerto = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* Velocidad = nullptr;
    TRadioGroup* RadioGroup1 = nullptr;
    QLabel* Label6 = nullptr;
    QPlainTextEdit* Inicio = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* Internet = nullptr;
    QCheckBox* DialUp = nullptr;
    QComboBox* Conexion = nullptr;
    QPushButton* Nueva = nullptr;
    QPushButton* Propiedades = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QPushButton* NT2 = nullptr;
    QPushButton* NT1 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Reintentos = nullptr;
    QLabel* Label11 = nullptr;
    QLineEdit* PeriodoReintentos = nullptr;
    QLabel* Label12 = nullptr;
    QLineEdit* Cabina = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Guardar = nullptr;

    void FormCreate();
    void GuardarClick();
    void ModemClick();
    void InternetClick();
    void DialUpClick();
    void NuevaClick();
    void PropiedadesClick();
    void NT1Click();
    void NT2Click();
    void LoadPhoneBook();
    // False when it stopped at a rejected field, or the settings file may not be written in this run.
    bool GrabarConfiguracion();
    // The key of the field that the last save stopped at ("Port", "Id", ...); empty when it did not.
    std::string_view ClaveRechazada() const { return clave_rechazada_; }

    // The dial-up and the modem control groups, enabled together.
    std::vector<QWidget*> DialUpControls() const;
    std::vector<QWidget*> ModemControls() const;

private:
    // Shows the phone book of a special folder (per-user or all-users).
    void MostrarLibreta(int csidl);
    // The constructor's parts, in the order the controls are made.
    void CrearOficina();
    void CrearGrupoModem();
    void CrearGrupoInternet();
    void CrearPie();
    void ConectarEventos();
    void SetEnabled(const std::vector<QWidget*>& controls, bool enabled);
    // After the start-up save stopped at a value without which no session can run.
    void SesionImpedida();

    std::string_view clave_rechazada_;
    long long valor_rechazado_ = 0;
};

// The phone-book file inside a folder.
std::string RutaLibretaRas(std::string_view folder);

inline TFDatos* FDatos = nullptr;
