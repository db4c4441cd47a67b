// The program's first run as a user meets it: the start-up of the main window with the program's
// own services, a private pcscd holding the project's virtual card and SoftHSM behind the driver the
// card table names. Only the questions are answered from a script; the device window and the file
// dialog are driven through their widgets. For a card the table knows, a card it does not know (its
// driver picked by hand, its line learned and used at the next start) and a card other than the
// configured one, the device is saved and a signature made with it verifies.

#include "HsmFixture.h"
#include "PcscTestSupport.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/uStartup.h"
#include "app/ui/AppWiring.h"
#include "app/ui/FormMain.h"
#include "app/ui/GuiShellServices.h"
#include "app/ui/PromptCommon.h"
#include "app/ui/TelvarApplication.h"
#include "app/ui/filelist/TFileListFrame.h"
#include "app/ui/filelist/TFileListRow.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/ui/FormRegistrazione.h"
#include "smartcard/uSmartCardInterfaceWin.h"
#include "smartcard/ui/FormConfSignature.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace telvar;
using telvar::test::ScriptedPrompts;
using telvar::test::VirtualCard;

namespace {

// A line of the card table the program ships, and a card that is in no line of it.
const QString kKnownAtr = QStringLiteral("3B7D96000080318065B0830201F383009000");
const QString kKnownDriver = QStringLiteral("personal.dll");
const QString kUnknownAtr = QStringLiteral("3B88800154454C564152303110");

const QString kNoConfiguration = QStringLiteral("Non è stata trovata una configurazione.\r\nSi procederà con la "
                                                "configurazione dell'utenza Telvar.\r\nPer proseguire Yes, per "
                                                "terminare No");
const QString kAccountIncomplete = QStringLiteral(
    "La configurazione dell'utenza Telvar non è stata completata.\r\nSi vuole chiudere il programma o proseguire "
    "con la configurazione della firma?\r\nPer continuare YES, per chiudere il programma NO");
const QString kConfigureDevice =
    QStringLiteral("Si deve configurare la modalità di firma.\r\nPer configurare la Smart Card deve essere "
                   "collegata\r\nPer Configurare scegliere Si, \r\nPer chiudere il programma scegliere No");
const QString kOtherCard = QStringLiteral("La SmarCard rilevata è diversa da quella registrata.\r\nSi deve configurare "
                                          "il certificato di firma.\r\nPer interrompere l'esecuzione scegliere "
                                          "cancel.\r\nPer configurare il nuovo certificato scegliere OK.");

template <class W> W* Child(QWidget* window, const char* name)
{
    W* widget = window->findChild<W*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `drive` on the modal window of type W once it is the active one. `ran` tells whether it came.
// A drive that stopped half-way (a failed check) leaves the window open: it is closed then, so a
// failure never hangs the start-up in a modal loop.
template <class W> void WhenModal(QObject* context, std::function<void(W*)> drive, bool* ran)
{
    *ran = false;
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, context, [timer, drive, ran] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *ran = true;
        drive(window);
        if (window->isVisible()) {
            qWarning("the drive left the window open; closing it");
            window->reject();
        }
    });
    timer->start();
}

} // namespace

