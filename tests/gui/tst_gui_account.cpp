// The archive-service account window under the offscreen platform, against the local archive test
// server through the real archive client: the input checks before any request, "Configura" with a
// right and a wrong password (and the device window when no device is set), "Registrati" with each
// refusal of the service, the suggestion after 93, a registration waiting for its confirmation and
// one confirmed at once (the program ends), the show-password toggle, and the shell opening it.

#include "ArchiveTestServer.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/uStartup.h"
#include "app/ui/GuiShellServices.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/IniFile.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/AccountChecks.h"
#include "remote/ArchiveService.h"
#include "remote/ui/FormRegistrazione.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ArchiveStats;
using telvar::test::ArchiveTestServer;
using telvar::test::ScriptedPrompts;

namespace {

// Looks the widget up by object name among all descendants of the window. A missing name stops the
// whole run through qFatal, so a renamed control fails at once instead of as a null dereference
// further on.
template <class W> W* Child(QWidget* window, const char* name)
{
    W* widget = window->findChild<W*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// The device window as a counter; the archive client is the real one.
class DeviceWindowCounter final : public NeutralConfigurationWindows {
public:
    // Counts each opening and returns the answer the current test set. init resets both fields, so
    // counts and answers never carry over from one test to the next.
    WindowOutcome OpenDeviceConfiguration() override
    {
        ++deviceWindowOpened;
        return deviceAnswer;
    }
    int deviceWindowOpened = 0;
    // Confirmed by default; only the cancelled row of configuraWithoutADevice changes it.
    WindowOutcome deviceAnswer = WindowOutcome::Confirmed;
};

// The registration tests expect no weak-password prompt before the service is asked, so this value
// has to keep passing the password check: upper and lower case, a digit and a symbol, 8
// characters.
const QString kNewPassword = QStringLiteral("Nuov0!pw");

} // namespace

// The server lives for the whole run and is reset before each test. The state guard and the
// archive client are rebuilt in init and dropped in cleanup. m_endCodes collects the codes passed
// to the end-process handler, so a test can check that the program would have ended and still go
// on.
class TstGuiAccount : public QObject {
    Q_OBJECT

    std::optional<ArchiveTestServer> m_archive;
    std::optional<telvar::test::ProcessStateGuard> m_state;
    std::optional<ArchiveService> m_archiveClient;
    DeviceWindowCounter m_windows;
    ScriptedPrompts m_prompts;
    QList<int> m_endCodes;
    int m_newUser = 0;

    // Only the CA bundle and the check text come from the test server; every other connection
    // field keeps its default.
    TTelvarConnection connection() const
    {
        TTelvarConnection c;
        c.caBundle = m_archive->caFile();
        c.registrationCheckText = m_archive->checkText();
        return c;
    }

    // processEvents lets the events from the showing be handled before the caller inspects or
    // types into the widgets.
    std::unique_ptr<TFrmRegistraz> open()
    {
        auto window = std::make_unique<TFrmRegistraz>();
        window->show();
        QCoreApplication::processEvents();
        return window;
    }

    // The field is cleared first, so each call replaces the text rather than appending to it.
    static void type(QWidget* window, const char* edit, const QString& text)
    {
        auto* field = Child<QLineEdit>(window, edit);
        field->clear();
        // Stays true only while every character is below 0x80. "mariorossi" goes through
        // keyClicks; a text with "è" goes through insert.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        // QTest types ASCII keys only; anything else arrives as an input method would put it.
        if (ascii)
            QTest::keyClicks(field, text);
        else
            field->insert(text);
    }

    // The mail defaults to empty, so Configura tests also blank a mail left over from an earlier
    // fill.
    static void fill(QWidget* window, const QString& user, const QString& password, const QString& mail = {})
    {
        type(window, "EdUtente", user);
        type(window, "EdPassword", password);
        type(window, "EdMail", mail);
    }

    static void click(QWidget* window, const char* button)
    {
        QTest::mouseClick(Child<QPushButton>(window, button), Qt::LeftButton);
    }

