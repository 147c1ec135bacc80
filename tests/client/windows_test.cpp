// The three windows as a user sees them: captions, sizes and positions of the controls.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QPixmap>
#include <QScrollBar>

#include "client/window/qtext.h"
#include "client/shared/session_sink.h"
#include "client/window/ua.h"
#include "client/window/uclave.h"
#include "client/window/udatos.h"
#include "tests/client/client_fixture.h"

TEST_F(ClientTest, WindowsRenderWithTheirControls) {
    Start();
    FA->show();
    EXPECT_EQ(FA->windowTitle(), "Quillamo   Ver: 08.07.22 Version no validada");
    EXPECT_EQ(FA->size(), QSize(434, 509));
    // Each geometry is relative to the control's parent. A null caption marks a control that is
    // checked only for its geometry.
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
            // The cast is reached only for rows that have a caption, and those are the three push
            // buttons.
            EXPECT_EQ(static_cast<QPushButton*>(c.w)->text(), QString::fromLatin1(c.caption));
        }
    }
    EXPECT_EQ(FA->Label1->text(), QString::fromUtf8("Programa de Telesupervisión"));
    EXPECT_EQ(FA->Label1->pos(), QPoint(24, 8));
    // Panels 0 and 2 hold fixed captions. Panels 1 and 3 take values at run time, as Panel(3, ...)
    // and SetText show further down.
    EXPECT_EQ(FA->StatusBar1->Text(0), "Paquetes Recibidos:  ");
    EXPECT_EQ(FA->StatusBar1->Text(2), "Paquetes Enviados:  ");
    EXPECT_EQ(FA->ProgressBar1->maximum(), 100);
    EXPECT_EQ(FA->HotKey1->size(), QSize(1, 1));
    EXPECT_FALSE(FA->grab().isNull());
    // A long log line wraps within the box: the start of every line stays in sight.
    FA->Log("Error en conexi\xF3n: " + std::string(300, 'x'));
    // Lets the text box lay out the new line before its scroll bar is read.
    QApplication::processEvents();
    EXPECT_FALSE(FA->mm1->horizontalScrollBar()->isVisible());
    // A maximum of 0 means there is no horizontal overflow left to scroll to.
    EXPECT_EQ(FA->mm1->horizontalScrollBar()->maximum(), 0);

    FDatos->show();
    EXPECT_EQ(FDatos->size(), QSize(599, 604));
    // Each row is an object name and the UTF-8 text expected on that label.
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
        // Stops the test here so that the following line never dereferences a missing label.
        ASSERT_NE(l, nullptr) << c[0];
        EXPECT_EQ(l->text(), QString::fromUtf8(c[1]));
    }
    EXPECT_EQ(FDatos->Modem->text(), QString::fromUtf8("Conexión módem a módem"));
    EXPECT_EQ(FDatos->Internet->text(), QString::fromUtf8("Conexión por internet"));
    EXPECT_EQ(FDatos->Nueva->text(), QString::fromUtf8("Nueva Conexión"));
    EXPECT_EQ(FDatos->GroupBox3->title(), "Mostrar Conexiones (Solo paraNT)");
    // Fourteen speeds, so the last one sits at index 13.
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

