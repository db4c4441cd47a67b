// The signing-device window under the offscreen platform: what "Salva" stores for a known card, an
// unknown card with a driver chosen by hand (and the card table line it learns), the remote and the
// automatic signature verified against the local ARSS server, and "Annulla".

#include "ArssTestServer.h"
#include "HsmFixture.h"
#include "ListHost.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/session/ConfigurationSave.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/uFirmaRemotaAruba.h"
#include "signing/batch/uFirmaFormati.h"
#include "smartcard/ui/FormConfSignature.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include <optional>

using namespace telvar;
using telvar::test::ArssTestServer;
using telvar::test::ScriptedPrompts;

namespace {

const QString kUnknownAtr = QStringLiteral("3B9F958131FE9F0066465304000000000000000000AA");

template <class W> W* Child(QWidget* window, const char* name)
{
    W* widget = window->findChild<W*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// A picture of the window in a state worth seeing, when TELVAR_SCREENSHOT_DIR names a folder (for
// checking the layout by eye under Xvfb).
void Shot(QWidget* window, const char* name)
{
    const QString folder = qEnvironmentVariable("TELVAR_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(window->grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstGuiDeviceConfiguration : public QObject {
    Q_OBJECT

    std::optional<ArssTestServer> m_arss;
    std::optional<telvar::test::ProcessStateGuard> m_state;
    ScriptedPrompts m_prompts;
    TRec_SmartCard m_card;
    QTemporaryDir m_tokens;
    telvar::test::HsmTokens m_hsm;

    // Opens the window as the shell does and waits for its activation.
    std::unique_ptr<TFR_ConfSignature> Open()
    {
        auto window = std::make_unique<TFR_ConfSignature>(nullptr, m_card);
        window->show();
        QCoreApplication::processEvents();
        return window;
    }

    // Signs `input` as CAdES with the configuration `stored`, as the program's batch does; the PIN
    // is the tokens' own. Returns the row's mark ("S" when signed) and the signed file's path.
    std::pair<QString, QString> SignWithSaved(const TRec_GV& stored, const QString& input)
    {
        GV = stored;
        RegisterFormatSigners();
        m_prompts.pins = {m_hsm.pin};
        telvar::test::ListHost host({input});
        if (!BatchFirma(TipoFirmaCode::CAdES))
            return {QStringLiteral("no CAdES batch"), {}};
        host.Run(TipoFirmaCode::CAdES, stored.TipoSSCD);
        return {host.MarksText(), host.File(0).NomeFilePdfSigned};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        m_hsm = telvar::test::CopyHsmTokens(m_tokens.path(), QStringLiteral("FIRMA"));
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        m_arss.emplace();
        QVERIFY2(m_arss->ok(), qPrintable(m_arss->error()));
    }

    void init()
    {
        m_state.emplace();
        m_prompts = ScriptedPrompts();
        SetPrompts(&m_prompts);
        QVERIFY(m_arss->reset());
        DeploymentSettings d = Deployment();
        d.arssProviderUrl = m_arss->providerUrl();
        d.arssRelayUrl = m_arss->relayBase();
        d.extraCaBundle = m_arss->caFile();
        SetDeployment(d);
        FRARUBA::Reset();
        GV.TipoSSCD = TipoSSCDCode::Nessuno;
        m_card = TRec_SmartCard{};
        QFile::remove(ConfigurationFilePath());
    }

    void cleanup()
    {
        FRARUBA::Reset();
        m_state.reset();
    }

    // Two tokens in two slots (FIRMA: authentication then non-repudiation certificate; FIRMAEC: one
    // non-repudiation certificate), in both orders: both slots are listed and the first shown, the
    // certificates come from the last slot with its non-repudiation one preselected, and "Salva"
    // stores the slot shown and that certificate. Runs before any other test opens the module.
    void twoTokensInTwoSlots_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("certificates"); // subjects shown for the last slot's certificates
        QTest::addColumn<int>("preselected");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("FIRMA last") << "desc" << QStringList{"FIRMAEC", "FIRMA"}
                                    << QStringList{"ROSSI MARIO", "ROSSI MARIO"} << 1 << "MARIO ROSSI";
        QTest::newRow("FIRMAEC last") << "asc" << QStringList{"FIRMA", "FIRMAEC"}
                                      << QStringList{QStringLiteral("NICOLÒ D'AMICO")} << 0
                                      << QStringLiteral("NICOLÒ D'AMICO");
    }
    void twoTokensInTwoSlots()
    {
        QFETCH(QString, order);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, certificates);
        QFETCH(int, preselected);
        QFETCH(QString, shownName);

        QTemporaryDir tmp;
        namespace fs = std::filesystem;
        const fs::path tokens = fs::path(tmp.filePath(QStringLiteral("tokens")).toStdString());
        for (const char* label : {"FIRMA", "FIRMAEC"})
            fs::copy(fs::path(m_hsm.dir.toStdString()) / (std::string("token-") + label), tokens,
                     fs::copy_options::recursive);
        const QString conf = tmp.filePath(QStringLiteral("softhsm2.conf"));
        QVERIFY(telvar::test::WriteAll(conf, "directories.tokendir = " + QByteArray::fromStdString(tokens.string()) +
                                                 "\nobjectstore.backend = file\nlog.level = ERROR\n"));
        const QByteArray savedConf = qgetenv("SOFTHSM2_CONF");
        qputenv("SOFTHSM2_CONF", conf.toLocal8Bit());
        qputenv("TELVAR_P11ORDER_SLOTS_BY_LABEL", order.toLatin1());
        const auto restore = qScopeGuard([&] {
            qputenv("SOFTHSM2_CONF", savedConf);
            qunsetenv("TELVAR_P11ORDER_SLOTS_BY_LABEL");
        });

        // What the driver lists, read by another program: slot descriptions and token labels in order.
        const telvar::test::ToolResult listed =
            telvar::test::RunTool(QStringLiteral("pkcs11-tool"), {QStringLiteral("--module"), m_hsm.orderedModule,
                                                                  QStringLiteral("--list-token-slots")});
        QCOMPARE(listed.exitCode, 0);
        static const QRegularExpression slotLine(QStringLiteral("^Slot \\d+ \\(0x[0-9a-f]+\\): (.*)$"));
        static const QRegularExpression labelLine(QStringLiteral("^\\s+token label\\s+: (.*)$"));
        QStringList descriptions;
        QStringList tokenLabels;
        for (const QString& line : listed.out().split(QLatin1Char('\n'))) {
            if (const auto m = slotLine.match(line); m.hasMatch())
                descriptions << m.captured(1).trimmed();
            if (const auto m = labelLine.match(line); m.hasMatch())
                tokenLabels << m.captured(1).trimmed();
        }
        QCOMPARE(tokenLabels, labels);

        m_card = {true, true, true, false, QStringLiteral("Reader"), QStringLiteral("3B8F8001"), m_hsm.orderedModule};
        auto window = Open();
        auto* slotList = Child<QComboBox>(window.get(), "Cb_SelSlot");
        QCOMPARE(slotList->count(), 2);
        QCOMPARE(slotList->itemText(0), descriptions.value(0));
        QCOMPARE(slotList->itemText(1), descriptions.value(1));
        QCOMPARE(slotList->currentIndex(), 0);
        QVERIFY(slotList->isEnabled());
        auto* certs = Child<QComboBox>(window.get(), "Cb_SelectCert");
        QCOMPARE(certs->count(), certificates.size());
        for (int i = 0; i < certificates.size(); ++i)
            QCOMPARE(certs->itemText(i), certificates[i]);
        QCOMPARE(certs->currentIndex(), preselected);
        QCOMPARE(certs->isEnabled(), certificates.size() >= 2);
        QCOMPARE(Child<QLabel>(window.get(), "Lb_Cname")->text(), shownName);
        // The signing icon: the certificate shown is the non-repudiation one, not FIRMA's first.
        QVERIFY(!Child<QLabel>(window.get(), "ImgCertificatoDiFirma")->isHidden());
        Shot(window.get(), order == QLatin1String("desc") ? "two-slots-firma-last" : "two-slots-firmaec-last");

        Child<QPushButton>(window.get(), "Bt_Save")->click();
        QCOMPARE(window->result(), 1);
        TRec_GV stored;
        QVERIFY(LoadConfiguration(stored));
        QCOMPARE(stored.SC_Slot, descriptions.value(0));
        QCOMPARE(stored.SC_Cert, certs->itemText(preselected));
        QCOMPARE(stored.SC_CertNum, preselected > 0 ? preselected - 1 : preselected);
        QCOMPARE(stored.SC_DriverPKCS11, m_hsm.orderedModule);

        // The saved configuration signs with the certificate shown and saved, although the slot text
        // saved beside it is the first slot's and that slot holds another token.
        QTemporaryDir docs;
        const QString input = docs.filePath(QStringLiteral("Delibera.txt"));
        QVERIFY(telvar::test::WriteAll(input, "due carte\n"));
        const auto [marks, signedFile] = SignWithSaved(stored, input);
        QCOMPARE(marks, QStringLiteral("S"));
        const QString signer = docs.filePath(QStringLiteral("signer.pem"));
        const telvar::test::ToolResult verified =
            telvar::test::RunTool(QStringLiteral("openssl"), {"cms", "-verify", "-inform", "DER", "-in", signedFile,
                                                              "-noverify", "-signer", signer, "-out", "/dev/null"});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.describe()));
        const telvar::test::ToolResult facts =
            telvar::test::RunTool(QStringLiteral("openssl"), {"x509", "-in", signer, "-noout", "-subject", "-nameopt",
                                                              "utf8,sep_multiline", "-ext", "keyUsage"});
        QCOMPARE(facts.exitCode, 0);
        QVERIFY2(facts.out().contains(QStringLiteral("CN=") + stored.SC_Cert), qPrintable(facts.out()));
        QVERIFY2(facts.out().contains(QStringLiteral("Non Repudiation")), qPrintable(facts.out()));
    }

    // The card the table knows: its non-repudiation certificate is shown at once and saved.
    void knownCardSaved()
    {
        m_card = {true, true, true, false, QStringLiteral("Reader"), QStringLiteral("3B8F8001"), m_hsm.orderedModule};
        auto window = Open();
        auto* certs = Child<QComboBox>(window.get(), "Cb_SelectCert");
        QCOMPARE(certs->count(), 2);
        QCOMPARE(certs->currentIndex(), 1);
        QCOMPARE(Child<QLabel>(window.get(), "Lb_Cname")->text(), QStringLiteral("MARIO ROSSI"));
        QVERIFY(Child<QLabel>(window.get(), "LB_ValdA")->text().contains(QStringLiteral("Scade tra")));
        QVERIFY(!Child<QLabel>(window.get(), "ImgCertificatoDiFirma")->isHidden());
        auto* save = Child<QPushButton>(window.get(), "Bt_Save");
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Salva"));
        // docs/device-window.png is taken from here (TELVAR_SCREENSHOT=path).
        if (const QString shot = qEnvironmentVariable("TELVAR_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(window->grab().save(shot));

        save->click();
        QCOMPARE(window->result(), 1);
        TRec_GV stored;
        QVERIFY(LoadConfiguration(stored));
        QCOMPARE(stored.TipoSSCD, TipoSSCDCode::SmartCard);
        QCOMPARE(stored.SC_DriverPKCS11, m_hsm.orderedModule);
        QCOMPARE(stored.SC_ATR, QStringLiteral("3B8F8001"));
        QCOMPARE(stored.SC_Cert, certs->itemText(1));
        QCOMPARE(stored.SC_CertNum, 0);
        QVERIFY(stored.SC_Verificata);

        // The saved device signs, and the signature verifies.
        QTemporaryDir docs;
        const QString input = docs.filePath(QStringLiteral("Contratto.txt"));
        QVERIFY(telvar::test::WriteAll(input, "contenuto firmato\n"));
        const auto [marks, signedFile] = SignWithSaved(stored, input);
        QCOMPARE(marks, QStringLiteral("S"));
        const telvar::test::ToolResult run =
            telvar::test::VerifyCms(signedFile, m_hsm.ca(), {}, docs.filePath(QStringLiteral("out")));
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(ReadAll(docs.filePath(QStringLiteral("out"))), QByteArray("contenuto firmato\n"));
    }

    // Another card than the configured one: the warning, and its own certificate ready to save.
    void otherCardReplacesTheConfigured()
    {
        GV.TipoSSCD = TipoSSCDCode::SmartCard;
        GV.SC_ATR = QStringLiteral("3B00");
        GV.SC_DriverPKCS11 = QStringLiteral("/usr/lib/altra.so");
        m_card = {true, true, true, false, QStringLiteral("Reader"), QStringLiteral("3B8F8001"), m_hsm.orderedModule};
        auto window = Open();
        auto* warning = Child<QLabel>(window.get(), "Lb_DifferentCertificate");
        QCOMPARE(warning->text(), QStringLiteral("La SmartCard inserita è diversa da quella configurata"));
        QVERIFY(!warning->isHidden());
        QCOMPARE(Child<QLabel>(window.get(), "LbCertificatoSelezionato")->text(),
                 QStringLiteral("Il certificato di firma selezionato è la SmartCard"));
        QCOMPARE(Child<QLineEdit>(window.get(), "EdDiriverSmartCard")->text(), m_hsm.orderedModule);
        Child<QPushButton>(window.get(), "Bt_Save")->click();
        QCOMPARE(window->result(), 1);
        QCOMPARE(GV.SC_ATR, QStringLiteral("3B8F8001"));
        QCOMPARE(GV.SC_DriverPKCS11, m_hsm.orderedModule);
    }

    // An unknown card: the warning, a driver chosen by hand, and the table learning the card.
    void unknownCardLearnsTheTable()
    {
        const QString table = DataFilePath(QStringLiteral("ATR.TXT"));
        QFile::remove(table);
        {
            QFile file(table);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("3B__FF;known.so\r\n");
        }
        m_card = {true, true, false, true, QStringLiteral("Reader"), kUnknownAtr, QString()};
        auto window = Open();
        QCOMPARE(Child<QLabel>(window.get(), "Lb_DifferentCertificate")->text(),
                 QStringLiteral("La SmartCard inserita è sconosciuta selezionare un driver"));
        auto* save = Child<QPushButton>(window.get(), "Bt_Save");
        QVERIFY(!save->isEnabled());
        Shot(window.get(), "unknown-card");

        // A file that is no PKCS#11 module is refused with the window's message.
        window->ScegliDriver(table);
        QCOMPARE(m_prompts.messages(), QStringList{QStringLiteral("Il driver selezionato non ècorretto.")});
        QVERIFY(!save->isEnabled());

        window->ScegliDriver(m_hsm.orderedModule);
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Salva"));
        save->click();
        QCOMPARE(window->result(), 1);
        const QString driverName = QFileInfo(m_hsm.orderedModule).fileName();
        QCOMPARE(ReadAll(table), "3B__FF;known.so\r\n" + kUnknownAtr.toLatin1() + ";" + driverName.toUtf8() + "\r\n");
        QCOMPARE(LookupATR(LoadATRTable(DataFolder()), kUnknownAtr), driverName);
        QFile::remove(table);
    }

    // A driver typed into the field is checked when the typing ends, not at each letter; the button
    // then reads "Configura SmartCard" and runs the check again; the driver typed is the one learned.
    void typedDriverAndConfiguraSmartCard()
    {
        const QString table = DataFilePath(QStringLiteral("ATR.TXT"));
        QVERIFY(telvar::test::WriteAll(table, "3B__FF;known.so\r\n"));
        // Another unknown card than the other tests': no driver was picked for it in this run.
        const QString atr = QStringLiteral("3B9F958131FE9F0066465304000000000000000000BB");
        m_card = {true, true, false, true, QStringLiteral("Reader"), atr, QString()};
        auto window = Open();
        auto* save = Child<QPushButton>(window.get(), "Bt_Save");
        QCOMPARE(save->text(), QStringLiteral("Configura SmartCard"));
        auto* driver = Child<QLineEdit>(window.get(), "EdDiriverSmartCard");
        QVERIFY(!save->isEnabled());
        driver->setFocus();
        QTest::keyClicks(driver, QStringLiteral("/usr/lib/nessun-driver.so"));
        QVERIFY(m_prompts.messages().isEmpty());
        QVERIFY(save->isEnabled());
        QTest::keyClick(driver, Qt::Key_Return);
        QCOMPARE(m_prompts.messages(), QStringList{QStringLiteral("Il driver selezionato non ècorretto.")});
        QCOMPARE(save->text(), QStringLiteral("Configura SmartCard"));
        Shot(window.get(), "typed-driver-wrong");
        QCOMPARE(Child<QComboBox>(window.get(), "Cb_SelectCert")->currentText(),
                 QStringLiteral("<Please select certificate>"));

        // The user corrects the path and presses the button: the card is listed, nothing saved yet.
        driver->selectAll();
        QTest::keyClicks(driver, m_hsm.orderedModule);
        QVERIFY(m_prompts.messages().size() == 1);
        save->click();
        QVERIFY(window->isVisible());
        QCOMPARE(save->text(), QStringLiteral("Salva"));
        QVERIFY(save->isEnabled());
        QCOMPARE(Child<QComboBox>(window.get(), "Cb_SelectCert")->currentIndex(), 1);
        QCOMPARE(Child<QLabel>(window.get(), "Lb_Cname")->text(), QStringLiteral("MARIO ROSSI"));
        QVERIFY(!QFile::exists(ConfigurationFilePath()));
        Shot(window.get(), "typed-driver-listed");

        save->click();
        QCOMPARE(window->result(), 1);
        TRec_GV stored;
        QVERIFY(LoadConfiguration(stored));
        QCOMPARE(stored.SC_DriverPKCS11, m_hsm.orderedModule);
        QCOMPARE(ReadAll(table), "3B__FF;known.so\r\n" + atr.toLatin1() + ";" +
                                     QFileInfo(m_hsm.orderedModule).fileName().toUtf8() + "\r\n");
        QFile::remove(table);
    }

    // "Salva" when neither the configuration nor the card table can be written: the device serves this
    // run, the user is told what was not kept, and the start-up's own save does not repeat it.
    void refusedSaveIsTold()
    {
        QFile::remove(DataFilePath(QStringLiteral("ATR.TXT")));
        // A folder where the file should be: the save is refused, whoever runs the test.
        QVERIFY(QDir().mkpath(ConfigurationFilePath()));
        m_card = {true, true, false, true, QStringLiteral("Reader"), kUnknownAtr, QString()};
        auto window = Open();
        window->ScegliDriver(m_hsm.orderedModule);
        Child<QPushButton>(window.get(), "Bt_Save")->click();
        QCOMPARE(window->result(), 1);
        QCOMPARE(GV.TipoSSCD, TipoSSCDCode::SmartCard);
        QCOMPARE(GV.SC_DriverPKCS11, m_hsm.orderedModule);
        const QString refusal = QStringLiteral("Unable to write to %1").arg(ConfigurationFilePath());
        QCOMPARE(m_prompts.messages(),
                 (QStringList{QStringLiteral("Errore la configurazione del dispositivo di firma non è stata "
                                             "salvata.\r\n") +
                                  refusal +
                                  QStringLiteral("\r\nIl dispositivo scelto sarà usato fino alla chiusura del "
                                                 "programma."),
                              QStringLiteral("Errore la SmartCard non è stata registrata nel file ATR.TXT.\r\nAl "
                                             "prossimo avvio si dovrà selezionare di nuovo il driver.")}));
        QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Error);

        SalvaConfigurazione(GV, m_prompts, SaveRequest::Automatic);
        QCOMPARE(m_prompts.shown.size(), 2);
        // A "Salva" is always answered, even with the same refusal.
        auto again = Open();
        again->ScegliDriver(m_hsm.orderedModule);
        Child<QPushButton>(again.get(), "Bt_Save")->click();
        QCOMPARE(m_prompts.messages().count(m_prompts.messages().constFirst()), 2);
        QVERIFY(QDir(ConfigurationFilePath()).removeRecursively());
        QVERIFY(SalvaConfigurazione(GV, m_prompts, SaveRequest::Automatic));
    }

    // No card: the window opens on the remote tab; "Verifica" asks the server, "Salva" stores.
    void remoteVerifiedAndSaved()
    {
        auto window = Open();
        auto* tabs = Child<QTabWidget>(window.get(), "TabControl");
        QVERIFY(!tabs->isTabVisible(0));
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(Child<QLabel>(window.get(), "Lb_DifferentCertificate")->text(),
                 QStringLiteral("Non è stata individuata alcuna SmartCard."));

        Child<QLineEdit>(window.get(), "Ed_Dominio")->setText(m_arss->remoteUser().domain);
        Child<QLineEdit>(window.get(), "Ed_FR_userName")->setText(QStringLiteral("utente.scritto"));
        const auto user = m_arss->remoteUser();
        m_prompts.credentials = {RemoteCredentials{user.user, user.password, m_arss->nextOtp()}};
        auto* save = Child<QPushButton>(window.get(), "Bt_Save");
        Child<QPushButton>(window.get(), "BtVerificaFirmaRemota")->click();
        QVERIFY2(save->isEnabled(), qPrintable(m_prompts.messages().join(QLatin1Char('|'))));
        QVERIFY(!Child<QLabel>(window.get(), "Lb_Cname")->text().isEmpty());
        save->click();
        QCOMPARE(window->result(), 1);
        TRec_GV stored;
        QVERIFY(LoadConfiguration(stored));
        QCOMPARE(stored.TipoSSCD, TipoSSCDCode::FirmaRemota);
        QCOMPARE(stored.FR_UserName, user.user);
        QCOMPARE(stored.FR_Dominio, user.domain);
        QCOMPARE(stored.FR_PoviderIndex, 1);

        // A refused account disables "Salva".
        auto again = Open();
        m_prompts.credentials = {RemoteCredentials{user.user, QStringLiteral("sbagliata"), m_arss->nextOtp()}};
        Child<QPushButton>(again.get(), "BtVerificaFirmaRemota")->click();
        QVERIFY(!Child<QPushButton>(again.get(), "Bt_Save")->isEnabled());
    }

    void automaticVerifiedAndSaved()
    {
        auto window = Open();
        auto* tabs = Child<QTabWidget>(window.get(), "TabControl");
        tabs->setCurrentIndex(2);
        emit tabs->tabBarClicked(2);
        QCOMPARE(Child<QLabel>(window.get(), "Lb_CommonName")->text(), QStringLiteral("Organization:  "));
        auto* verify = Child<QPushButton>(window.get(), "Bt_VerificaAutomaticaOmbrix");
        Child<QLineEdit>(window.get(), "ED_UserOmbrix")->clear();
        verify->click();
        QCOMPARE(m_prompts.messages(), QStringList{QStringLiteral("La configurazione necessita di tutti i campi.")});

        const auto automatic = m_arss->automaticUser();
        Child<QLineEdit>(window.get(), "Ed_DelegatoOmbrix")->setText(automatic.delegate + "@dominio.it");
        Child<QLineEdit>(window.get(), "ED_UserOmbrix")->setText(automatic.user + "@dominio.it");
        m_prompts.passwords = {automatic.delegatePassword};
        verify->click();
        auto* save = Child<QPushButton>(window.get(), "Bt_Save");
        QVERIFY2(save->isEnabled(), qPrintable(m_prompts.messages().join(QLatin1Char('|'))));
        save->click();
        QCOMPARE(window->result(), 1);
        QVERIFY(GV.FA_Password.isEmpty());
        TRec_GV stored;
        QVERIFY(LoadConfiguration(stored));
        QCOMPARE(stored.TipoSSCD, TipoSSCDCode::FirmaAutomatica);
        QCOMPARE(stored.FA_User, automatic.user + "@dominio.it");
        QCOMPARE(stored.FA_Delegato, automatic.delegate + "@dominio.it");
        QVERIFY(stored.FA_Verificata);
        QVERIFY(!ReadAll(ConfigurationFilePath()).contains(automatic.delegatePassword.toUtf8()));
    }

    void cancelLeavesTheFile()
    {
        m_card = {true, true, true, false, QStringLiteral("Reader"), QStringLiteral("3B8F8001"), m_hsm.orderedModule};
        GV.SC_Verificata = true;
        auto window = Open();
        Child<QPushButton>(window.get(), "bt_Annulla")->click();
        QCOMPARE(window->result(), 2);
        QVERIFY(!GV.SC_Verificata);
        QVERIFY(!QFile::exists(ConfigurationFilePath()));
        QCOMPARE(TFR_ConfSignature::SelectedTab(), -1);
    }
};

QTEST_MAIN(TstGuiDeviceConfiguration)
#include "tst_gui_device_configuration.moc"
