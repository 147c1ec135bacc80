// The settings window's list of dial-up entries and the per-user and all-users phone books.
#include <filesystem>

#include "client/window/qtext.h"
#include "client/shared/settings.h"
#include "client/window/ua.h"
#include "client/window/udatos.h"
#include "platform/paths.h"
#include "tests/client/client_fixture.h"

TEST_F(ClientTest, PhoneBookListSelectsTheLastEntryEqualToTheTrimmedName) {
    prefix.write("libreta.pbk",
                 "[Uno]\r\nDialCommand=true\r\n[Dos]\r\nDialCommand=true\r\n[Tres]\r\nDialCommand=true\r\n");
    Store("FTP", "Phonebook", "C:\\REVIDIZ\\libreta.pbk");
    Store("FTP", "RasDialer", "Dos  ");
    Start();
    ASSERT_EQ(FDatos->Conexion->count(), 3);
    EXPECT_EQ(FDatos->Conexion->itemText(0), "Uno");
    EXPECT_EQ(FDatos->Conexion->currentText(), "Dos");
    // The save at start stores the entry shown.
    EXPECT_EQ(Configuracion.EntradaRas, "Dos");

    // A name the phone book lacks stays selected as it is; an empty one selects nothing.
    Configuracion.EntradaRas = "Ninguna ";
    FDatos->LoadPhoneBook();
    EXPECT_EQ(FDatos->Conexion->count(), 4);
    EXPECT_EQ(FDatos->Conexion->currentText(), "Ninguna ");
    Configuracion.EntradaRas = " ";
    FDatos->LoadPhoneBook();
    EXPECT_EQ(FDatos->Conexion->count(), 3);
    EXPECT_EQ(FDatos->Conexion->currentIndex(), -1);
}

// The configured entry survives a phone book that cannot be read: shown, and kept by the save.
TEST_F(ClientTest, AMissingPhoneBookKeepsTheConfiguredEntryAndShowsNoError) {
    Store("FTP", "Phonebook", "C:\\no\\hay.pbk");
    Store("FTP", "RasDialer", "Oficina");
    Start();
    ASSERT_EQ(FDatos->Conexion->count(), 1);
    EXPECT_EQ(FDatos->Conexion->currentText(), "Oficina");
    EXPECT_EQ(Configuracion.EntradaRas, "Oficina");
    EXPECT_EQ(Stored("FTP", "RasDialer"), CodificarValor("Oficina"));
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ClientTest, LocalAndSharedPhoneBooksLiveInTheApplicationDataFolders) {
    Start();
    std::filesystem::create_directories(prefix.root() / "drive_c" / "tmp");
    platform::set_current_dir("C:\\tmp");
    FDatos->NT2->setEnabled(true);
    FDatos->NT2Click();
    EXPECT_EQ(FA->RasDialer.Phonebook(), "C:\\ProgramData\\Microsoft\\Network\\Connections\\pbk\\rasphone.pbk");
    EXPECT_EQ(platform::current_dir(), "C:\\REVIDIZ");
    FDatos->NT1Click();
    const std::string& book = FA->RasDialer.Phonebook();
    EXPECT_EQ(book.rfind("C:\\users\\", 0), 0u) << book;
    EXPECT_NE(book.find("\\AppData\\Roaming\\Microsoft\\Network\\Connections\\pbk\\rasphone.pbk"), std::string::npos);
    FDatos->GrabarConfiguracion();
    EXPECT_EQ(Stored("FTP", "Phonebook"), CodificarValor(book));
}