    // Pre-increments the counter and pads it to three digits, so the first call gives "nuovo_001",
    // 9 characters, inside the 8 to 12 allowed for registration. init never resets the counter, so
    // each test in the run gets a user code the server has not seen.
    QString freshUser() { return QStringLiteral("nuovo_%1").arg(++m_newUser, 3, 10, QLatin1Char('0')); }

    // The stats must be valid before their violation list means anything; on failure the message
    // lists what the server recorded.
    void expectNoViolation()
    {
        const ArchiveStats stats = m_archive->stats();
        QVERIFY(stats.valid);
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
    }

    // The "<missing>" default tells an absent key from an empty one.
    // registrationWaitingForConfirmation needs that, because it expects TockenId present and
    // empty.
    static QString savedKey(const char* key)
    {
        return IniFile(ConfigurationFilePath())
            .readString(QStringLiteral("Application"), QLatin1String(key), QStringLiteral("<missing>"));
    }

private slots:
    // The data folder is made before the server starts. The end-process handler records the code
    // instead of ending the test process, so tests that reach an Abort or a confirmed registration
    // can keep checking afterwards.
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        m_archive.emplace();
        QVERIFY2(m_archive->ok(), qPrintable(m_archive->error()));
        SetEndProcessHandler([this](int code) { m_endCodes << code; });
    }

    void init()
    {
        // emplace destroys the previous guard before building the new one, so each test starts
        // under its own guard.
        m_state.emplace();
        QVERIFY(m_archive->reset());
        // A new client for each test, built after the server reset, so no client state survives
        // from the previous test.
        m_archiveClient.emplace(connection());
        m_windows.deviceWindowOpened = 0;
        m_windows.deviceAnswer = WindowOutcome::Confirmed;
        // Tests that change the services, such as shellOpensTheWindowOnce, rely on this line to
        // get the test's own client and device counter back.
        SetServices({.archive = &*m_archiveClient, .windows = &m_windows});
        m_prompts = ScriptedPrompts{};
        SetPrompts(&m_prompts);
        m_endCodes.clear();
        // Each test starts with no configuration file. configuraWrongPassword checks that the file
        // is still absent afterwards.
        QFile::remove(ConfigurationFilePath());
        ForgetTokenStoreState();
        GV = TRec_GV{};
        // GV is first reset to defaults, then given the first-run values. After that the server
        // URL is set, and a smart card, so by default Configura finds a device and the device
        // window stays closed.
        SetFirstRunValues(GV);
        GV.NomeServerTelvar = m_archive->baseUrl();
        GV.TipoSSCD = TipoSSCDCode::SmartCard;
    }

    void cleanup()
    {
        // The guard is released before the client.
        m_state.reset();
        m_archiveClient.reset();
    }

    // Clears the handler so nothing recorded after the run points into the destroyed test object.
    void cleanupTestCase() { SetEndProcessHandler({}); }

