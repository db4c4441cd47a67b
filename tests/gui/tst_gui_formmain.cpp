/*
 * Drives the main signing window, TForm1, through its menus, buttons and start-up path without
 * real dialogs, devices, network or process exit. ScriptedPrompts records every message box and
 * supplies queued answers. ShellDouble stands in for card detection, the archive client and the
 * configuration windows, and counts how often each is used. File-list hooks replace the file list
 * with a plain counter. A local TCP server serves as the internet check host, and an end-process
 * handler records exit codes instead of quitting. initTestCase installs these once, init resets
 * all per-test state before every slot, and cleanup drops the process-state guard.
 */
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/uShellServices.h"
#include "app/uStartup.h"
#include "app/uTipoFirma.h"
#include "app/ui/FormMain.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

#include <optional>

#include <vector>

using namespace telvar;
using telvar::test::ScriptedPrompts;

class TstGuiFormMain : public QObject {
    Q_OBJECT
private:
    // Replaced in every init, so each test sees only the dialogs it caused itself and only the
    // answers it queued.
    ScriptedPrompts* m_prompts = nullptr;
    // Exit codes the program asked for, in order; an empty list means the program would have kept
    // running.
    QList<int> m_endCodes;
    // Listens on a free localhost port; Online(true) points the internet check at it so the check
    // can connect.
    QTcpServer m_internet;
    // Stands in for the number of files in the list; the form reads it through the fileCount hook
    // and the removeAllFiles hook sets it to zero.
    int m_files = 0;
    int m_removeAllCalls = 0;
    int m_appearanceOpened = 0;
    int m_deviceOpened = 0;
    // Decides whether the device configuration double reports Confirmed or Cancelled.
    bool m_deviceAnswer = false;
    // Returned by the card detection double each time the form asks whether a card is present.
    SmartCardPresence m_card;
    // Queue of archive replies consumed front first by GetRegisterUser; an empty queue yields the
    // default answer set up in initTestCase.
    QList<TokenAnswer> m_tokenAnswers;
    // Engaged from init to cleanup, so its lifetime covers exactly one test slot.
    std::optional<test::ProcessStateGuard> m_state;

    // The card detection, archive client and configuration windows around the window, answered by
    // the test; what is not set stays neutral. The window opens no documents.
    struct ShellDouble final : NeutralCardDetection, NeutralArchiveClient, NeutralConfigurationWindows {
        // Hands the same object to the service table in all three roles, so every call the form
        // makes lands on one of the std::function members below.
        ShellServices Installed() { return {.cards = this, .archive = this, .windows = this}; }
        std::function<void()> openPadesAppearance;
        std::function<WindowOutcome()> openDeviceConfiguration;
        std::function<SmartCardPresence()> smartCardPresence;
        std::function<TokenAnswer()> getRegisterUser;
        std::function<bool(const QString&)> downloadSoftwareList;

        // The appearance window always reports Confirmed; tests count the calls through the
        // callback rather than choosing an outcome.
        WindowOutcome OpenPadesAppearance() override
        {
            openPadesAppearance();
            return WindowOutcome::Confirmed;
        }
        // Calling an unset std::function throws bad_function_call, so initTestCase assigns these
        // callbacks before any form exists.
        WindowOutcome OpenDeviceConfiguration() override { return openDeviceConfiguration(); }
        SmartCardPresence SmartCardPresenceNow() override { return smartCardPresence(); }
        // Counts archive logins so a test can prove that no login was attempted, as the offline
        // start-up test does.
        int registerCalls = 0;
        TokenAnswer GetRegisterUser(const QString&, const QString&, const QString&, const QString&) override
        {
            ++registerCalls;
            return getRegisterUser();
        }
        // Only this callback is optional: when it is unset, the neutral archive client's behaviour
        // applies, which is why a test can clear it when it finishes.
        bool DownloadSoftwareList(const QString& file) override
        {
            return downloadSoftwareList ? downloadSoftwareList(file) : NeutralArchiveClient::DownloadSoftwareList(file);
        }
    } m_shell;

    // Points the internet check at localhost. Online uses the listening server's port; offline
    // uses a port freed during setup that no socket is listening on.
    void Online(bool online)
    {
        DeploymentSettings d = Deployment();
        d.internetCheckHost = QStringLiteral("127.0.0.1");
        d.internetCheckPort = online ? m_internet.serverPort() : m_closedPort;
        SetDeployment(d);
    }
    // Found by listening on an ephemeral port and closing it straight away, so a later connection
    // attempt to it should be refused.
    quint16 m_closedPort = 0;

    // Builds a form whose file list is the m_files counter. The lambdas capture this, so changing
    // m_files between calls changes what the form sees on its next refresh.
    std::unique_ptr<TForm1> NewForm()
    {
        auto form = std::make_unique<TForm1>();
        FileListHooks hooks;
        hooks.fileCount = [this] { return m_files; };
        hooks.removeAllFiles = [this] {
            ++m_removeAllCalls;
            m_files = 0;
        };
        form->SetFileListHooks(hooks);
        return form;
    }

    // True only when the file opens and every byte is written; a short write counts as failure.
    static bool WriteConfiguration(const QByteArray& text)
    {
        QFile f(ConfigurationFilePath());
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }

