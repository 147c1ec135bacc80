// Phone-book entries: listing, the service's entry dialogs, and the service's own answers.
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include "tests/dialup/fixture.h"

#include "platform/text.h"

using namespace dialup_test;
using namespace platform::literals;
using namespace std::chrono_literals;

namespace {

// Answers the next modal dialog: fills the fields by object name, then presses OK or Cancel.
// When OK is refused, `refused` gets the dialog's message and the dialog is cancelled.
void AnswerDialog(std::vector<std::pair<QString, QString>> fields, bool ok, QString* refused = nullptr) {
    QTimer::singleShot(0, [fields, ok, refused] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            AnswerDialog(fields, ok, refused);
            return;
        }
        for (const auto& [name, value] : fields) dialog->findChild<QLineEdit*>(name)->setText(value);
        auto* box = dialog->findChild<QDialogButtonBox*>("buttons");
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        if (dialog->isVisible()) {
            if (refused != nullptr) *refused = dialog->findChild<QLabel*>("message")->text();
            dialog->reject();
        }
    });
}

}  // namespace

// A phone book of more entries than the first buffer holds is listed whole, in its order.
TEST_F(DialupTest, LongPhonebookIsListedWhole) {
    std::vector<std::pair<std::string, std::vector<std::string>>> many;
    for (int i = 0; i < 30; ++i) many.push_back({"Entrada " + std::to_string(i), {"DialCommand=true"}});
    many.push_back({std::string("Conexión"_w), {"DialCommand=true"}});
    WritePhonebook(many);
    TRasDialer d;
    d.WritePhonebook(PhonebookPath());
    ASSERT_EQ(d.GetEntryCount(), 31);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(d.GetEntry(i), "Entrada " + std::to_string(i));
    EXPECT_EQ(d.GetEntry(30), std::string("Conexión"_w));
    EXPECT_THROW(d.GetEntry(31), std::out_of_range);
}

// The entries are read once per phone book.
TEST_F(DialupTest, EntriesAreReadOncePerPhonebook) {
    WritePhonebook({{"A", {}}, {"B", {}}});
    std::filesystem::create_directory(dir_ / "otra");
    std::ofstream(dir_ / "otra" / "rasphone.pbk") << "[C]\r\n";
    TRasDialer d;
    d.WritePhonebook(PhonebookPath());
    EXPECT_EQ(d.GetEntryCount(), 2);
    WritePhonebook({{"A", {}}});
    d.WritePhonebook(PhonebookPath());
    EXPECT_EQ(d.GetEntryCount(), 2);  // same path: nothing read again
    d.WritePhonebook(WinPath(dir_ / "otra" / "rasphone.pbk"));
    EXPECT_EQ(d.GetEntryCount(), 1);
    EXPECT_EQ(d.GetEntry(0), "C");
    d.WritePhonebook(PhonebookPath());
    EXPECT_EQ(d.GetEntryCount(), 1);
    d.RefreshEntries();
    EXPECT_EQ(d.GetEntryCount(), 1);
}

// A phone book that cannot be opened: the exact text that the program's error handler drops.
TEST_F(DialupTest, MissingPhonebookRaises621) {
    TRasDialer d;
    d.WritePhonebook(WinPath(dir_ / "nada" / "rasphone.pbk"));
    try {
        d.GetEntryCount();
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Unexpected error in [RasEnumEntries]: El sistema no puede abrir "
                                                     "el archivo de la libreta de direcciones. (621)"_w));
    }
    EXPECT_FALSE(d.EntriesLoaded());
}