    void controlsAndTexts()
    {
        auto window = open();
        QCOMPARE(window->windowTitle(), QStringLiteral("Configurazione Servizio"));
        QCOMPARE(Child<QLabel>(window.get(), "LbRegistrati")->text(), AccountExplanationText());
        QCOMPARE(Child<QPushButton>(window.get(), "BtConfigura")->text(), QStringLiteral("Configura"));
        QCOMPARE(Child<QPushButton>(window.get(), "BtRegistrati")->text(), QStringLiteral("Registrati"));
        QCOMPARE(Child<QPushButton>(window.get(), "BtAnnulla")->text(), QStringLiteral("Annulla Operazione"));
        auto* password = Child<QLineEdit>(window.get(), "EdPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->maxLength(), 64);

        // Blanks, dots and at-signs cannot be typed into the user code, nor pasted; 15 at most.
        type(window.get(), "EdUtente", QStringLiteral("ma rio.ro@ssi"));
        // Blanks, the dot and the at-sign are dropped from "ma rio.ro@ssi", leaving the 10 letters
        // "mariorossi".
        QCOMPARE(Child<QLineEdit>(window.get(), "EdUtente")->text(), QStringLiteral("mariorossi"));
        Child<QLineEdit>(window.get(), "EdUtente")->insert(QStringLiteral(" x.y@z_0123456789"));
        // Filtered, the insert gives "xyz_0123456789"; the underscore is kept. Added to the 10
        // letters, the text is cut at 15 characters, which leaves "mariorossi" + "xyz_0".
        QCOMPARE(Child<QLineEdit>(window.get(), "EdUtente")->text(), QStringLiteral("mariorossixyz_0"));

        // "Annulla Operazione" closes it without changing anything.
        type(window.get(), "EdPassword", QStringLiteral("Abcdef1!"));
        click(window.get(), "BtAnnulla");
        // Cancelling hides the window with Rejected, completes no registration, sets no user and
        // sends the server no request at all.
        QVERIFY(!window->isVisible());
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QVERIFY(!TFrmRegistraz::RegistrazioneCompletata());
        QCOMPARE(GV.UserId, QString());
        QCOMPARE(m_archive->stats().total(), 0);

        // A new showing starts empty.
        window->show();
        QCoreApplication::processEvents();
        QCOMPARE(Child<QLineEdit>(window.get(), "EdUtente")->text(), QString());
        QCOMPARE(password->text(), QString());
    }

    void showPasswordToggle()
    {
        auto window = open();
        auto* password = Child<QLineEdit>(window.get(), "EdPassword");
        auto* visible = Child<QLabel>(window.get(), "Img_Visible");
        auto* hide = Child<QLabel>(window.get(), "Img_Hide");
        // Masked at first: the "visible" image shows and the "hide" image does not.
        QVERIFY(visible->isVisible() && !hide->isVisible());
        // A click on the image is a click on the button.
        QTest::mouseClick(visible, Qt::LeftButton, {}, visible->rect().center());
        // The click lands on the label's centre, yet the echo mode changes and the images swap, so
        // the label passes clicks to Bt_ShowPassword.
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(!visible->isVisible() && hide->isVisible());
        QTest::mouseClick(Child<QToolButton>(window.get(), "Bt_ShowPassword"), Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(visible->isVisible() && !hide->isVisible());
        // Shown in clear when the window closes: masked again at the next showing.
        QTest::mouseClick(Child<QToolButton>(window.get(), "Bt_ShowPassword"), Qt::LeftButton);
        // Hiding and showing again, with the password in clear beforehand, checks that the showing
        // resets both the echo mode and the images.
        window->hide();
        window->show();
        QCoreApplication::processEvents();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(visible->isVisible() && !hide->isVisible());
    }

    // Each refusal of the checks stops the button before the service is asked.
    void inputRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("mail");
        QTest::addColumn<QString>("message");
        const QString strong = QStringLiteral("Abcdef1!");
        // Configura allows up to 15 characters in the user code, Registrati up to 12. So
        // "abcdefghijklm", 13 characters, is refused only by the Registrati row.
        QTest::newRow("Configura, no user") << "BtConfigura"
                                            << "" << strong << ""
                                            << "Non è stato indicato un codice utente.";
        QTest::newRow("Configura, 4 characters") << "BtConfigura"
                                                 << "abcd" << strong << ""
                                                 << "Il codice utente deve essere minimo 8 caratteri e massimo 15";
        QTest::newRow("Registrati, 13 characters") << "BtRegistrati"
                                                   << "abcdefghijklm" << strong << "a@b.it"
                                                   << "Il codice utente deve essere minimo 8 caratteri e massimo 12";
        QTest::newRow("Configura, no password") << "BtConfigura"
                                                << "utente01"
                                                << ""
                                                << ""
                                                << "Non è stata indicata una Password.";
        QTest::newRow("Registrati, no mail") << "BtRegistrati"
                                             << "utente01" << strong << ""
                                             << "Non è stata indicata una mail.";
        QTest::newRow("Registrati, no dot after the at-sign") << "BtRegistrati"
                                                              << "utente01" << strong << "mario@localhost"
                                                              << "L'indirizzo email è formalmente errato.";
        QTest::newRow("Registrati, mail ending in a hyphen") << "BtRegistrati"
                                                             << "utente01" << strong << "mario@example.it-"
                                                             << "L'indirizzo email è formalmente errato.";
    }
    // Each row expects exactly one prompt: a warning with only OK. The window stays open and the
    // server gets no request.
    void inputRefusedBeforeAnyRequest()
    {
        QFETCH(QString, button);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, mail);
        QFETCH(QString, message);
        auto window = open();
        fill(window.get(), user, password, mail);
        click(window.get(), qPrintable(button));
        QCOMPARE(m_prompts.messages(), QStringList{message});
        QCOMPARE(m_prompts.shown.at(0).kind, TMsgDlgType::Warning);
        QCOMPARE(m_prompts.shown.at(0).buttons, Buttons(TMsgDlgBtn::OK));
        QVERIFY(window->isVisible());
        QCOMPARE(m_archive->stats().total(), 0);
    }