    // Looks up an action by object name and returns null when none exists; callers dereference the
    // result directly, so each name used must exist on the form.
    static QAction* Action(TForm1& f, const char* name) { return f.findChild<QAction*>(QString::fromLatin1(name)); }

private slots:
    // Runs once before all slots. It creates the data folders, starts the internet server, picks
    // the closed port and installs the service doubles, which read the member state reset in init.
    void initTestCase()
    {
        QVERIFY(EnsureDataFolders() == IniDirResult::Ok);
        QVERIFY(m_internet.listen(QHostAddress::LocalHost, 0));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_closedPort = probe.serverPort();
        probe.close();
        // Exit requests are recorded rather than carried out, so tests that reach an "end the
        // program" branch keep running and assert on the codes.
        SetEndProcessHandler([this](int code) { m_endCodes << code; });
        m_shell.openPadesAppearance = [this] { ++m_appearanceOpened; };
        m_shell.openDeviceConfiguration = [this] {
            ++m_deviceOpened;
            return m_deviceAnswer ? WindowOutcome::Confirmed : WindowOutcome::Cancelled;
        };
        m_shell.smartCardPresence = [this] { return m_card; };
        m_shell.getRegisterUser = [this] {
            // With nothing queued, the archive answers TokenAnswer{true, {}}, the same value as
            // the first scripted answer in the token retry test.
            return m_tokenAnswers.isEmpty() ? TokenAnswer{true, {}} : m_tokenAnswers.takeFirst();
        };
        SetServices(m_shell.Installed());
    }

    // Restores a neutral starting point before every slot: fresh prompts, cleared counters, a
    // default GV, no configuration file and the internet reachable.
    void init()
    {
        delete m_prompts;
        m_prompts = new ScriptedPrompts;
        SetPrompts(m_prompts);
        m_endCodes.clear();
        m_files = 0;
        m_removeAllCalls = 0;
        m_appearanceOpened = 0;
        m_deviceOpened = 0;
        m_deviceAnswer = false;
        m_card = {};
        m_tokenAnswers.clear();
        m_shell.registerCalls = 0;
        // GV is the program-wide settings record; resetting it keeps one test's type or card
        // settings from leaking into the next.
        GV = TRec_GV{};
        // Several tests depend on no configuration file existing at the start, and
        // viewFilesMissing asserts it explicitly.
        QFile::remove(ConfigurationFilePath());
        Online(true);
        // A test may install other services (or none); the next one starts from the test's own.
        m_state.emplace();
    }

    void cleanup() { m_state.reset(); }

