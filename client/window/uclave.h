// The access-password window TFClave, guarding the settings window.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class QCloseEvent;

class TFClave : public QWidget {
    Q_OBJECT
public:
    TFClave();

    QLabel* Label1 = nullptr;
    QLineEdit* clave = nullptr;
    QPushButton* Aceptar = nullptr;
    QPushButton* Cancelar = nullptr;

    void AceptarClick();
    void CancelarClick();
    void FormClose();
    void claveKeyPress(char key);

    // Shows the window without blocking, centred on the main window.
    void ShowModeless();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

inline TFClave* FClave = nullptr;