    // A weak password: Retry empties it, Abort ends the program, Ignore goes on to the service.
    void weakPasswordAnswers()
    {
        // Eleven lowercase letters: long enough, but with no upper case, digit or symbol, so the
        // password check prompts with Abort, Retry and Ignore.
        const QString weak = QStringLiteral("abcdefghijk");
        auto window = open();
        fill(window.get(), QStringLiteral("utente01"), weak);
        m_prompts.answers = {mrRetry};
        click(window.get(), "BtConfigura");
        QCOMPARE(m_prompts.shown.size(), 1);
        QCOMPARE(m_prompts.shown.at(0).buttons, TMsgDlgBtn::Abort | TMsgDlgBtn::Retry | TMsgDlgBtn::Ignore);
        QVERIFY(m_prompts.shown.at(0).text.startsWith(QStringLiteral("La Password deve essere almeno di 8")));
        QCOMPARE(Child<QLineEdit>(window.get(), "EdPassword")->text(), QString());
        QVERIFY(m_endCodes.isEmpty());

        // The field was emptied by Retry, so the weak password is typed again before Abort is
        // tried on the other button.
        type(window.get(), "EdPassword", weak);
        m_prompts.answers = {mrAbort};
        click(window.get(), "BtRegistrati");
        // Abort calls the end-process handler with 0. The handler only records it, so the window
        // and the test go on.
        QCOMPARE(m_endCodes, QList<int>{0});
        QCOMPARE(m_archive->stats().total(), 0);

        // Ignore: the demo user with a weak (wrong) password reaches the service, which refuses it.
        m_endCodes.clear();
        // The prompts are replaced so the shown list and the answers start empty for the Ignore
        // case.
        m_prompts = ScriptedPrompts{};
        m_prompts.answers = {mrIgnore};
        fill(window.get(), m_archive->user().user, weak);
        click(window.get(), "BtConfigura");
        QCOMPARE(m_prompts.messages().last(), ConfiguraRefusedText());
        // One token request shows that Ignore let the weak password through to the service, which
        // refused it.
        QCOMPARE(m_archive->stats().count(QStringLiteral("token")), 1);
        QVERIFY(m_endCodes.isEmpty());
    }

    void configuraRightPassword()
    {
        const auto demo = m_archive->user();
        auto window = open();
        // Blanks around the password go; the user code is taken as typed.
        fill(window.get(), demo.user, QStringLiteral("  ") + demo.password + QStringLiteral(" "));
        m_prompts.answers = {mrIgnore}; // should the demo password not pass the pattern
        click(window.get(), "BtConfigura");
        // On failure, the text of every prompt shown, joined by '|', tells why the window stayed
        // open.
        QVERIFY2(!window->isVisible(), qPrintable(m_prompts.messages().join(QLatin1Char('|'))));
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY(TFrmRegistraz::RegistrazioneCompletata());
        QCOMPARE(GV.UserId, demo.user);
        QVERIFY(!GV.TokenId.isEmpty());
        // Exactly one token issued by the server for the one Configura.
        QCOMPARE(m_archive->stats().tokensIssued, 1);
        // Saved at once; no keyring here, so the token is in the owner-only file.
        QCOMPARE(savedKey("UserId"), demo.user);
        QCOMPARE(savedKey("TockenId"), GV.TokenId);
        // The raw file bytes must not contain the password in any key.
        QVERIFY(!telvar::test::ReadAll(ConfigurationFilePath()).contains(demo.password.toUtf8()));
        // A device is configured: no device window.
        QCOMPARE(m_windows.deviceWindowOpened, 0);
        expectNoViolation();
    }

