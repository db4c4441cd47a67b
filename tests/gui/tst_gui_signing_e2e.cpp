// The whole path a user takes: the main window with its file list, a type chosen from the menu,
// files dropped, consent ticked, the signing button pressed, the PIN typed, and the signed files
// checked by independent verifiers. Only the PIN window and the message box answer from a script.

#include "HsmFixture.h"
#include "ListHost.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/uStartup.h"
#include "app/ui/AppWiring.h"
#include "app/ui/FormMain.h"
#include "app/ui/filelist/TFileListFrame.h"
#include "app/ui/filelist/TFileListRow.h"
#include "foundation/DataFolder.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace telvar;
using namespace telvar::test;

// Signs through the real main window with a software token. One token copy, made in initTestCase,
// serves both tests.
class TestGuiSigningEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_tokens;
    // Describes the copied tokens. The tests use its module for PKCS#11 and its CA for
    // verification.
    HsmTokens m_hsm;

    // Owns one main window for a single test. The form is wired on construction and unwired before
    // deletion, so wiring does not outlive the form.
    struct Window {
        TForm1* form = new TForm1;
        TFileListFrame* frame = nullptr;
        Window()
        {
            WireMainWindow(form);
            // The file list frame only exists once the form has been built, so it is looked up
            // after wiring.
            frame = form->findChild<TFileListFrame*>();
        }
        ~Window()
        {
            // Unwiring comes first, so nothing wired still points at the form while it is deleted.
            UnwireMainWindow();
            delete form;
        }
    };

    static QString Fixture(const QString& name)
    {
        // If the variable is unset, the path starts at "/tests/fixtures/" and the copy that uses
        // it fails.
        return qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/") + name;
    }

    // Drops the files, ticks the consent box and presses the signing button.
    static void SignThroughTheWindow(Window& w, const QStringList& files)
    {
        w.frame->LB_FileToSignDragDrop(files);
        // The count check catches a file the drop did not add before signing starts.
        QCOMPARE(w.frame->LB_FileToSign()->count(), files.size());
        w.form->Cb_PresaVisione->setChecked(true);
        // The signing button is enabled only after consent is ticked, which the QVERIFY confirms.
        QVERIFY(w.form->Sp_FirmaFile->isEnabled());
        // The callers check the outputs right after this returns, so signing must finish inside
        // the click.
        QTest::mouseClick(w.form->Sp_FirmaFile, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        m_hsm = CopyHsmTokens(m_tokens.path(), QStringLiteral("FIRMA"));
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        // What start-up does before any signing: the data folder with the seal pictures.
        QCOMPARE(EnsureDataFolders(), IniDirResult::Ok);
        // The data folder must hold the seal pictures before signing, as it does after a normal
        // start-up.
        StockResourceFiles(DataFolder());
        SetFirstRunValues(GV);
        GV.TipoSSCD = TipoSSCDCode::SmartCard;
        // Points signing at the smart-card path backed by the copied token module.
        GV.SC_DriverPKCS11 = m_hsm.orderedModule;
    }

    void cadesBatchOfTwoFiles()
    {
        QTemporaryDir work;
        const QStringList files = {work.filePath(QStringLiteral("Contratto.txt")),
                                   work.filePath(QStringLiteral("Allegato & note.txt"))};
        const QStringList outputs = {work.filePath(QStringLiteral("Contratto_Signed.txt.p7m")),
                                     work.filePath(QStringLiteral("Allegato & note_Signed.txt.p7m"))};
        for (const QString& f : files)
            QVERIFY(WriteAll(f, "contenuto di " + f.toUtf8()));

        ScriptedPrompts prompts;
        // One PIN is scripted, and the count check below requires the batch of two files to ask
        // for it exactly once.
        prompts.pins = {QStringLiteral("12345678")};
        // The scripted prompts are installed before the window is built, so the window's requests
        // reach them.
        SetPrompts(&prompts);
        Window w;
        w.form->CAdESClick();
        SignThroughTheWindow(w, files);

        QCOMPARE(prompts.pinRequests, 1);
        for (int i = 0; i < files.size(); ++i) {
            const QString& p7m = outputs[i];
            // On failure, the messages the program showed are joined with '|' as the diagnostic.
            QVERIFY2(QFile::exists(p7m), qPrintable(prompts.messages().join(QLatin1Char('|'))));
            // Each .p7m is checked against the fixture CA by a separate verifier, and exit code 0
            // means it verified.
            const ToolResult verify = VerifyCms(p7m, m_hsm.ca());
            QVERIFY2(verify.exitCode == 0, qPrintable(verify.err()));
            QVERIFY(w.frame->Riga(i)->FirmatoVisibile());
        }
        SetPrompts(nullptr);
    }

    void padesSignatureIsValid()
    {
        QTemporaryDir work;
        const QString pdf = work.filePath(QStringLiteral("Contratto.pdf"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("pdf/classic.pdf")), pdf));

        ScriptedPrompts prompts;
        prompts.pins = {QStringLiteral("12345678")};
        SetPrompts(&prompts);
        Window w;
        w.form->PAdESClick();
        // Choosing PAdES from the menu must set the global signature type before signing.
        QCOMPARE(GV.TipoFirma, quint8(TipoFirmaCode::PAdES));
        SignThroughTheWindow(w, {pdf});

        const QString signedPdf = work.filePath(QStringLiteral("Contratto_Signed.pdf"));
        QVERIFY2(QFile::exists(signedPdf), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        // pdfsig, the Poppler tool, must report the signature valid and covering the whole
        // document.
        const ToolResult check = RunTool(QStringLiteral("pdfsig"), {signedPdf});
        QVERIFY2(check.out().contains(QStringLiteral("Signature is Valid.")), qPrintable(check.out() + check.err()));
        QVERIFY(check.out().contains(QStringLiteral("Total document signed")));
        SetPrompts(nullptr);
    }
};

QTEST_MAIN(TestGuiSigningEndToEnd)
#include "tst_gui_signing_e2e.moc"