// The entry dialogs of the service: create, refuse a duplicate, edit, cancel; then dial the entry.
TEST_F(DialupTest, CreateAndEditEntries) {
    // The phone book holds passwords: owner-only whatever the umask lets new files have.
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask_022;
    const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    TRasDialer d;
    // The per-user phone book folder does not exist yet: creating the first entry makes it.
    d.WritePhonebook("C:\\users\\ana\\AppData\\Roaming\\Microsoft\\Network\\Connections\\pbk\\rasphone.pbk");
    const std::string up = Script("up.sh", "echo connected\nexec sleep 30");
    AnswerDialog({{"name", QString::fromUtf8("Conexión")}, {"dialCommand", QString::fromStdString(up)},
                  {"userName", "ana"}, {"password", "clave"}},
                 true);
    d.CreateEntry();
    const auto pbk = dir_ / "prefix/drive_c/users/ana/AppData/Roaming/Microsoft/Network/Connections/pbk/rasphone.pbk";
    ASSERT_TRUE(std::filesystem::exists(pbk)) << pbk;
    EXPECT_EQ(std::filesystem::status(pbk).permissions() & std::filesystem::perms::all, owner_only);
    const std::string text = ReadFile(pbk);
    EXPECT_NE(text.find(std::string("[Conexión]\r\n"_w)), std::string::npos);
    EXPECT_NE(text.find("DialCommand=" + up + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("User=ana\r\n"), std::string::npos);
    d.RefreshEntries();
    ASSERT_EQ(d.GetEntryCount(), 1);
    EXPECT_EQ(d.GetEntry(0), std::string("Conexión"_w));

    QString refused;
    AnswerDialog({{"name", QString::fromUtf8("CONEXIÓN")}, {"dialCommand", "true"}}, true, &refused);
    d.CreateEntry();
    EXPECT_FALSE(refused.isEmpty());
    d.RefreshEntries();
    EXPECT_EQ(d.GetEntryCount(), 1);

    AnswerDialog({{"deviceName", "ttyS1"}}, true);
    d.EditEntry(std::string("Conexión"_w));
    EXPECT_NE(ReadFile(pbk).find("DeviceName=ttyS1\r\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(pbk).permissions() & std::filesystem::perms::all, owner_only);
    AnswerDialog({{"deviceName", "ttyS2"}}, false);
    d.EditEntry(std::string("Conexión"_w));
    EXPECT_EQ(ReadFile(pbk).find("ttyS2"), std::string::npos);

    try {
        d.EditEntry("Ninguna");
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("El sistema no encuentra la entrada de la libreta de direcciones para esta conexión."_w));
    }

    d.WriteEntryName(std::string("Conexión"_w));
    d.HangUpWaitLimit = 5000ms;
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetDeviceName(), "ttyS1");
    d.HangUp();

    // The interface of the link, set in the dialog, decides the next dial.
    AnswerDialog({{"interface", "lo"}}, true);
    d.EditEntry(std::string("Conexión"_w));
    EXPECT_NE(ReadFile(pbk).find("Interface=lo\r\n"), std::string::npos);
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetDeviceName(), "lo");
    d.HangUp();
}

// The service's own answers on buffers and record sizes.
TEST_F(DialupTest, ServiceBuffersAndSizes) {
    WritePhonebook({{"A", {}}, {"B", {}}, {"C", {}}});
    const auto& api = dialup::Api();
    const std::string pbk = PhonebookPath();
    rasapi::RASENTRYNAMEA one[1] = {};
    one[0].dwSize = sizeof(rasapi::RASENTRYNAMEA);
    rasapi::DWORD size = sizeof one, count = 0;
    EXPECT_EQ(api.RasEnumEntriesA(nullptr, pbk.c_str(), one, &size, &count), rasapi::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3 * sizeof(rasapi::RASENTRYNAMEA));
    one[0].dwSize = 260;
    size = sizeof one;
    EXPECT_EQ(api.RasEnumEntriesA(nullptr, pbk.c_str(), one, &size, &count), rasapi::ERROR_INVALID_SIZE);

    char text[8];
    EXPECT_EQ(api.RasGetErrorStringA(621, text, sizeof text), rasapi::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(api.RasGetErrorStringA(5, text, sizeof text), rasapi::ERROR_INVALID_PARAMETER);

    rasapi::RASCONNSTATUSA status{};
    status.dwSize = 156;
    EXPECT_EQ(api.RasGetConnectStatusA(1, &status), rasapi::ERROR_INVALID_SIZE);
    rasapi::RASDIALPARAMSA params{};
    params.dwSize = sizeof params;
    std::strcpy(params.szEntryName, "B");
    rasapi::HRASCONN h = 0;
    EXPECT_EQ(api.RasDialA(nullptr, pbk.c_str(), &params, 0, nullptr, &h), rasapi::ERROR_CANNOT_START_COMMAND);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(api.RasDialA(nullptr, pbk.c_str(), &params, rasapi::RAS_NOTIFIER_WINDOW, nullptr, &h),
              rasapi::ERROR_INVALID_PARAMETER);
}