    // The file refuses the account: the user is told, the account serves this run and the window
    // closes as done.
    void configuraWithARefusedSaveIsTold()
    {
        const auto demo = m_archive->user();
        // A folder where the file should be: the save is refused, whoever runs the test.
        QVERIFY(QDir().mkpath(ConfigurationFilePath()));
        // The guard removes the folder even when a check above returns early.
        auto removeFolder = qScopeGuard([] { QDir(ConfigurationFilePath()).removeRecursively(); });
        auto window = open();
        fill(window.get(), demo.user, demo.password);
        m_prompts.answers = {mrIgnore}; // should the demo password not pass the pattern
        click(window.get(), "BtConfigura");
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QCOMPARE(GV.UserId, demo.user);
        QVERIFY(!GV.TokenId.isEmpty());
        // The expected refusal names the path. It sits between the error line and the notice that
        // the account lasts until the program closes.
        const QString refusal = QStringLiteral("Unable to write to %1").arg(ConfigurationFilePath());
        QVERIFY2(!m_prompts.shown.isEmpty(), "the refusal is told");
        QCOMPARE(m_prompts.messages().last(),
                 QStringLiteral("Errore la configurazione dell'utenza Telvar non è stata salvata.\r\n") + refusal +
                     QStringLiteral("\r\nL'utenza sarà usata fino alla chiusura del programma."));
        QCOMPARE(m_prompts.shown.last().kind, TMsgDlgType::Error);
        // With every check passed, the guard is dismissed and the folder is removed here, where
        // its removal can be verified.
        removeFolder.dismiss();
        QVERIFY(QDir(ConfigurationFilePath()).removeRecursively());
        // What cleanup compares: the file the next save writes.
        QVERIFY(SaveConfiguration(GV));
    }

    void configuraWrongPassword()
    {
        // An account set earlier must survive a refused Configura, both in GV and by writing no
        // file.
        GV.UserId = QStringLiteral("precedente");
        GV.TokenId = QStringLiteral("token-precedente");
        auto window = open();
        fill(window.get(), m_archive->user().user, QStringLiteral("Sbagli4!"));
        click(window.get(), "BtConfigura");
        QCOMPARE(m_prompts.messages(),
                 QStringList{QStringLiteral("La Password o l'Utente inseriti non sono validi, riprovare.")});
        QVERIFY(window->isVisible());
        QVERIFY(!TFrmRegistraz::RegistrazioneCompletata());
        QCOMPARE(GV.UserId, QStringLiteral("precedente"));
        QCOMPARE(GV.TokenId, QStringLiteral("token-precedente"));
        // The single token request is the one the service refused.
        QCOMPARE(m_archive->stats().count(QStringLiteral("token")), 1);
        QVERIFY(!QFile::exists(ConfigurationFilePath()));
    }

    // No device configured: the device window opens after the account is connected.
    void configuraWithoutADevice_data()
    {
        QTest::addColumn<bool>("deviceSaved");
        QTest::newRow("device window saved") << true;
        QTest::newRow("device window cancelled") << false;
    }
    void configuraWithoutADevice()
    {
        QFETCH(bool, deviceSaved);
        // No device type: after the account connects, Configura opens the device window.
        GV.TipoSSCD = TipoSSCDCode::Nessuno;
        m_windows.deviceAnswer = deviceSaved ? WindowOutcome::Confirmed : WindowOutcome::Cancelled;
        const auto demo = m_archive->user();
        auto window = open();
        fill(window.get(), demo.user, demo.password);
        // The key is the message the account checks give for the demo user with the password "x".
        // So the scripted Ignore answers only that prompt, should the demo password raise it.
        m_prompts.answersFor.insert(CheckAccountInput(demo.user, QStringLiteral("x"), 15).message, mrIgnore);
        click(window.get(), "BtConfigura");
        QCOMPARE(m_windows.deviceWindowOpened, 1);
        // A saved device window adds no prompt; a cancelled one adds DeviceNotConfiguredText. In
        // both cases the account is completed and the window closes with Accepted.
        const QStringList expected = deviceSaved ? QStringList{} : QStringList{DeviceNotConfiguredText()};
        QCOMPARE(m_prompts.messages(), expected);
        QVERIFY(TFrmRegistraz::RegistrazioneCompletata());
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QCOMPARE(GV.UserId, demo.user);
    }