class TstFirstRunE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    telvar::test::HsmTokens m_hsm;
    QTcpServer m_internet;
    QString m_drivers;
    ScriptedPrompts m_prompts;
    QList<int> m_endCodes;
    std::optional<telvar::test::ProcessStateGuard> m_state;

    // One start of the program, as RunTelvarApplication makes it, with the scripted questions.
    struct Program {
        std::unique_ptr<GuiShellServices> services = std::make_unique<GuiShellServices>();
        TForm1* form = nullptr;

        explicit Program(ScriptedPrompts& prompts)
        {
            // A new process: nothing of the previous start is left in memory.
            GV = TRec_GV{};
            ResetRecSmartCard(Rec_SmartCard);
            SetPrompts(&prompts);
            SetServices(services->All());
            form = new TForm1;
            SetMainWindow(form);
            WireMainWindow(form);
            form->FormCreate();
            form->show();
        }
        ~Program()
        {
            UnwireMainWindow();
            SetBeforeEndProcess({});
            SetMainWindow(nullptr);
            delete form;
            SetServices({});
            services.reset();
        }
        Program(const Program&) = delete;
        Program& operator=(const Program&) = delete;
    };

    // Drops a document on the list, ticks the consent, signs with the PIN and checks the envelope.
    void SignAndVerify(Program& program)
    {
        QTemporaryDir docs;
        const QString input = docs.filePath(QStringLiteral("Contratto.txt"));
        QVERIFY(telvar::test::WriteAll(input, "contratto firmato con il dispositivo configurato\n"));
        auto* frame = program.form->findChild<TFileListFrame*>();
        QVERIFY(frame);
        frame->LB_FileToSignDragDrop({input});
        QCOMPARE(frame->LB_FileToSign()->count(), 1);
        program.form->Cb_PresaVisione->setChecked(true);
        QVERIFY(program.form->Sp_FirmaFile->isEnabled());
        m_prompts.pins = {m_hsm.pin};
        QTest::mouseClick(program.form->Sp_FirmaFile, Qt::LeftButton);
        const QString p7m = docs.filePath(QStringLiteral("Contratto_Signed.txt.p7m"));
        QVERIFY2(QFile::exists(p7m), qPrintable(m_prompts.messages().join(QLatin1Char('|'))));
        QVERIFY(frame->Riga(0)->FirmatoVisibile());
        const QString content = docs.filePath(QStringLiteral("content"));
        const telvar::test::ToolResult run = telvar::test::VerifyCms(p7m, m_hsm.ca(), {}, content);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(ReadAll(content), ReadAll(input));
    }

    // Fresh scripted answers. A device window that a failed drive closed would bring the question
    // back with nobody to drive the window again: the second time it is answered No.
    void ResetPrompts()
    {
        m_prompts = ScriptedPrompts();
        m_prompts.onMessage = [this](const ScriptedPrompts::Shown& box) {
            if (box.text == kConfigureDevice && m_prompts.messages().count(kConfigureDevice) > 1)
                m_prompts.answersFor[kConfigureDevice] = mrNo;
        };
    }

    QString Driver(const QString& fileName) const { return m_drivers + QLatin1Char('/') + fileName; }