    // Each row holds the starting type code, the menu entry triggered, the expected code
    // afterwards, whether the three files were removed, whether the appearance window opened, and
    // the accepted extension. The codes follow the rows: 1 Telvar, 2 PAdES, 3 CAdES, 4 XAdES, 5
    // ASIC, 6 JAdES. For example, PAdES to CAdES keeps the files, while CAdES to PAdES removes
    // them and opens the appearance window.
    void typeSwitching_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("emptied");
        QTest::addColumn<bool>("appearance");
        QTest::addColumn<QString>("extension");
        QTest::newRow("PAdES again") << 2 << "PAdES" << 2 << false << false << ".pdf";
        QTest::newRow("PAdES to CAdES") << 2 << "CAdES" << 3 << false << false << ".*";
        QTest::newRow("CAdES to PAdES") << 3 << "PAdES" << 2 << true << true << ".pdf";
        QTest::newRow("Telvar to PAdES") << 1 << "PAdES" << 2 << false << true << ".pdf";
        QTest::newRow("PAdES to Telvar") << 2 << "Telvar" << 1 << false << true << ".pdf";
        QTest::newRow("Telvar again") << 1 << "Telvar" << 1 << false << false << ".pdf";
        QTest::newRow("XAdES to Telvar") << 4 << "Telvar" << 1 << true << true << ".pdf";
        QTest::newRow("CAdES to XAdES") << 3 << "XAdES" << 4 << true << false << ".XML";
        QTest::newRow("XAdES again") << 4 << "XAdES" << 4 << false << false << ".XML";
        QTest::newRow("XAdES to CAdES") << 4 << "CAdES" << 3 << false << false << ".*";
        QTest::newRow("CAdES to ASIC") << 3 << "ASIC" << 5 << true << false << ".*";
        QTest::newRow("ASIC again") << 5 << "ASIC" << 5 << false << false << ".*";
        QTest::newRow("ASIC to JAdES") << 5 << "JAdES" << 6 << true << false << ".JSON";
        QTest::newRow("JAdES to PAdES") << 6 << "PAdES" << 2 << true << true << ".pdf";
    }
    // Sets the form to the starting type with three files and then picks the new type from the
    // menu. It checks the resulting type, list, appearance window, extension, caption, the single
    // checked entry and the saved configuration.
    void typeSwitching()
    {
        QFETCH(int, from);
        QFETCH(QString, entry);
        QFETCH(int, to);
        QFETCH(bool, emptied);
        QFETCH(bool, appearance);
        // With a user and token already set, the switch is expected to show no dialog, as the
        // final check asserts.
        GV.UserId = QStringLiteral("utente");
        GV.TokenId = QStringLiteral("token");
        auto form = NewForm();
        form->SetFileTipeTSign(static_cast<quint8>(from));
        form->SetTipoFirmaSelezionato(static_cast<quint8>(from));
        m_files = 3;
        // The toolbar is refreshed after m_files changes, so the form works from a list that holds
        // three files.
        form->VisualizzaToolBar1();
        Action(*form, qPrintable(entry))->trigger();
        QCOMPARE(int(GV.TipoFirma), to);
        QCOMPARE(m_files == 0, emptied);
        QCOMPARE(m_appearanceOpened, appearance ? 1 : 0);
        QTEST(AcceptedExtension(), "extension");
        QVERIFY(form->windowTitle().endsWith(TipoFirmaInfo(static_cast<quint8>(to)).captionTag));
        QVERIFY(Action(*form, qPrintable(entry))->isChecked());
        int checked = 0;
        for (const char* name : {"Telvar", "PAdES", "CAdES", "XAdES", "ASIC", "JAdES"})
            checked += Action(*form, name)->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        // The PDF appearance entry is meant to be enabled only for Telvar and PAdES.
        QCOMPARE(Action(*form, "SetUpAspettoFirmaPDf")->isEnabled(), to == 1 || to == 2);
        const QString status = form->findChild<QLabel*>("Lb_Message")->text();
        // The status line is checked only when the list was emptied and the target is not Telvar,
        // as those are the rows where statusText is expected.
        if (emptied && to != 1)
            QCOMPARE(status, TipoFirmaInfo(static_cast<quint8>(to)).statusText);
        // The type is saved.
        QVERIFY(ConfigurationFileExists());
        QVERIFY(m_prompts->shown.isEmpty());
    }

    // While a signing batch runs, closing is refused and only raises the stop request. Once the
    // batch is marked finished, the window closes by itself.
    void closingDuringABatchStopsItAndClosesAfterwards()
    {
        auto form = NewForm();
        form->show();
        SetStopFirma(false);
        form->FirmaInCorso(true);
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QVERIFY(StopFirmaRichiesto());
        form->FirmaInCorso(false);
        // QTRY_VERIFY spins the event loop until the condition holds, since the deferred close
        // happens after FirmaInCorso(false) returns.
        QTRY_VERIFY(!form->isVisible());
        // The stop flag is process-wide, so it is cleared here to keep it from affecting later
        // tests.
        SetStopFirma(false);
    }

    // With the check host unreachable, choosing Telvar must leave CAdES selected and the two files
    // in place, and show exactly one warning.
    void telvarWithoutInternetKeepsTheType()
    {
        auto form = NewForm();
        form->SetFileTipeTSign(3);
        form->SetTipoFirmaSelezionato(3);
        m_files = 2;
        Online(false);
        Action(*form, "Telvar")->trigger();
        QCOMPARE(int(GV.TipoFirma), 3);
        QCOMPARE(m_files, 2);
        QVERIFY(Action(*form, "CAdES")->isChecked());
        QVERIFY(!Action(*form, "Telvar")->isChecked());
        QCOMPARE(m_prompts->shown.size(), 1);
        QVERIFY(m_prompts->shown[0].text.startsWith("Attenzione ci sono problemi con Internet."));
        QCOMPARE(m_prompts->shown[0].kind, TMsgDlgType::Warning);
    }

    // The consent label, box and remove-all button appear only once the list holds files. The
    // signing button follows the box's state, and emptying the list turns it off even while the
    // box is ticked.
    void consentArmsTheSigningButton()
    {
        auto form = NewForm();
        form->resize(800, 500);
        form->show();
        auto* label = form->findChild<QLabel*>("Lb_PresaVisione");
        auto* box = form->findChild<QCheckBox*>("Cb_PresaVisione");
        auto* sign = form->findChild<QToolButton*>("Sp_FirmaFile");
        auto* removeAll = form->findChild<QToolButton*>("Sb_RemoveAllFile");
        QVERIFY(label && box && sign && removeAll);
        QVERIFY(!label->isVisible() && !box->isVisible() && !removeAll->isVisible());
        QVERIFY(!sign->isEnabled());
        m_files = 2;
        form->VisualizzaToolBar1();
        QVERIFY(label->isVisible() && box->isVisible() && removeAll->isVisible());
        QVERIFY(!box->isChecked());
        QVERIFY(!sign->isEnabled());
        box->click();
        QVERIFY(sign->isEnabled());
        box->click();
        QVERIFY(!sign->isEnabled());
        box->click();
        m_files = 0;
        form->VisualizzaToolBar1();
        QVERIFY(!sign->isEnabled());
        // Layout: checkbox right after the label, then the signing and news buttons, 32 apart.
        QCOMPARE(label->x(), 96);
        // The positions chain from the label's right edge: if that edge were at 195, the box would
        // sit at 196, the signing button at 228 and the news button at 260.
        QCOMPARE(box->x(), label->geometry().right() + 1);
        QCOMPARE(sign->x(), box->x() + 32);
        QCOMPARE(form->findChild<QToolButton*>("SB_UpdateDisp")->x(), sign->x() + 32);
    }

    // A running batch disables selection, signing, the consent box and the type and setup menus.
    // Triggering those actions directly changes neither the type nor the files and shows no
    // dialog.
    void runningBatchLocksSelectionAndSigning()
    {
        auto form = NewForm();
        form->show();
        m_files = 2;
        form->VisualizzaToolBar1();
        form->SetPresaVisione(true);
        QVERIFY(form->Sp_FirmaFile->isEnabled());
        const int typeBefore = GV.TipoFirma;
        form->FirmaInCorso(true);
        QVERIFY(!form->Sp_FirmaFile->isEnabled());
        QVERIFY(!form->Sb_SelectFile->isEnabled());
        QVERIFY(!Action(*form, "SelectPdf")->isEnabled());
        // Nothing that changes the list, the type or the configuration is reachable meanwhile.
        QVERIFY(!form->findChild<QToolButton*>("Sb_RemoveAllFile")->isEnabled());
        QVERIFY(!form->findChild<QCheckBox*>("Cb_PresaVisione")->isEnabled());
        for (const char* menu : {"TipoFirmaAction", "SetUpAction"})
            QVERIFY2(!Action(*form, menu)->isEnabled(), menu);
        for (const char* entry : {"CAdES", "Telvar", "ResetConf", "SetUpSignature"}) {
            Action(*form, entry)->trigger(); // a shortcut or a menu left open still gets nowhere
        }
        QCOMPARE(int(GV.TipoFirma), typeBefore);
        QCOMPARE(m_files, 2);
        QVERIFY(m_prompts->shown.isEmpty());
        // A resize does not bring the consent box back during the run.
        form->resize(form->width() + 40, form->height());
        form->VisualizzaToolBar1();
        QVERIFY(!form->findChild<QCheckBox*>("Cb_PresaVisione")->isVisible());
        QVERIFY(!form->findChild<QLabel*>("Lb_PresaVisione")->isVisible());
        // The batch end clears the consent: the signing button stays off until it is ticked again.
        form->SetPresaVisione(false);
        form->FirmaInCorso(false);
        form->VisualizzaToolBar1();
        QVERIFY(form->findChild<QCheckBox*>("Cb_PresaVisione")->isVisible());
        QVERIFY(form->findChild<QCheckBox*>("Cb_PresaVisione")->isEnabled());
        for (const char* menu : {"TipoFirmaAction", "SetUpAction"})
            QVERIFY2(Action(*form, menu)->isEnabled(), menu);
        QVERIFY(form->Sb_SelectFile->isEnabled());
        QVERIFY(!form->Sp_FirmaFile->isEnabled());
        // Changing GV alone is enough here: the filter text is read from the current type code at
        // the moment it is asked for.
        GV.TipoFirma = 4;
        QCOMPARE(form->FiltroTipoFirma(), QStringLiteral("Firma XAdES Xml file (*.xml)"));
    }

    // The window opens at 700 by 492 and each dimension is clamped on its own: asking for 651 by
    // 440 keeps the width of 651 but raises the height to 450.
    void windowNeverSmallerThanMinimum()
    {
        auto form = NewForm();
        form->show();
        QCOMPARE(form->size(), QSize(700, 492));
        // The window manager is told the minimum, and a smaller size asked for stops exactly there.
        QCOMPARE(form->minimumSize(), QSize(650, 450));
        QCOMPARE(form->windowHandle()->minimumSize(), QSize(650, 450));
        form->resize(500, 300);
        QCOMPARE(form->size(), QSize(650, 450));
        form->resize(651, 440);
        QCOMPARE(form->size(), QSize(651, 450));
        form->resize(900, 600);
        QCOMPARE(form->size(), QSize(900, 600));
        auto* bar = form->findChild<QStatusBar*>("StatusBar1");
        QCOMPARE(bar->height(), 30);
        auto* msg = form->findChild<QLabel*>("Lb_Message");
        // The status message is inset 10 pixels on each side of the 30-pixel status bar, hence a
        // width of the bar minus 20.
        QCOMPARE(msg->x(), 10);
        QCOMPARE(msg->width(), bar->width() - 20);
    }

    void viewFilesMissing_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("View IniFile") << "ViewIniFile";
        QTest::newRow("View Log") << "ViewLog";
    }
    // The opener is never reached when the file is missing. Both the configuration entry and the
    // log entry are expected to show the same single warning with only an OK button.
    void viewFilesMissing()
    {
        QFETCH(QString, entry);
        auto form = NewForm();
        int opened = 0;
        form->SetFileOpener([&opened](const QString&) {
            ++opened;
            return true;
        });
        // Only the log case has to delete its file; init has already removed the configuration
        // file, as the next check asserts.
        if (entry == QLatin1String("ViewLog")) {
            FlushLog();
            QFile::remove(DataFilePath(LogFileName(0)));
        }
        QVERIFY(!QFile::exists(ConfigurationFilePath()));
        Action(*form, qPrintable(entry))->trigger();
        QCOMPARE(opened, 0);
        QCOMPARE(m_prompts->shown.size(), 1);
        QCOMPARE(m_prompts->shown[0].text,
                 QStringLiteral("Nen è stato trovato il file di log.\r\nPer continuare premere OK."));
        QCOMPARE(m_prompts->shown[0].kind, TMsgDlgType::Warning);
        QCOMPARE(m_prompts->shown[0].buttons, Buttons(TMsgDlgBtn::OK));
    }

    // The manual is looked up next to the executable. When it is absent, a message appears and
    // nothing opens; once an empty file exists, the opener receives its path and no further dialog
    // appears.
    void helpOpensTheManualBesideTheProgram()
    {
        const QString manual = QDir(QCoreApplication::applicationDirPath()).filePath("ManualeUtente.pdf");
        QFile::remove(manual);
        auto form = NewForm();
        QStringList opened;
        form->SetFileOpener([&opened](const QString& path) {
            opened << path;
            return true;
        });
        Action(*form, "TelvarSignHelp")->trigger();
        QCOMPARE(opened, QStringList());
        QCOMPARE(m_prompts->messages(), QStringList{QStringLiteral("Il manuale utente non è stato trovato.")});

        QFile file(manual);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Action(*form, "TelvarSignHelp")->trigger();
        // Removed before the comparisons, because a failing QCOMPARE returns early and would
        // otherwise leave the file behind.
        QFile::remove(manual);
        QCOMPARE(opened, QStringList{manual});
        QCOMPARE(m_prompts->shown.size(), 1);
    }

    // Without the configuration windows (the neutral services) the menu entries say so instead of
    // doing nothing; a window that exists says nothing.
    void configurationEntriesSayWhenTheirWindowIsMissing_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("message");
        QTest::newRow("device") << "SetUpSignature"
                                << QString::fromUtf8("La configurazione del dispositivo di firma non è disponibile in "
                                                     "questa versione del programma.");
        QTest::newRow("appearance") << "SetUpAspettoFirmaPDf"
                                    << QString::fromUtf8("La configurazione dell'aspetto della firma PDF non è "
                                                         "disponibile in questa versione del programma.");
    }
    // First proves that the installed windows open silently, then removes every service and
    // expects an information message naming the missing window.
    void configurationEntriesSayWhenTheirWindowIsMissing()
    {
        QFETCH(QString, entry);
        QFETCH(QString, message);
        auto form = NewForm();
        QAction* action = Action(*form, qPrintable(entry));
        // Enabled first, since the appearance entry is on only for types 1 and 2 and GV starts
        // from its defaults here.
        action->setEnabled(true);
        action->trigger();
        QCOMPARE(m_prompts->shown.size(), 0); // the test's windows exist

        SetServices({});
        action->trigger();
        // Restored at once, so the rest of this test and the guard's scope run with the doubles
        // again.
        SetServices(m_shell.Installed());
        QCOMPARE(m_prompts->messages(), QStringList{message});
        QCOMPARE(m_prompts->shown[0].kind, TMsgDlgType::Information);
    }

    // Viewing the configuration opens a copy in the form's private folder rather than the file
    // itself. The copy must match the original byte for byte, and the folder must not be readable
    // by group or others.
    void viewIniFileOpensAPrivateCopy()
    {
        GV.TipoFirma = 3;
        QVERIFY(SaveConfiguration(GV).ok());
        auto form = NewForm();
        QString openedPath;
        form->SetFileOpener([&openedPath](const QString& path) {
            openedPath = path;
            // Returning false makes the opener report failure, which leads to the "no associated
            // application" message with a Yes button.
            return false;
        });
        Action(*form, "ViewIniFile")->trigger();
        QCOMPARE(QFileInfo(openedPath).fileName(), QStringLiteral("ZivaRuzivad.txt"));
        QCOMPARE(QFileInfo(openedPath).absolutePath(), form->ViewCopiesFolder());
        QFile copy(openedPath);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QFile original(ConfigurationFilePath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
        QCOMPARE(QFileInfo(form->ViewCopiesFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        QCOMPARE(m_prompts->shown.size(), 1);
        QCOMPARE(m_prompts->shown[0].text,
                 QStringLiteral("Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo."));
        QCOMPARE(m_prompts->shown[0].buttons, Buttons(TMsgDlgBtn::Yes));
    }

    // The first queued Yes answers the confirmation. The second dialog announces the deletion, and
    // the exit request is recorded with code 0.
    void resetConfigurationWithoutFileEndsTheProgram()
    {
        auto form = NewForm();
        m_prompts->answers << mrYes;
        Action(*form, "ResetConf")->trigger();
        QCOMPARE(m_prompts->shown.size(), 2);
        QCOMPARE(m_prompts->shown[1].text,
                 QStringLiteral("La configurazione è stata cancellata\r\nIl programma viene chiuso."));
        QCOMPARE(m_endCodes, QList<int>{0});
    }

    // A directory created at the configuration path makes every save fail whatever the file
    // permissions are. Three triggered saves must produce exactly one error message.
    void refusedSaveIsShown()
    {
        auto form = NewForm();
        m_prompts->shown.clear();
        // A folder where the file should be: the save is refused, whoever runs the test.
        QVERIFY(QDir().mkpath(ConfigurationFilePath()));
        Action(*form, "ResetSmartCard")->trigger();
        // The same refusal again (start-up saves several times) is not shown twice.
        Action(*form, "ResetSmartCard")->trigger();
        Action(*form, "ResetSmartCard")->trigger();
        // Cleaned up before the assertions, so a failure cannot leave the directory blocking later
        // tests.
        QVERIFY(QDir(ConfigurationFilePath()).removeRecursively());
        QCOMPARE(m_prompts->messages(),
                 QStringList{QStringLiteral("Unable to write to %1").arg(ConfigurationFilePath())});
        QCOMPARE(m_prompts->shown[0].kind, TMsgDlgType::Error);
    }

    // Answering No to the reset question leaves the saved file in place and requests no exit.
    void resetConfigurationDeclined()
    {
        QVERIFY(SaveConfiguration(GV).ok());
        auto form = NewForm();
        m_prompts->answers << mrNo;
        Action(*form, "ResetConf")->trigger();
        QVERIFY(ConfigurationFileExists());
        QVERIFY(m_endCodes.isEmpty());
    }

    // Resetting the card clears verification, the driver, the certificate and slot numbers and
    // restores the signature delay. The recorded ATR is kept, and no dialog is shown.
    void resetSmartCard()
    {
        GV.SC_ATR = "3B00";
        GV.SC_Verificata = true;
        GV.SC_DriverPKCS11 = "/x.so";
        GV.SC_CertNum = 2;
        auto form = NewForm();
        Action(*form, "ResetSmartCard")->trigger();
        QCOMPARE(GV.SC_ATR, QStringLiteral("3B00"));
        QVERIFY(!GV.SC_Verificata);
        QVERIFY(GV.SC_DriverPKCS11.isEmpty());
        QCOMPARE(GV.SC_CertNum, -1);
        QCOMPARE(GV.SC_SlotNum, -1);
        QCOMPARE(GV.SignatureSec, 0.5f);
        QVERIFY(m_prompts->shown.isEmpty());
    }

    // Each row gives the configured device type, whether a card is present, the queued dialog
    // answers, the device window's outcome, how often that window opens, the expected exit codes
    // and the start of the first message. For example, "asked until configured" answers Yes twice
    // with the window cancelled each time, so the window opens twice and the final No ends with 0.
    void checkConfiguration_data()
    {
        QTest::addColumn<int>("sscd");
        QTest::addColumn<bool>("cardFound");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("deviceAnswer");
        QTest::addColumn<int>("deviceOpened");
        QTest::addColumn<QList<int>>("endCodes");
        QTest::addColumn<QString>("firstMessage");
        QTest::newRow("no device, No ends") << 0 << false << QList<int>{mrNo} << false << 0 << QList<int>{0}
                                            << "Si deve configurare la modalità di firma.";
        QTest::newRow("no device, configured") << 0 << false << QList<int>{mrYes} << true << 1 << QList<int>{}
                                               << "Si deve configurare la modalità di firma.";
        QTest::newRow("no device, asked until configured")
            << 0 << false << QList<int>{mrYes, mrYes, mrNo} << false << 2 << QList<int>{0}
            << "Si deve configurare la modalità di firma.";
        QTest::newRow("remote with card, Cancel keeps it")
            << 2 << true << QList<int>{mrCancel} << false << 0 << QList<int>{}
            << "E' presente una SmarCard ma è configurata la firma remota.";
        QTest::newRow("remote with card, OK configures")
            << 2 << true << QList<int>{mrOk} << false << 1 << QList<int>{}
            << "E' presente una SmarCard ma è configurata la firma remota.";
        QTest::newRow("remote, no card") << 2 << false << QList<int>{} << false << 0 << QList<int>{} << "";
        QTest::newRow("automatic") << 3 << true << QList<int>{} << false << 0 << QList<int>{} << "";
        QTest::newRow("card missing, Cancel ends")
            << 1 << false << QList<int>{mrCancel} << false << 0 << QList<int>{0} << "Errore: Smart Card non trovata";
        QTest::newRow("card missing, not configured, stop")
            << 1 << false << QList<int>{mrOk, mrYes} << false << 1 << QList<int>{0} << "Errore: Smart Card non trovata";
        QTest::newRow("card missing, not configured, go on")
            << 1 << false << QList<int>{mrOk, mrNo} << false << 1 << QList<int>{} << "Errore: Smart Card non trovata";
        QTest::newRow("other card and no driver: driver message")
            << 1 << true << QList<int>{mrOk} << true << 1 << QList<int>{} << "Errore: Driver Smart Card non trovato";
    }
    // The configured ATR 3B00 differs from the detected 3BFF, and the driver path does not exist,
    // so rows with a card present reach the driver message.
    void checkConfiguration()
    {
        QFETCH(int, sscd);
        QFETCH(bool, cardFound);
        QFETCH(QList<int>, answers);
        QFETCH(QString, firstMessage);
        GV.TipoSSCD = static_cast<quint8>(sscd);
        GV.TipoFirma = 3;
        GV.SC_ATR = "3B00";
        GV.SC_DriverPKCS11 = "/nonexistent/libdriver.so";
        m_card = {cardFound, QStringLiteral("3BFF")};
        QFETCH(bool, deviceAnswer);
        m_deviceAnswer = deviceAnswer;
        // Answers are consumed in the order the form asks its questions; a row with fewer answers
        // than questions relies on ScriptedPrompts' behaviour when the queue is empty.
        for (int a : answers)
            m_prompts->answers << a;
        auto form = NewForm();
        form->CheckConfiguration(GV, false);
        QTEST(m_deviceOpened, "deviceOpened");
        // Compared as std::vector: QList's own comparison of two empty lists hands null pointers to
        // memcmp, which the sanitizer build reports.
        QFETCH(QList<int>, endCodes);
        QCOMPARE(std::vector<int>(m_endCodes.begin(), m_endCodes.end()),
                 std::vector<int>(endCodes.begin(), endCodes.end()));
        if (firstMessage.isEmpty()) {
            QVERIFY(m_prompts->shown.isEmpty());
        } else {
            QVERIFY(!m_prompts->shown.isEmpty());
            QVERIFY2(m_prompts->shown[0].text.startsWith(firstMessage), qPrintable(m_prompts->shown[0].text));
        }
    }

    // The first password gets the first archive answer, which the form treats as a failed attempt
    // and reports with one message before asking again. The second password gets tok-123 back.
    void tokenPromptRepeatsAfterAWrongPassword()
    {
        auto form = NewForm();
        m_prompts->passwords << QString("sbagliata") << QString("giusta");
        m_tokenAnswers << TokenAnswer{true, {}} << TokenAnswer{false, QStringLiteral("tok-123")};
        QString token;
        QVERIFY(form->GetTockenId(false, "https://archivio", "utente", token));
        QCOMPARE(token, QStringLiteral("tok-123"));
        QCOMPARE(m_prompts->passwordPrompts, 2);
        QCOMPARE(m_prompts->shown.size(), 1);
        QCOMPARE(m_prompts->shown[0].text, QStringLiteral("La Password o l'OTP inseriti non sono validi, riprovare."));
        // Cancelling leaves the token untouched.
        QString empty;
        // No passwords or archive answers remain for this second call, and it is expected to
        // return false.
        QVERIFY(!form->GetTockenId(false, "https://archivio", "utente", empty));
        QVERIFY(empty.isEmpty());
    }

    // The start-up of the main window, as the program runs it.
    void startUpWithoutConfiguration_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes: go on") << int(mrYes);
        QTest::newRow("No: end") << int(mrNo);
    }
    // answersFor ties the answer to the exact question text, so other dialogs during start-up do
    // not consume it. No ends with 0 before any file is written; Yes carries on and saves the
    // configuration.
    void startUpWithoutConfiguration()
    {
        QFETCH(int, answer);
        const QString question = QStringLiteral("Non è stata trovata una configurazione.\r\nSi procederà con la "
                                                "configurazione dell'utenza Telvar.\r\nPer proseguire Yes, per "
                                                "terminare No");
        m_prompts->answersFor[question] = answer;
        auto form = NewForm();
        form->FormCreate();
        QVERIFY(!m_prompts->shown.isEmpty());
        QCOMPARE(m_prompts->shown[0].text, question);
        QCOMPARE(m_prompts->shown[0].buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        if (answer == mrNo) {
            QCOMPARE(m_endCodes, QList<int>{0});
            QCOMPARE(m_prompts->shown.size(), 1);
            QVERIFY(!ConfigurationFileExists());
        } else {
            // The start goes on to the account and device checks, and the defaults are kept.
            QVERIFY(m_prompts->shown.size() > 1);
            QVERIFY(m_prompts->shown[1].text != question);
            QVERIFY(ConfigurationFileExists());
            QVERIFY(form->windowTitle().startsWith("TelvarSign"));
        }
    }

    // A saved Telvar configuration is read while offline. The first message is the connection
    // warning, then the type falls back to CAdES, and the archive is never asked for a login.
    void startUpOfflineWithTelvarSaved()
    {
        QVERIFY(WriteConfiguration("[Application]\r\nIniVer=1\r\nTipoFirma=1\r\nTipoSSCD=3\r\nUserId=utente\r\n"
                                   "TockenId=gettone\r\n"));
        Online(false);
        auto form = NewForm();
        form->FormCreate();
        const QStringList messages = m_prompts->messages();
        QVERIFY2(!messages.isEmpty(), "offline is said");
        QCOMPARE(messages[0], QStringLiteral("Errore ci sono problemi con Internet.\r\nOk per continuare."));
        QCOMPARE(m_prompts->shown[0].kind, TMsgDlgType::Warning);
        // The archived type cannot work offline: the user is told and the type becomes CAdES.
        QVERIFY2(messages.contains(QStringLiteral("Attenzione ci sono problemi con Internet.\r\nLa firma in modalità "
                                                  "Telvar non può essere realizzata.\r\nPer continuare con una "
                                                  "diversa modatià scegliere ok")),
                 qPrintable(messages.join(" | ")));
        QCOMPARE(int(GV.TipoFirma), int(TipoFirmaCode::CAdES));
        QVERIFY(Action(*form, "CAdES")->isChecked());
        QVERIFY(!Action(*form, "Telvar")->isChecked());
        // Nothing waits on the archive service that cannot be reached.
        QCOMPARE(m_shell.registerCalls, 0);
    }

    // A stored type code outside the known range reads back as 0, with none of the six type
    // entries checked.
    void startUpWithAnUnknownTypeCode()
    {
        QVERIFY(WriteConfiguration("[Application]\r\nIniVer=1\r\nTipoFirma=9\r\nTipoSSCD=1\r\n"));
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(int(GV.TipoFirma), 0);
        for (const char* entry : {"Telvar", "PAdES", "CAdES", "XAdES", "ASIC", "JAdES"})
            QVERIFY2(!Action(*form, entry)->isChecked(), entry);
    }

    // The menu shows the type of the configuration the start-up read.
    void startUpShowsTheSavedType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("entry");
        QTest::newRow("PAdES") << 2 << "PAdES";
        QTest::newRow("CAdES") << 3 << "CAdES";
        QTest::newRow("XAdES") << 4 << "XAdES";
        QTest::newRow("ASIC") << 5 << "ASIC";
        QTest::newRow("JAdES") << 6 << "JAdES";
    }
    // The configuration file is written by hand, so this checks what start-up reads rather than
    // what the program saved itself.
    void startUpShowsTheSavedType()
    {
        QFETCH(int, type);
        QFETCH(QString, entry);
        QVERIFY(WriteConfiguration("[Application]\r\nIniVer=1\r\nTipoFirma=" + QByteArray::number(type) +
                                   "\r\nTipoSSCD=3\r\n"));
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(int(GV.TipoFirma), type);
        for (const char* name : {"Telvar", "PAdES", "CAdES", "XAdES", "ASIC", "JAdES"})
            QVERIFY2(Action(*form, name)->isChecked() == (entry == QLatin1String(name)), name);
    }

    // Holding the single-instance lock on the data folder first makes the form's start-up find
    // another copy running. It shows one error and asks to exit with code 1.
    void startUpRefusesASecondCopy()
    {
        SingleInstanceGuard first(DataFolder());
        QVERIFY(first.TryAcquire());
        auto form = NewForm();
        form->FormCreate();
        QCOMPARE(m_endCodes, QList<int>{1});
        QCOMPARE(
            m_prompts->messages(),
            QStringList{QStringLiteral("Una copia di TelvarSign è già in esecuzione.\r\nIl programma verrà chiuso.")});
        QCOMPARE(m_prompts->shown[0].kind, TMsgDlgType::Error);
        first.Release();
    }

    // Each line of the list is split by pipes into program, version, download address and news
    // address. A newer version with a download asks about updating, an empty download only lights
    // the news, and the same version with no news address shows neither, even if the configuration
    // held an older news address.
    void softwareListAnnouncesNewsAndUpdates_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("news");
        QTest::addColumn<QString>("oldNews"); // the news address the configuration held
        QTest::newRow("newer with download")
            << QByteArray("TelvarClient|99.0.0|https://d/|https://n/\r\n") << true << true << QString();
        QTest::newRow("newer, empty download")
            << QByteArray("TelvarClient|99.0.0||https://n/\r\n") << false << true << QString();
        QTest::newRow("same version, no news")
            << QByteArray("TelvarClient|" TELVAR_VERSION_SHORT "|https://d/|\r\n") << false << false << QString();
        // The news went away: no button with nothing behind it.
        QTest::newRow("news withdrawn") << QByteArray("TelvarClient|" TELVAR_VERSION_SHORT "|https://d/|\r\n") << false
                                        << false << QStringLiteral("https://old/");
    }
    void softwareListAnnouncesNewsAndUpdates()
    {
        QFETCH(QByteArray, list);
        // The double writes the row's bytes into whatever file the form names, so AnalyzeVersion
        // parses exactly that line.
        m_shell.downloadSoftwareList = [list](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(list) == list.size();
        };
        GV.LoadedConfig = true;
        QFETCH(QString, oldNews);
        GV.InfoURL = oldNews;
        auto form = NewForm();
        form->show();
        // Declines the update question when it is asked; in rows with no question, the queued
        // answer goes unused.
        m_prompts->answers << mrNo;
        form->AnalyzeVersion(GenTempFileName("new_software_list.txt"));
        QFETCH(bool, asked);
        QFETCH(bool, news);
        QCOMPARE(m_prompts->shown.size(), asked ? 1 : 0);
        if (asked)
            QVERIFY(m_prompts->shown[0].text.startsWith("E' disponibile una nuova versione del programma."));
        QCOMPARE(form->TimerBlinkNews->isActive(), news);
        QCOMPARE(form->SB_UpdateDisp->isVisible(), news);
        if (news) {
            QCOMPARE(GV.InfoURL, QStringLiteral("https://n/"));
            const bool lit = form->Image9->isVisible();
            // One blink tick swaps the two images: Image9 flips, and Image2 takes the state Image9
            // had before the tick.
            form->TimerBlinkNewsTimer();
            QCOMPARE(form->Image9->isVisible(), !lit);
            QCOMPARE(form->Image2->isVisible(), lit);
            form->SB_UpdateDisp->setProperty("dummy", 0);
            form->TimerBlinkNews->stop();
        }
        // Cleared so later tests fall back to the neutral software-list download.
        m_shell.downloadSoftwareList = {};
    }
};

// Creates the application and runs each private slot with its data rows. The moc include that
// follows is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstGuiFormMain)
#include "tst_gui_formmain.moc"