    void registrationRefused_data()
    {
        QTest::addColumn<int>("code");
        for (int code : {92, 93, 94, 95, 96, 97})
            QTest::newRow(qPrintable(QString::number(code))) << code;
    }
    void registrationRefused()
    {
        QFETCH(int, code);
        // Arms the test server with a failure on the register request that carries this code.
        QVERIFY(m_archive->setFailure(QStringLiteral("error"), QStringLiteral("register"), 1, {{"code", code}}));
        auto window = open();
        // "mariorossi1" has 11 characters, inside the 12 allowed for registration, so only the
        // service can refuse it.
        fill(window.get(), QStringLiteral("mariorossi1"), kNewPassword, QStringLiteral("mario@esempio.it"));
        click(window.get(), "BtRegistrati");
        QCOMPARE(m_prompts.messages(), QStringList{RegistrationErrorText(code)});
        QVERIFY(window->isVisible());
        QCOMPARE(GV.UserId, QString());
        const QString shown = Child<QLineEdit>(window.get(), "EdUtente")->text();
        // Only code 93 replaces the user code. The first 8 characters, "marioros", plus four
        // digits make 12; every other code leaves the typed code as it was.
        if (code == 93)
            QVERIFY2(QRegularExpression(QStringLiteral("^marioros\\d{4}$")).match(shown).hasMatch(), qPrintable(shown));
        else
            QCOMPARE(shown, QStringLiteral("mariorossi1"));
        // A refused registration makes no token request.
        QCOMPARE(m_archive->stats().count(QStringLiteral("token")), 0);
        expectNoViolation();
    }