private slots:
    void initTestCase()
    {
        m_hsm = telvar::test::CopyHsmTokens(m_root.filePath(QStringLiteral("hsm")), QStringLiteral("FIRMA"));
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        // The makers' drivers, as installed: here each one is SoftHSM under the name the card needs.
        m_drivers = m_root.filePath(QStringLiteral("drivers"));
        QVERIFY(QDir().mkpath(m_drivers));
        QVERIFY(QFile::link(m_hsm.orderedModule, Driver(QStringLiteral("libpersonal.so"))));
        QVERIFY(QFile::link(m_hsm.orderedModule, Driver(QStringLiteral("libtelvarcard.so"))));
        QVERIFY(m_internet.listen(QHostAddress::LocalHost, 0));
        SetEndProcessHandler([this](int code) { m_endCodes << code; });
    }

    void init()
    {
        m_state.emplace();
        ResetPrompts();
        m_endCodes.clear();
        DeploymentSettings d = Deployment();
        d.pkcs11DriverFolders = {m_root.filePath(QStringLiteral("no-such-folder")), m_drivers};
        d.internetCheckHost = QStringLiteral("127.0.0.1");
        d.internetCheckPort = m_internet.serverPort();
        SetDeployment(d);
        // A user's first start: no configuration, the card table as the program ships it.
        for (const char* name : {"ZivaRuzivad.ini", "ATR.TXT"})
            QFile::remove(DataFilePath(QLatin1String(name)));
        QVERIFY(InitializeProgram());
    }

    void cleanup()
    {
        SetPrompts(nullptr);
        m_state.reset();
    }

    void knownCardFirstRun()
    {
        const QByteArray shippedTable = ReadAll(DataFilePath(QStringLiteral("ATR.TXT")));
        QVERIFY(shippedTable.contains((kKnownAtr.toLower() + QLatin1Char(';') + kKnownDriver).toLatin1()));
        VirtualCard card;
        QVERIFY(card.Insert(0, kKnownAtr));

        m_prompts.answersFor = {{kNoConfiguration, mrYes}, {kAccountIncomplete, mrYes}, {kConfigureDevice, mrYes}};
        // A new user has no archive account yet: the account window is left with "Annulla Operazione".
        bool accountWindowShown = false;
        WhenModal<TFrmRegistraz>(
            this, [](TFrmRegistraz* window) { Child<QPushButton>(window, "BtAnnulla")->click(); }, &accountWindowShown);
        bool opened = false;
        QString savedCertificate;
        WhenModal<TFR_ConfSignature>(
            this,
            [&](TFR_ConfSignature* window) {
                QCOMPARE(Child<QTabWidget>(window, "TabControl")->currentIndex(), 0);
                QCOMPARE(Child<QLineEdit>(window, "EdDiriverSmartCard")->text(),
                         Driver(QStringLiteral("libpersonal.so")));
                auto* certs = Child<QComboBox>(window, "Cb_SelectCert");
                QCOMPARE(certs->count(), 2);
                QCOMPARE(certs->currentIndex(), 1); // the non-repudiation certificate
                QCOMPARE(Child<QLabel>(window, "Lb_Cname")->text(), QStringLiteral("MARIO ROSSI"));
                savedCertificate = certs->currentText();
                auto* save = Child<QPushButton>(window, "Bt_Save");
                QVERIFY(save->isEnabled());
                QCOMPARE(save->text(), QStringLiteral("Salva"));
                save->click();
            },
            &opened);
        {
            Program program(m_prompts);
            QVERIFY(accountWindowShown);
            QVERIFY(opened);
            QVERIFY(m_endCodes.isEmpty());
            const QStringList messages = m_prompts.messages();
            QCOMPARE(messages.count(kConfigureDevice), 1);
            QVERIFY(messages.indexOf(kNoConfiguration) < messages.indexOf(kConfigureDevice));

            TRec_GV stored;
            QVERIFY(LoadConfiguration(stored));
            QCOMPARE(stored.TipoSSCD, TipoSSCDCode::SmartCard);
            QVERIFY(stored.SC_Verificata);
            QCOMPARE(stored.SC_DriverPKCS11, Driver(QStringLiteral("libpersonal.so")));
            QCOMPARE(stored.SC_ATR, kKnownAtr);
            QCOMPARE(stored.SC_Cert, savedCertificate);
            // A known card teaches the table nothing.
            QCOMPARE(ReadAll(DataFilePath(QStringLiteral("ATR.TXT"))), shippedTable);

            SignAndVerify(program);
        }

        // The next start finds the configured card and asks nothing about the device.
        ResetPrompts();
        Program again(m_prompts);
        QVERIFY2(!m_prompts.messages().contains(kConfigureDevice), qPrintable(m_prompts.messages().join('|')));
        QVERIFY(!m_prompts.messages().contains(kOtherCard));
        QVERIFY(m_endCodes.isEmpty());
    }

    // The card is in no table line: the driver is picked by hand in the file dialog, which starts in the
    // first driver folder that exists; the learned line makes the next start recognise the card.
    void unknownCardFirstRunThenNextStart()
    {
        VirtualCard card;
        QVERIFY(card.Insert(0, kUnknownAtr));
        m_prompts.answersFor = {{kNoConfiguration, mrYes}, {kAccountIncomplete, mrYes}, {kConfigureDevice, mrYes}};
        // A new user has no archive account yet: the account window is left with "Annulla Operazione".
        bool accountWindowShown = false;
        WhenModal<TFrmRegistraz>(
            this, [](TFrmRegistraz* window) { Child<QPushButton>(window, "BtAnnulla")->click(); }, &accountWindowShown);
        const QString picked = Driver(QStringLiteral("libtelvarcard.so"));
        bool opened = false;
        bool dialogOpened = false;
        QString dialogFolder;
        WhenModal<TFR_ConfSignature>(
            this,
            [&](TFR_ConfSignature* window) {
                auto* warning = Child<QLabel>(window, "Lb_DifferentCertificate");
                QCOMPARE(warning->text(), QStringLiteral("La SmartCard inserita è sconosciuta selezionare un driver"));
                QVERIFY(warning->isVisible());
                auto* save = Child<QPushButton>(window, "Bt_Save");
                QVERIFY(!save->isEnabled());
                QVERIFY(Child<QLineEdit>(window, "EdDiriverSmartCard")->text().isEmpty());

                WhenModal<QFileDialog>(
                    this,
                    [&](QFileDialog* dialog) {
                        dialogFolder = dialog->directory().absolutePath();
                        // Typed into the name field, as selectFile leaves a focused field alone.
                        Child<QLineEdit>(dialog, "fileNameEdit")->setText(picked);
                        static_cast<QDialog*>(dialog)->accept(); // as the Open button does
                    },
                    &dialogOpened);
                Child<QPushButton>(window, "Bt_SelDriver")->click();
                QVERIFY(dialogOpened);
                QCOMPARE(Child<QLineEdit>(window, "EdDiriverSmartCard")->text(), picked);
                QCOMPARE(Child<QComboBox>(window, "Cb_SelectCert")->currentIndex(), 1);
                QCOMPARE(Child<QLabel>(window, "Lb_Cname")->text(), QStringLiteral("MARIO ROSSI"));
                QVERIFY(save->isEnabled());
                QCOMPARE(save->text(), QStringLiteral("Salva"));
                save->click();
            },
            &opened);
        const QByteArray shippedTable = ReadAll(DataFilePath(QStringLiteral("ATR.TXT")));
        {
            Program program(m_prompts);
            QVERIFY(accountWindowShown);
            QVERIFY(opened);
            QCOMPARE(dialogFolder, m_drivers);
            QVERIFY(Rec_SmartCard.SC_UnknowATR);
            TRec_GV stored;
            QVERIFY(LoadConfiguration(stored));
            QCOMPARE(stored.TipoSSCD, TipoSSCDCode::SmartCard);
            QCOMPARE(stored.SC_DriverPKCS11, picked);
            QCOMPARE(stored.SC_ATR, kUnknownAtr);
            QCOMPARE(ReadAll(DataFilePath(QStringLiteral("ATR.TXT"))),
                     shippedTable + kUnknownAtr.toLatin1() + ";libtelvarcard.so\r\n");
            SignAndVerify(program);
        }

        // Next start: the card is recognised by the learned line, its driver found in the driver
        // folders, and the saved device is used without a question.
        ResetPrompts();
        Program again(m_prompts);
        QVERIFY(Rec_SmartCard.SC_TrovataSC);
        QVERIFY(!Rec_SmartCard.SC_UnknowATR);
        QVERIFY(Rec_SmartCard.SC_TrovatoDriver);
        QCOMPARE(Rec_SmartCard.SC_DriverPKCS11, picked);
        QVERIFY2(!m_prompts.messages().contains(kConfigureDevice), qPrintable(m_prompts.messages().join('|')));
        QVERIFY(!m_prompts.messages().contains(kOtherCard));
        SignAndVerify(again);
    }

    // The configuration names another card: the start-up says so, the window flags the card and
    // saves the one inserted.
    void otherCardThanTheConfigured()
    {
        QVERIFY(telvar::test::WriteAll(ConfigurationFilePath(),
                                       "[Application]\r\nIniVer=1\r\nTipoFirma=3\r\nTipoSSCD=1\r\n"
                                       "SC_Verificata=1\r\nSC_ATR=3B00112233\r\nSC_DriverPKCS11=" +
                                           Driver(QStringLiteral("libtelvarcard.so")).toUtf8() + "\r\n"));
        {
            TRec_GV written;
            QVERIFY(LoadConfiguration(written));
            QCOMPARE(written.SC_ATR, QStringLiteral("3B00112233"));
        }
        VirtualCard card;
        QVERIFY(card.Insert(0, kKnownAtr));
        m_prompts.answersFor = {{kOtherCard, mrOk}};
        bool opened = false;
        WhenModal<TFR_ConfSignature>(
            this,
            [&](TFR_ConfSignature* window) {
                auto* warning = Child<QLabel>(window, "Lb_DifferentCertificate");
                QCOMPARE(warning->text(), QStringLiteral("La SmartCard inserita è diversa da quella configurata"));
                QVERIFY(warning->isVisible());
                QCOMPARE(Child<QLineEdit>(window, "EdDiriverSmartCard")->text(),
                         Driver(QStringLiteral("libpersonal.so")));
                auto* save = Child<QPushButton>(window, "Bt_Save");
                QVERIFY(save->isEnabled());
                save->click();
            },
            &opened);
        Program program(m_prompts);
        QVERIFY(opened);
        QCOMPARE(m_prompts.messages().count(kOtherCard), 1);
        QVERIFY(m_endCodes.isEmpty());
        TRec_GV stored;
        QVERIFY(LoadConfiguration(stored));
        QCOMPARE(stored.SC_ATR, kKnownAtr);
        QCOMPARE(stored.SC_DriverPKCS11, Driver(QStringLiteral("libpersonal.so")));
        QCOMPARE(int(stored.TipoFirma), int(TipoFirmaCode::CAdES));
        SignAndVerify(program);
    }
};

int main(int argc, char** argv)
{
    return telvar::test::PcscMain(argc, argv, [](int c, char** v) {
        QApplication app(c, v);
        TstFirstRunE2E test;
        return QTest::qExec(&test, c, v);
    });
}

#include "tst_first_run_e2e.moc"