namespace {

// The part of a control that its parent shows, minus the control's own frame.
int ShownWidth(const QWidget* w, int frame = 0) {
    // Clips the control's rectangle to its parent's area, so any part lying outside the parent
    // does not count as room. For example, x = 380 and width 50 in a parent 400 px wide leaves 20
    // px, or 18 px with a frame of 1. The control must have a parent widget.
    QRect shown = w->geometry().intersected(w->parentWidget()->rect());
    return shown.width() - 2 * frame;
}

// Every control of the window shows its whole text: labels (status panels included), buttons,
// check boxes, radio buttons and group box titles. Lists what does not fit.
std::vector<std::string> CutTexts(QWidget* window) {
    std::vector<std::string> cut;
    // Records a control only when its text needs more pixels than it has, naming it as
    // window.control with both widths.
    auto report = [&](const QWidget* w, const QString& text, int need, int have) {
        if (need > have)
            cut.push_back(window->objectName().toStdString() + "." + w->objectName().toStdString() + " \"" +
                          text.toStdString() + "\" needs " + std::to_string(need) + " px, has " + std::to_string(have));
    };
    // findChildren is recursive, so controls inside group boxes and panels are checked too.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Visibility is judged relative to the window, so controls hidden inside a shown window
        // are skipped.
        if (!w->isVisibleTo(window)) continue;
        // Each control is measured with its own font, because a control's font can differ from the
        // window's.
        const QFontMetrics fm(w->font());
        if (auto* l = qobject_cast<QLabel*>(w)) {
            // Labels with no text have nothing that can be cut.
            if (l->text().isEmpty()) continue;
            // A label needs its text's advance plus a margin on each side, and it has its shown
            // width minus a frame on each side.
            report(l, l->text(), fm.horizontalAdvance(l->text()) + 2 * l->margin(), ShownWidth(l, l->frameWidth()));
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // Push buttons are tested before the general button branch because a QPushButton is
            // also a QAbstractButton and would otherwise take that path.
            const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
            // The '&' only marks a mnemonic and is not drawn, so it is left out of the measured
            // width.
            QString text = b->text().remove('&');
            report(b, text, fm.horizontalAdvance(text) + margin + 2 * frame, ShownWidth(b));
        } else if (auto* c = qobject_cast<QAbstractButton*>(w)) {  // check boxes and radio buttons
            // For check boxes and radio buttons, the size hint already counts the indicator as
            // well as the text.
            report(c, c->text(), c->sizeHint().width(), ShownWidth(c));
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (g->title().isEmpty()) continue;
            // The title gets 16 px on top of its advance as room for the box's title inset.
            report(g, g->title(), fm.horizontalAdvance(g->title()) + 16, ShownWidth(g));
        }
    }
    return cut;
}

}  // namespace

// While the main window lives, what the session's modules report shows in it; once it is gone,
// reports are dropped.
TEST_F(ClientTest, TheMainWindowShowsWhatTheSessionReports) {
    Start();
    // The bar is hidden and the timer stopped first, so the later checks show that the session's
    // reports restored them.
    FA->ProgressBar1->hide();
    FA->Timer1->stop();
    TSalidaSesion& salida = SalidaSesion();
    salida.Log("Transferencia OK");
    // The literal is split because a hex escape swallows every hex digit after it, and 'd' is one.
    const std::string linea = "*ERROR Estado del M\xF3" "dem: ";  // Windows-1252
    salida.Log(linea);
    salida.Panel(3, "17");
    salida.IniciarProgreso(5000);
    salida.Progreso(1024);
    salida.LibretaRas("C:\\pbk\\x.pbk");
    salida.ArrancarTemporizador();
    const auto lines = FA->LogLines();
    // Guards lines.end() - 2 against a log with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Transferencia OK", linea}));
    // The log keeps the raw Windows-1252 bytes, while the box shows the same line as UTF-8.
    EXPECT_EQ(FA->mm1->toPlainText().split('\n').last(), QString::fromUtf8("*ERROR Estado del M\xC3\xB3" "dem: "));
    EXPECT_EQ(FA->StatusBar1->Text(3), "17");
    EXPECT_FALSE(FA->ProgressBar1->isHidden());
    EXPECT_EQ(FA->ProgressBar1->minimum(), 0);
    EXPECT_EQ(FA->ProgressBar1->maximum(), 5000);
    EXPECT_EQ(FA->ProgressBar1->value(), 1024);
    EXPECT_EQ(FA->RasDialer.Phonebook(), "C:\\pbk\\x.pbk");
    EXPECT_TRUE(FA->Timer1->isActive());
    // With no window left, these reports must be dropped. The test passes as long as they return
    // without fault.
    DestruirVentanas();
    SalidaSesion().Log("nadie");
    SalidaSesion().Panel(1, "0");
}

// With the windows' font, every text fits the room its control has, in both link kinds.
TEST_F(ClientTest, EveryTextFitsItsControl) {
    for (const char* link : {"N", "S"}) {
        // Tags every failure with the link kind being tried.
        SCOPED_TRACE(link);
        DestruirVentanas();
        UA::ResetRunState();
        // The link kind is stored before Start so the windows are built for it.
        Store("Connection", "Connection", link);
        Start();
        // The panels get long values so the widths are checked against realistic text. With "S",
        // panel 1 gets "Esperando...." instead.
        FA->StatusBar1->SetText(1, "99999");
        FA->StatusBar1->SetText(3, "99999");
        if (*link == 'S') FA->StatusBar1->SetText(1, "Esperando....");
        FA->show();
        FDatos->show();
        FClave->ShowModeless();
        // The casts give the initializer list a single element type.
        for (QWidget* window : {static_cast<QWidget*>(FA), static_cast<QWidget*>(FDatos), static_cast<QWidget*>(FClave)}) {
            auto cut = CutTexts(window);
            EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        }
    }
}