    // The service's own 93 for an account that exists, with the suggestion in the user code.
    void existingAccountGetsASuggestion()
    {
        const auto demo = m_archive->user();
        auto window = open();
        fill(window.get(), demo.user, kNewPassword, QStringLiteral("altro@esempio.it"));
        click(window.get(), "BtRegistrati");
        QCOMPARE(m_prompts.messages(), QStringList{QStringLiteral("Errore 93: Utente o mail già presente, riprovare")});
        const QString suggested = Child<QLineEdit>(window.get(), "EdUtente")->text();
        // The suggestion keeps the first 8 characters of the existing user and adds four digits,
        // 12 characters in all, the registration maximum.
        QCOMPARE(suggested.size(), 12);
        QVERIFY(suggested.startsWith(demo.user.left(8)));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}$")).match(suggested.mid(8)).hasMatch(),
                 qPrintable(suggested));
    }

    // Registered, but the account waits for its e-mail confirmation: no token, the window closes
    // with Abort and the program goes on.
    void registrationWaitingForConfirmation()
    {
        // An account configured before: its token does not stay with the new user code.
        GV.UserId = QStringLiteral("precedente");
        // The old token must not stay attached to the new user code; both GV and the saved
        // TockenId end up empty.
        GV.TokenId = QStringLiteral("token-precedente");
        const QString user = freshUser();
        auto window = open();
        fill(window.get(), user, kNewPassword, user + QStringLiteral("@esempio.it"));
        click(window.get(), "BtRegistrati");
        QCOMPARE(m_prompts.messages(), QStringList{RegistrationDoneText()});
        QCOMPARE(m_prompts.shown.at(0).kind, TMsgDlgType::Information);
        QVERIFY(!window->isVisible());
        // The window closes with mrAbort rather than Accepted, and the registration is not
        // complete.
        QCOMPARE(window->result(), int(mrAbort));
        QVERIFY(!TFrmRegistraz::RegistrazioneCompletata());
        QCOMPARE(GV.UserId, user);
        QCOMPARE(GV.TokenId, QString());
        QCOMPARE(savedKey("UserId"), user);
        QCOMPARE(savedKey("TockenId"), QString());
        QVERIFY(m_endCodes.isEmpty());
        // One register request and one token request, but no token issued, because the account is
        // not confirmed yet.
        const ArchiveStats stats = m_archive->stats();
        QCOMPARE(stats.count(QStringLiteral("register")), 1);
        QCOMPARE(stats.count(QStringLiteral("token")), 1);
        QCOMPARE(stats.tokensIssued, 0);
        expectNoViolation();
    }

    // Confirmed while the information is on screen: the token comes, the account is complete and the
    // program ends.
    void confirmedRegistrationEndsTheProgram()
    {
        const QString user = freshUser();
        // Runs when a prompt is shown. When the registration-done information appears, the user is
        // confirmed on the server, so the token request that follows succeeds.
        m_prompts.onMessage = [this, user](const ScriptedPrompts::Shown& box) {
            if (box.text == RegistrationDoneText())
                QVERIFY(m_archive->confirm(user));
        };
        auto window = open();
        fill(window.get(), user, kNewPassword, user + QStringLiteral("@esempio.it"));
        click(window.get(), "BtRegistrati");
        QCOMPARE(m_prompts.messages(), QStringList{RegistrationDoneText()});
        // Code 0 through the end-process handler: a confirmed registration ends the program.
        QCOMPARE(m_endCodes, QList<int>{0});
        QVERIFY(TFrmRegistraz::RegistrazioneCompletata());
        QCOMPARE(GV.UserId, user);
        QVERIFY(!GV.TokenId.isEmpty());
        QCOMPARE(savedKey("TockenId"), GV.TokenId);
        QCOMPARE(m_archive->stats().tokensIssued, 1);
        expectNoViolation();
    }

    // The program's shell opens one window, reused, and reports whether the account was completed.
    void shellOpensTheWindowOnce()
    {
        // The deployment gets the test server's CA file and check text before the shell services
        // are created and installed in place of the test's own client.
        DeploymentSettings deployment = Deployment();
        deployment.extraCaBundle = m_archive->caFile();
        deployment.registrationCheckText = m_archive->checkText();
        SetDeployment(deployment);
        GuiShellServices shell;
        SetServices(shell.All());
        const auto demo = m_archive->user();
        // Ignore answers ready for any password prompt raised while the shell's window is used.
        m_prompts.answers = {mrIgnore, mrIgnore};

        // OpenAccountWindow blocks until its modal window closes. The zero timer queues the
        // action, which runs once that window is the active modal widget.
        auto drive = [](const std::function<void(QWidget*)>& act) {
            QTimer::singleShot(0, [act] {
                QWidget* window = QApplication::activeModalWidget();
                QVERIFY(window && window->objectName() == QStringLiteral("FrmRegistraz"));
                act(window);
            });
        };
        drive([](QWidget* window) { click(window, "BtAnnulla"); });
        // Cancelling through BtAnnulla reports Cancelled to the shell.
        QCOMPARE(shell.windows.OpenAccountWindow(), WindowOutcome::Cancelled);

        drive([demo](QWidget* window) {
            fill(window, demo.user, demo.password);
            click(window, "BtConfigura");
        });
        // The second opening, completed with the right password, reports Confirmed and sets the
        // user and the token.
        QCOMPARE(shell.windows.OpenAccountWindow(), WindowOutcome::Confirmed);
        QCOMPARE(GV.UserId, demo.user);
        QVERIFY(!GV.TokenId.isEmpty());

        // Only one top-level FrmRegistraz after two openings, so the shell reused the window.
        int windows = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows += widget->objectName() == QStringLiteral("FrmRegistraz");
        QCOMPARE(windows, 1);
        // shell is destroyed when this test returns, so the services are pointed back at the
        // test's own client and counter first.
        SetServices({.archive = &*m_archiveClient, .windows = &m_windows});
    }
};

QTEST_MAIN(TstGuiAccount)
#include "tst_gui_account.moc"
