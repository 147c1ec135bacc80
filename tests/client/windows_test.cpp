// The three windows as a user sees them: captions, sizes and positions of the controls.
#include <QLabel>
#include <QPixmap>

#include "client/qtext.h"
#include "client/ua.h"
#include "client/uclave.h"
#include "client/udatos.h"
#include "tests/client/client_fixture.h"

TEST_F(ClientTest, WindowsRenderWithTheirControls) {
    Start();
    FA->show();
    EXPECT_EQ(FA->windowTitle(), "Quillamo   Ver: 08.07.22 Version no validada");
    EXPECT_EQ(FA->size(), QSize(434, 509));
    struct Control {
        QWidget* w;
        QRect geometry;
        const char* caption;
    } controls[] = {
        {FA->mm1, {24, 112, 377, 297}, nullptr},
        {FA->Modificar, {136, 40, 129, 49}, "Modificar Datos"},
        {FA->ButtonDial, {24, 40, 89, 49}, "Reintentar"},
        {FA->Salir, {288, 40, 113, 49}, "Salir"},
        {FA->ProgressBar1, {24, 424, 377, 16}, nullptr},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.w->geometry(), c.geometry) << c.w->objectName().toStdString();
        if (c.caption) {
            EXPECT_EQ(static_cast<QPushButton*>(c.w)->text(), QString::fromLatin1(c.caption));
        }
    }
    EXPECT_EQ(FA->Label1->text(), QString::fromUtf8("Programa de Telesupervisión"));
    EXPECT_EQ(FA->Label1->pos(), QPoint(24, 8));
    EXPECT_EQ(FA->StatusBar1->Text(0), "Paquetes Recibidos:  ");
    EXPECT_EQ(FA->StatusBar1->Text(2), "Paquetes Enviados:  ");
    EXPECT_EQ(FA->ProgressBar1->maximum(), 100);
    EXPECT_EQ(FA->HotKey1->size(), QSize(1, 1));
    EXPECT_FALSE(FA->grab().isNull());

    FDatos->show();
    EXPECT_EQ(FDatos->size(), QSize(599, 604));
    const char* captions[][2] = {{"Label7", "Datos de Telesupervisión"},
                                 {"Label2", "Número de Oficina"},
                                 {"Label8", "(cinco caracteres)"},
                                 {"Label4", "Número de Puerta serie"},
                                 {"Label5", "Velocidad de transmisión"},
                                 {"Label6", "Comandos de Inicialización"},
                                 {"Label11", "Período Reintentos"},
                                 {"Label12", "Cabina del Módem"}};
    for (const auto& c : captions) {
        auto* l = FDatos->findChild<QLabel*>(c[0]);
        ASSERT_NE(l, nullptr) << c[0];
        EXPECT_EQ(l->text(), QString::fromUtf8(c[1]));
    }
    EXPECT_EQ(FDatos->Modem->text(), QString::fromUtf8("Conexión módem a módem"));
    EXPECT_EQ(FDatos->Internet->text(), QString::fromUtf8("Conexión por internet"));
    EXPECT_EQ(FDatos->Nueva->text(), QString::fromUtf8("Nueva Conexión"));
    EXPECT_EQ(FDatos->GroupBox3->title(), "Mostrar Conexiones (Solo paraNT)");
    EXPECT_EQ(FDatos->Velocidad->count(), 14);
    EXPECT_EQ(FDatos->Velocidad->itemText(13), "921600");
    EXPECT_EQ(FDatos->Password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(FDatos->grab().isNull());

    FClave->ShowModeless();
    EXPECT_EQ(FClave->windowTitle(), "Acceso a datos");
    EXPECT_EQ(FClave->Label1->text(), "Ingrese la clave:");
    EXPECT_EQ(FClave->Aceptar->text(), "Aceptar");
    EXPECT_EQ(FClave->Cancelar->text(), "Cancelar");
    EXPECT_EQ(FClave->clave->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(FClave->grab().isNull());
}
