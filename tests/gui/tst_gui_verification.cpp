// The verification window: opened from the File menu and by a drop of signed files the current type
// would not sign, the files and their signatures with their status in words, content that no
// signature covers named, the trust settings told, and the private folder of the extracted documents
// gone with the window.

#include "CountersignatureTestSupport.h"
#include "HsmFixture.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "TokenDevice.h"
#include "VerifyTestPki.h"
#include "app/uShellServices.h"
#include "app/uStartup.h"
#include "app/ui/AppWiring.h"
#include "app/ui/FormMain.h"
#include "app/ui/FormVerificaFirme.h"
#include "app/ui/filelist/TFileListFrame.h"
#include "app/ui/filelist/TFileListRow.h"
#include "app/verify/VerificationTexts.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "signing/batch/uFirmaASIC.h"
#include "signing/batch/uFirmaCAdES.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTreeWidget>

#include <optional>
#include <sys/stat.h>

using namespace telvar;
using namespace telvar::test;

// Each slot builds its own main window through Window, which owns it and tears it down. Files
// shared between slots are made once in initTestCase, and init and cleanup reset the global
// prompts, services, trust settings and state guard, so the slots stay independent of each other.
class TestGuiVerification : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Holds the copied HSM tokens. m_ca and m_caKey point into this folder, so it must outlive
    // them.
    QTemporaryDir m_tokens;
    // Path to the test CA certificate. It becomes the trust anchors only through
    // TrustTestCa(true).
    QString m_ca;
    // Key of that CA, used to issue the countersigner and XML signer certificates.
    QString m_caKey;
    QString m_letter;  // plain text: not a signed file
    QString m_damaged; // named .p7m, broken inside
    QString m_gone;    // named, never written
    // Emplaced in init and reset in cleanup, so each slot gets a fresh guard whose lifetime is
    // exactly the slot.
    std::optional<ProcessStateGuard> m_state;
    // Records the prompts shown. dropSendsSignedFilesToTheWindow counts how much the record grows
    // to learn how many files were refused.
    ScriptedPrompts m_prompts;

    // Records what the window asks the desktop to open, and reads it while it still exists.
    struct RecordingOpener final : DocumentOpener {
        // Every path passed in, in call order.
        QStringList opened;
        QByteArray content;
        bool OpenDocument(const QString& path) override
        {
            opened << path;
            // The file is read at once, because it sits in the window's extraction folder, which
            // is removed when the window closes.
            content = ReadAll(path);
            // Always reports success.
            return true;
        }
    } m_opener;

    struct Window {
        // Created with new and owned here; it is deleted in the destructor after unwiring.
        TForm1* form = new TForm1;
        TFileListFrame* frame = nullptr;
        Window()
        {
            WireMainWindow(form);
            // findChild returns the first TFileListFrame under the form, or nullptr if there is
            // none.
            frame = form->findChild<TFileListFrame*>();
        }
        ~Window()
        {
            UnwireMainWindow();
            // Unwiring comes before the delete, the reverse of the constructor's order.
            delete form; // with any verification window it still holds
        }
        // Found as children of the form, so a verification window that has been deleted drops out
        // of the list.
        QList<TFrmVerificaFirme*> verifications() const { return form->findChildren<TFrmVerificaFirme*>(); }
    };

    // Every test file lives in m_dir, which all slots share for the whole run.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static bool Finished(TFrmVerificaFirme* window)
    {
        // Polls InCorso while the event loop keeps running, for up to a minute. False means the
        // run did not end in time.
        return QTest::qWaitFor([window] { return !window->InCorso(); }, 60000);
    }

    // The words of a file's row, and the whole sentence behind them.
    static QString Status(TFrmVerificaFirme* window, int row) { return window->Tv_Firme->topLevelItem(row)->text(1); }
    // Reads the file row's sentence through Tip.
    static QString StatusTip(TFrmVerificaFirme* window, int row) { return Tip(window->Tv_Firme->topLevelItem(row)); }
    static QString Tip(QTreeWidgetItem* item)
    {
        // Tooltips are rich text. Converting them back to plain text decodes any escaped markup
        // and lets them be compared with plain strings.
        return QTextDocumentFragment::fromHtml(item->toolTip(1)).toPlainText();
    }

    // Reads only the top-level items, which are the file rows, not the signatures nested under
    // them.
    static QStringList Names(QTreeWidget* tree)
    {
        QStringList names;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            names << tree->topLevelItem(i)->text(0);
        return names;
    }

    static QStringList ListNames(TFileListFrame* frame)
    {
        QStringList names;
        for (int i = 0; i < frame->LB_FileToSign()->count(); ++i)
            names << QFileInfo(frame->Riga(i)->Text()).fileName();
        return names;
    }

    void TrustTestCa(bool trust)
    {
        DeploymentSettings deployment = Deployment();
        // An empty path means no trust anchors, which is the state init puts every slot in.
        deployment.signatureTrustAnchors = trust ? m_ca : QString();
        SetDeployment(deployment);
    }

    // docs/verification-window.png is taken from here (TELVAR_SCREENSHOT=path, best under Xvfb).
    static void Screenshot(TFrmVerificaFirme* window, const char* variable = "TELVAR_SCREENSHOT")
    {
        // With the variable unset nothing happens, so an ordinary run never shows the window.
        if (const QString shot = qEnvironmentVariable(variable); !shot.isEmpty()) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            // A short wait lets the window finish painting before the grab.
            QTest::qWait(200);
            QVERIFY(window->grab().save(shot));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Copies the FIRMA token set into m_tokens. The CA certificate and key paths come from
        // this copy.
        const HsmTokens hsm = CopyHsmTokens(m_tokens.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        m_ca = hsm.ca();
        m_caKey = hsm.dir + QStringLiteral("/ca.key");
        // Prepares the data folder as a first start would: folders, resource files, and first-run
        // values in GV.
        QCOMPARE(EnsureDataFolders(), IniDirResult::Ok);
        StockResourceFiles(DataFolder());
        SetFirstRunValues(GV);
        m_letter = path(QStringLiteral("lettera.txt"));
        QVERIFY(WriteAll(m_letter, "Gentile cliente,\nnessuna firma qui.\n"));
        m_damaged = path(QStringLiteral("danneggiato.pdf.p7m"));
        // Fixed bytes under a .p7m name. Later slots reuse the same bytes for other envelope
        // files.
        QVERIFY(WriteAll(m_damaged, QByteArray::fromHex("3082ffff06092a864886f70d010702a0")));
        // Only the path is made and nothing is ever written there, so the window finds the file
        // missing.
        m_gone = path(QStringLiteral("sparito.pdf.p7s"));
    }

    void init()
    {
        m_state.emplace();
        // The recorders are cleared and installed as the prompt and document-opening services, so
        // their counts start at zero for each slot.
        m_prompts.shown.clear();
        SetPrompts(&m_prompts);
        m_opener.opened.clear();
        SetServices({.documents = &m_opener});
        // Every slot starts untrusted. Slots that need the CA call TrustTestCa(true) themselves.
        TrustTestCa(false);
    }
    void cleanup() { m_state.reset(); }

    void openedFromTheFileMenu()
    {
        Window w;
        QStringList chosen;
        // The chooser returns whatever chosen holds at the moment the action is triggered, so one
        // action serves both the cancelled case and the chosen case.
        w.form->SetSignedFileChooser([&chosen] { return chosen; });
        QAction* entry = w.form->findChild<QAction*>(QStringLiteral("VerificaFirme"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Verifica file firmati..."));

        entry->trigger(); // the dialog cancelled: nothing to verify
        QVERIFY(w.verifications().isEmpty());

        // An unsigned text file, a broken envelope and an absent file each lead to a different row
        // outcome.
        chosen = {m_letter, m_damaged, m_gone};
        entry->trigger();
        QCOMPARE(w.verifications().size(), 1);
        TFrmVerificaFirme* window = w.verifications().front();
        QVERIFY(Finished(window));

        // Rows keep the order in which the files were chosen.
        QCOMPARE(Names(window->Tv_Firme), QStringList({"lettera.txt", "danneggiato.pdf.p7m", "sparito.pdf.p7s"}));
        QCOMPARE(Status(window, 0), QStringLiteral("Non è un file firmato"));
        QCOMPARE(StatusTip(window, 0), QStringLiteral("Il file non è un file firmato in un formato riconosciuto"));
        QCOMPARE(Status(window, 2), QStringLiteral("File non leggibile"));
        QCOMPARE(StatusTip(window, 2), QStringLiteral("Il file non esiste o non è leggibile"));
        // The damaged envelope is never called valid, whatever the engine can say of it.
        QVERIFY(!StatusTip(window, 1).isEmpty());
        QVERIFY2(!Status(window, 1).startsWith(QLatin1String("Firma valida")), qPrintable(Status(window, 1)));
        // Every row carries an icon, whatever its outcome.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!window->Tv_Firme->topLevelItem(i)->icon(0).isNull());

        // Nothing is trusted: said at the top, and revocation is said not to be checked.
        QVERIFY(window->Lb_Avviso->isVisibleTo(window));
        QVERIFY(window->Lb_Avviso->text().contains(QStringLiteral("Nessuna autorità di certificazione")));
        QVERIFY(window->Lb_Stato->text().contains(QLatin1String("revoca")));
        // Pb_Verifica is hidden once the run has ended; it shows only while the window is busy.
        QVERIFY(!window->Pb_Verifica->isVisibleTo(window));

        // Selecting the unsigned file fills the details with its path and its sentence. The open
        // button stays disabled, because there is no document to open.
        window->Tv_Firme->setCurrentItem(window->Tv_Firme->topLevelItem(0));
        QVERIFY(window->Tx_Dettagli->toPlainText().contains(m_letter));
        QVERIFY(window->Tx_Dettagli->toPlainText().contains(StatusTip(window, 0)));
        QVERIFY(!window->Bt_ApriDocumento->isEnabled());
    }

    // Names come from outside: markup in them is shown as written, never rendered.
    void markupInNamesIsShownAsText()
    {
        // The name mixes an image tag, an ampersand, and unclosed bold and italic tags, so any
        // rendering would change the visible text.
        const QString name = QStringLiteral("<img src=x> & <b>Offerta <i>allegati.pdf.p7m");
        const QString file = path(name);
        // Uses the same fixed bytes as m_damaged; only the name matters here.
        QVERIFY(WriteAll(file, QByteArray::fromHex("3082ffff06092a864886f70d010702a0")));
        Window w;
        w.form->VerificaFileFirmati({file});
        TFrmVerificaFirme* window = w.verifications().front();
        QVERIFY(Finished(window));
        QTreeWidgetItem* item = window->Tv_Firme->topLevelItem(0);
        QCOMPARE(item->text(0), name);
        // The path tooltip, read back as plain text, must equal the path, which shows the markup
        // was escaped rather than interpreted.
        QCOMPARE(QTextDocumentFragment::fromHtml(item->toolTip(0)).toPlainText(), file);
        window->Tv_Firme->setCurrentItem(item);
        QVERIFY2(window->Tx_Dettagli->toPlainText().contains(name), qPrintable(window->Tx_Dettagli->toPlainText()));
    }

    // A trust bundle the installation names but that cannot be read stops the verification.
    void unreadableTrustBundleIsShown()
    {
        DeploymentSettings deployment = Deployment();
        // A path in m_dir that is never written, so the bundle cannot be read.
        deployment.signatureTrustAnchors = path(QStringLiteral("autorita-mancanti.pem"));
        SetDeployment(deployment);
        Window w;
        w.form->VerificaFileFirmati({m_letter});
        TFrmVerificaFirme* window = w.verifications().front();
        QVERIFY(Finished(window));
        QVERIFY(window->Lb_Avviso->isVisibleTo(window));
        QVERIFY(window->Lb_Avviso->text().contains(deployment.signatureTrustAnchors));
        QVERIFY(window->Lb_Avviso->text().contains(QStringLiteral("Nessun file è stato verificato")));
        // The file row reads Non verificato instead of any outcome, because verification never
        // started.
        QCOMPARE(Status(window, 0), QStringLiteral("Non verificato"));
    }

    void dropSendsSignedFilesToTheWindow_data()
    {
        // Each row gives the signature type selected, the files offered, the files left in the
        // list to sign, the files sent to verification, the number of refusal prompts, and whether
        // the files arrive through the file dialog.
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("verified");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("byDialog"); // named in the file dialog rather than dropped
        // busta.pdf.p7m goes to verification and semplice.pdf is listed. note.txt is refused,
        // which raises one prompt.
        QTest::newRow("PAdES: the envelope is verified, the PDF listed, the text refused")
            << int(TipoFirmaCode::PAdES) << QStringList{"busta.pdf.p7m", "semplice.pdf", "note.txt"}
            << QStringList{"semplice.pdf"} << QStringList{"busta.pdf.p7m"} << 1 << false;
        QTest::newRow("PAdES, the names typed in the file dialog")
            << int(TipoFirmaCode::PAdES) << QStringList{"busta.pdf.p7m", "semplice.pdf", "note.txt"}
            << QStringList{"semplice.pdf"} << QStringList{"busta.pdf.p7m"} << 1 << true;
        // Under CAdES nothing is verified, so the slot returns before looking for a window.
        QTest::newRow("CAdES signs any file, envelopes too")
            << int(TipoFirmaCode::CAdES) << QStringList{"busta.pdf.p7m", "note.txt"}
            << QStringList{"busta.pdf.p7m", "note.txt"} << QStringList{} << 0 << false;
        // firmato.pdf holds a /Sig dictionary with a ByteRange and is sent to verification.
        // dati.xml stays in the list for XAdES.
        QTest::newRow("XAdES: a signed PDF is verified")
            << int(TipoFirmaCode::XAdES) << QStringList{"firmato.pdf", "dati.xml"} << QStringList{"dati.xml"}
            << QStringList{"firmato.pdf"} << 0 << false;
    }
    void dropSendsSignedFilesToTheWindow()
    {
        QFETCH(int, type);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, verified);
        QFETCH(int, refusals);
        QFETCH(bool, byDialog);
        QTemporaryDir folder;
        // Content keyed by name: busta.pdf.p7m has the envelope bytes, and only firmato.pdf
        // carries a signature dictionary.
        const QMap<QString, QByteArray> contents = {
            {"busta.pdf.p7m", QByteArray::fromHex("3082ffff06092a864886f70d010702a0")},
            {"semplice.pdf", "%PDF-1.7\n1 0 obj<<>>endobj\n%%EOF\n"},
            {"firmato.pdf", "%PDF-1.7\n1 0 obj<</Type/Sig/ByteRange[0 10 20 30]>>endobj\n%%EOF\n"},
            {"dati.xml", "<dati/>"},
            {"note.txt", "note"}};
        QStringList paths;
        for (const QString& name : dropped) {
            paths << folder.filePath(name);
            QVERIFY(WriteAll(paths.last(), contents.value(name)));
        }

        Window w;
        // Sets the type through the form's click handlers. The default branch covers XAdES, the
        // only other type in the data.
        switch (type) {
        case TipoFirmaCode::PAdES:
            w.form->PAdESClick();
            break;
        case TipoFirmaCode::CAdES:
            w.form->CAdESClick();
            break;
        default:
            w.form->XAdESClick();
            break;
        }
        // Confirms that the click changed the global type before any file is offered.
        QCOMPARE(int(GV.TipoFirma), type);
        // The prompt count before the offer. The difference afterwards is the number of refusals.
        const qsizetype shownBefore = m_prompts.shown.size();
        if (byDialog) {
            // The chooser ignores its arguments and returns the prepared paths, as if they had
            // been typed into the dialog.
            w.frame->SetSceltaFile([&paths](const QString&, const QString&, const QString&) { return paths; });
            w.frame->BT_SelectFileClick();
        } else {
            w.frame->LB_FileToSignDragDrop(paths);
        }

        QCOMPARE(ListNames(w.frame), listed);
        QCOMPARE(m_prompts.shown.size() - shownBefore, refusals);
        // With no files to verify, no window may be opened.
        if (verified.isEmpty()) {
            QVERIFY(w.verifications().isEmpty());
            return;
        }
        QCOMPARE(w.verifications().size(), 1);
        TFrmVerificaFirme* window = w.verifications().front();
        // The names are checked before waiting, so the rows must already exist when the window
        // opens.
        QCOMPARE(Names(window->Tv_Firme), verified);
        QVERIFY(Finished(window));
    }

    void temporaryFolderGoesWithTheWindow()
    {
        Window w;
        w.form->VerificaFileFirmati({m_letter, m_damaged});
        // The QPointer becomes null once the window is deleted, which is how the close is
        // observed.
        QPointer<TFrmVerificaFirme> window = w.verifications().front();
        const QString folder = window->CartellaEstrazione();
        QVERIFY(!folder.isEmpty());
        struct stat st {};
        // stat must succeed on the folder and report permission bits 0700, so only the owner can
        // access it.
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        // Busy until the run's end reaches the window through the event loop.
        QVERIFY(window->InCorso());
        QVERIFY(window->Pb_Verifica->isVisibleTo(window));
        QVERIFY(window->Tx_Dettagli->toPlainText().contains(QLatin1String("Verifica in corso")));
        QVERIFY(Finished(window));
        QVERIFY(!window->Pb_Verifica->isVisibleTo(window));

        // QTRY_VERIFY keeps the event loop running until the window's deletion has happened. Only
        // then is the folder checked.
        QTest::mouseClick(window->Bt_Chiudi, Qt::LeftButton);
        QTRY_VERIFY(window.isNull());
        QVERIFY(!QFileInfo::exists(folder));

        // Closed while it still runs: the run ends first, then the folder goes.
        w.form->VerificaFileFirmati({m_damaged, m_letter, m_gone});
        QPointer<TFrmVerificaFirme> early = w.verifications().front();
        // The folder path is taken before closing, because the window will be gone.
        const QString earlyFolder = early->CartellaEstrazione();
        QVERIFY(early->InCorso());
        early->close();
        QTRY_VERIFY(early.isNull());
        QVERIFY(!QFileInfo::exists(earlyFolder));
    }

    // A CAdES envelope made by the program's own signer, and a copy with one byte of the document
    // changed. Checked once the engine verifies CMS; until then the engine says it cannot.
    void ownCadesSignatureAndTamperedCopy()
    {
        const QByteArray document = "Contratto di fornitura: il documento firmato.\n";
        const QString input = path(QStringLiteral("Contratto.txt"));
        const QString signedFile = path(QStringLiteral("Contratto_Signed.txt.p7m"));
        const QString tampered = path(QStringLiteral("Contratto_Alterato.txt.p7m"));
        // The files are made only when the signed envelope is not already present, so a repeated
        // run of this slot reuses them.
        if (!QFileInfo::exists(signedFile)) {
            QVERIFY(WriteAll(input, document));
            QTemporaryDir tokens;
            auto token = OpenTokenDevice(tokens.path(), QStringLiteral("FIRMA"));
            QVERIFY2(token->ok(), qPrintable(token->error));
            const auto signedOk = SignCAdESFile(*token->device, input, signedFile);
            QVERIFY2(signedOk.ok(), signedOk.ok() ? "" : signedOk.error().message.c_str());
            QByteArray envelope = ReadAll(signedFile);
            // Capitalizes the first letter of a word of the document inside the envelope. The
            // length is unchanged, and the expected outcome is a content digest mismatch.
            const qsizetype at = envelope.indexOf("fornitura");
            QVERIFY(at > 0);
            envelope[at] = 'F';
            QVERIFY(WriteAll(tampered, envelope));
        }
        TrustTestCa(true);

        Window w;
        w.form->VerificaFileFirmati({signedFile, tampered, m_letter});
        QPointer<TFrmVerificaFirme> window = w.verifications().front();
        const QString folder = window->CartellaEstrazione();
        QVERIFY(Finished(window));
        QVERIFY(!window->Lb_Avviso->isVisibleTo(window)); // the test CA is trusted
        QTreeWidgetItem* own = window->Tv_Firme->topLevelItem(0);
        // Selects the signature row when there is one, so a screenshot shows its details.
        if (own->childCount() > 0)
            window->Tv_Firme->setCurrentItem(own->child(0));
        Screenshot(window);

        // The sentence the window gives when the engine reports NotSupported. If row 0 shows it,
        // the slot is skipped instead of failing.
        const engine::Error unavailable{engine::ErrorCode::NotSupported, {}};
        if (StatusTip(window, 0) == FileFailureText(unavailable))
            QSKIP("this build cannot verify CMS signatures yet");

        QCOMPARE(Status(window, 0), QStringLiteral("Firma valida"));
        QCOMPARE(own->childCount(), 1);
        QCOMPARE(own->child(0)->text(1), QStringLiteral("Valida"));
        const QString details = window->Tx_Dettagli->toPlainText();
        // The details of a valid signature must name the tax code, the signer's certificate, its
        // issuer and the revocation state.
        for (const char* words : {"Codice fiscale", "Certificato del firmatario", "Emesso da", "revoca"})
            QVERIFY2(details.contains(QLatin1String(words)), qPrintable(details));

        QCOMPARE(Status(window, 1), QStringLiteral("Firma non valida"));
        QCOMPARE(Tip(window->Tv_Firme->topLevelItem(1)->child(0)),
                 ReasonText(engine::verify::Reason::ContentDigestMismatch));

        window->Tv_Firme->setCurrentItem(own);
        QVERIFY(window->Bt_ApriDocumento->isEnabled());
        // The open goes through m_opener with a path inside the extraction folder. The content
        // read there must equal the original document byte for byte.
        QTest::mouseClick(window->Bt_ApriDocumento, Qt::LeftButton);
        QCOMPARE(m_opener.opened.size(), 1);
        QVERIFY(m_opener.opened.front().startsWith(folder + QLatin1Char('/')));
        QCOMPARE(m_opener.content, document);

        window->close();
        QTRY_VERIFY(window.isNull());
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A countersignature is listed under the signature it countersigns, and says so.
    void countersignatureUnderItsSignature()
    {
        const QString input = path(QStringLiteral("Delibera.txt"));
        const QString signedFile = path(QStringLiteral("Delibera_Signed.txt.p7m"));
        const QString countersigned = path(QStringLiteral("Delibera_Controfirmata.txt.p7m"));
        QVERIFY(WriteAll(input, "Delibera del consiglio n. 7\n"));
        {
            QTemporaryDir tokens;
            auto token = OpenTokenDevice(tokens.path(), QStringLiteral("FIRMA"));
            QVERIFY2(token->ok(), qPrintable(token->error));
            const auto signedOk = SignCAdESFile(*token->device, input, signedFile);
            QVERIFY2(signedOk.ok(), signedOk.ok() ? "" : signedOk.error().message.c_str());
        }
        // Issues a VERDI ANNA leaf certificate under the test CA into m_dir as verdi.pem and
        // verdi.key. An empty string means success.
        QCOMPARE(IssueCertificate(m_dir.path(), QStringLiteral("verdi"), QStringLiteral("/C=IT/CN=VERDI ANNA"), m_ca,
                                  m_caKey, QStringLiteral("leaf")),
                 QString());
        CountersignatureLevel level;
        level.certificate = path(QStringLiteral("verdi.pem"));
        level.key = path(QStringLiteral("verdi.key"));
        // Two levels with the same certificate: the first countersigns signature 1, the second
        // countersigns that countersignature. That makes three signatures in all.
        QCOMPARE(AddCountersignatures(signedFile, countersigned, {level, level}), QString());
        TrustTestCa(true);

        Window w;
        w.form->VerificaFileFirmati({countersigned});
        TFrmVerificaFirme* window = w.verifications().front();
        QVERIFY(Finished(window));
        // The count covers every signature in the tree, countersignatures included.
        QCOMPARE(Status(window, 0), QStringLiteral("3 firme, tutte valide"));
        QTreeWidgetItem* file = window->Tv_Firme->topLevelItem(0);
        QCOMPARE(file->childCount(), 1);
        QTreeWidgetItem* first = file->child(0);
        // Labels number the signatures across the whole file: Firma 1, then Controfirma 2 and
        // Controfirma 3, each nested one level deeper.
        QCOMPARE(first->text(0), QStringLiteral("Firma 1 - ROSSI MARIO"));
        QCOMPARE(first->childCount(), 1);
        QTreeWidgetItem* countersignature = first->child(0);
        QCOMPARE(countersignature->text(0), QStringLiteral("Controfirma 2 - VERDI ANNA"));
        QCOMPARE(countersignature->text(1), QStringLiteral("Valida"));
        QVERIFY(countersignature->isExpanded()); // its own countersignature shows
        QCOMPARE(countersignature->childCount(), 1);
        QCOMPARE(countersignature->child(0)->text(0), QStringLiteral("Controfirma 3 - VERDI ANNA"));

        window->Tv_Firme->setCurrentItem(countersignature);
        const QString details = window->Tx_Dettagli->toPlainText();
        // The details of the selected countersignature start with its own label and name the
        // signature it countersigns.
        QVERIFY2(details.startsWith(QStringLiteral("Controfirma 2")), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("Controfirma della firma #1")), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("VERDI ANNA")), qPrintable(details));
        Screenshot(window, "TELVAR_SCREENSHOT_COUNTERSIGNATURE");
    }

    // A container whose signature holds, with a file added after signing: the file is not valid as
    // a whole, its row and details name the added entry, and only the signed documents are offered.
    void containerWithAnEntryNoSignatureCovers()
    {
        const QString input = path(QStringLiteral("Verbale.txt"));
        const QString attachment = path(QStringLiteral("Presenze.txt"));
        const QString container = path(QStringLiteral("Verbale.asice"));
        QVERIFY(WriteAll(input, "Verbale della riunione del 3 marzo.\n"));
        QVERIFY(WriteAll(attachment, "Presenti: 7\n"));
        {
            QTemporaryDir tokens;
            auto token = OpenTokenDevice(tokens.path(), QStringLiteral("FIRMA"));
            QVERIFY2(token->ok(), qPrintable(token->error));
            // Both files go into one container under one signature.
            const auto signedOk = SignASiCContainer(*token->device, {input, attachment}, container);
            QVERIFY2(signedOk.ok(), signedOk.ok() ? "" : signedOk.error().message.c_str());
        }
        // Appends an entry with Python's zipfile in append mode. The signed entries stay
        // untouched, so the signature still holds but covers less than the whole container.
        const ToolResult added = RunTool(QStringLiteral("python3"),
                                         {QStringLiteral("-c"),
                                          QStringLiteral("import sys, zipfile\n"
                                                         "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                                                         "    z.writestr('aggiunto.txt', 'aggiunto dopo la firma')\n"),
                                          container});
        QVERIFY2(added.exitCode == 0, qPrintable(added.describe()));
        TrustTestCa(true);

        Window w;
        w.form->VerificaFileFirmati({container});
        QPointer<TFrmVerificaFirme> window = w.verifications().front();
        const QString folder = window->CartellaEstrazione();
        QVERIFY(Finished(window));
        // The file-level status joins a valid signature with the presence of uncovered content.
        QCOMPARE(Status(window, 0),
                 QStringLiteral("Firma valida, ma il file contiene elementi non coperti da alcuna firma"));
        QVERIFY2(StatusTip(window, 0).contains(QStringLiteral("Contenuto non coperto da alcuna firma: aggiunto.txt")),
                 qPrintable(StatusTip(window, 0)));
        QTreeWidgetItem* file = window->Tv_Firme->topLevelItem(0);
        QCOMPARE(file->child(0)->text(1), QStringLiteral("Valida")); // the signature holds for what it covers

        window->Tv_Firme->setCurrentItem(file);
        const QString details = window->Tx_Dettagli->toPlainText();
        const qsizetype heading = details.indexOf(QStringLiteral("Contenuto non coperto da alcuna firma"));
        QVERIFY2(heading >= 0, qPrintable(details));
        // The entry name must come after the heading, not merely appear somewhere in the details.
        QVERIFY2(details.indexOf(QStringLiteral("aggiunto.txt"), heading) > heading, qPrintable(details));
        // The documents "Apri il documento" offers: those the signature covers.
        const qsizetype documents = details.indexOf(QStringLiteral("Documenti contenuti"));
        QVERIFY2(documents >= 0, qPrintable(details));
        // From the Documenti contenuti heading onward, the added entry must not appear.
        QVERIFY2(!details.mid(documents).contains(QStringLiteral("aggiunto.txt")), qPrintable(details));
        // Subfolder 1 of the extraction folder holds exactly the two signed documents.
        QCOMPARE(FolderEntries(QDir(folder).filePath(QStringLiteral("1"))),
                 (QStringList{QStringLiteral("Presenze.txt"), QStringLiteral("Verbale.txt")}));
    }

    // An XML signature's document may hold unsigned look-alikes beside what was signed: the window
    // names what each signature covers in words, never opens the file as the signed document, and
    // shows the content as signed instead. A signature over an object wrapped in a new root beside
    // a look-alike, one over the whole document, one over an object too large to show.
    void xmlSignatureShowsWhatWasSigned()
    {
        // Certificate for BIANCHI LUCIA under the test CA. Its DER form goes into the XAdES
        // templates.
        QCOMPARE(IssueCertificate(m_dir.path(), QStringLiteral("bianchi"), QStringLiteral("/C=IT/CN=BIANCHI LUCIA"),
                                  m_ca, m_caKey, QStringLiteral("leaf")),
                 QString());
        const QString pem = path(QStringLiteral("bianchi.pem"));
        QCOMPARE(Openssl({"x509", "-in", pem, "-outform", "DER", "-out", path(QStringLiteral("bianchi.der"))}),
                 QString());
        const QByteArray cert = ReadAll(path(QStringLiteral("bianchi.der")));
        const QByteArray time = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate).toLatin1();
        // A reference to the ds:Object whose Id is obj. The empty DigestValue is filled in by
        // xmlsec1 when it signs.
        const QByteArray objectReference =
            "<ds:Reference URI=\"#obj\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
            "<ds:DigestValue/></ds:Reference>";
        // An empty URI with the enveloped-signature transform makes the signature cover the whole
        // document except the signature itself.
        const QByteArray enveloped =
            "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";
        // Writes the template next to the output and signs it with xmlsec1. The --id-attr options
        // name Id as the id attribute of SignedProperties and ds:Object, so the references
        // resolve.
        auto sign = [&](const QString& name, const QByteArray& document) {
            QVERIFY(WriteAll(path(name + QStringLiteral(".tpl")), document));
            const ToolResult r =
                RunTool(QStringLiteral("xmlsec1"),
                        {"--sign", "--privkey-pem", path(QStringLiteral("bianchi.key")) + "," + pem, "--id-attr:Id",
                         "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--id-attr:Id",
                         "http://www.w3.org/2000/09/xmldsig#:Object", "--output", path(name), path(name + ".tpl")});
            QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        };
        const QByteArray prolog = "<?xml version=\"1.0\"?>\n";
        sign(QStringLiteral("fattura.xml"),
             prolog +
                 XadesTemplate(cert, objectReference,
                               "<ds:Object Id=\"obj\"><Fattura xmlns=\"urn:f\"><Importo>100.00</Importo></Fattura>"
                               "</ds:Object>",
                               time) +
                 "\n");
        QByteArray wrapped = ReadAll(path(QStringLiteral("fattura.xml")));
        // After signing, the signature is wrapped in a new Busta root beside a look-alike Fattura
        // with a different Importo. The signed object itself is unchanged, so the signature still
        // holds.
        wrapped.replace("<ds:Signature ",
                        "<Busta><Fattura xmlns=\"urn:f\"><Importo>900000.00</Importo></Fattura><ds:Signature ");
        wrapped.replace("</ds:Signature>", "</ds:Signature></Busta>");
        const QString wrappedFile = path(QStringLiteral("fattura-busta.xml"));
        QVERIFY(WriteAll(wrappedFile, wrapped));
        sign(QStringLiteral("intero.xml"),
             prolog + "<doc><a>documento intero</a>" + XadesTemplate(cert, enveloped, {}, time) + "</doc>\n");
        // An object of 1100 KiB, larger than the window will show.
        sign(QStringLiteral("grande.xml"),
             prolog +
                 XadesTemplate(cert, objectReference,
                               "<ds:Object Id=\"obj\">" + QByteArray(1100 * 1024, 'x') + "</ds:Object>", time) +
                 "\n");
        TrustTestCa(true);

        Window w;
        w.form->VerificaFileFirmati(
            {wrappedFile, path(QStringLiteral("intero.xml")), path(QStringLiteral("grande.xml"))});
        TFrmVerificaFirme* window = w.verifications().front();
        QVERIFY(Finished(window));
        QCOMPARE(Status(window, 0),
                 QStringLiteral("Firma valida, ma il file contiene elementi non coperti da alcuna firma"));
        QVERIFY2(StatusTip(window, 0).contains(
                     QStringLiteral("Contenuto non coperto da alcuna firma: elemento /Busta/Fattura")),
                 qPrintable(StatusTip(window, 0)));
        // Text of the Tx_ContenutoFirmato viewer, or an empty string when the viewer is absent or
        // hidden.
        auto shown = [window]() -> QString {
            const auto* viewer = window->findChild<QPlainTextEdit*>(QStringLiteral("Tx_ContenutoFirmato"));
            return viewer != nullptr && viewer->isVisible() ? viewer->toPlainText() : QString();
        };

        // The wrapped file: its signature, what it covers in words, the signed object as signed.
        QTreeWidgetItem* signature = window->Tv_Firme->topLevelItem(0)->child(0);
        QCOMPARE(signature->text(1), QStringLiteral("Valida"));
        window->Tv_Firme->setCurrentItem(signature);
        QString details = window->Tx_Dettagli->toPlainText();
        // The covered part is named by its element path: the object inside the signature, now
        // under Busta.
        QVERIFY2(details.contains(QStringLiteral("elemento /Busta/ds:Signature/ds:Object[1]")), qPrintable(details));
        // The open button stays disabled for this signature, while the show-content button is
        // enabled.
        QVERIFY(!window->Bt_ApriDocumento->isEnabled());
        QVERIFY(window->Bt_MostraContenuto->isEnabled());
        QTest::mouseClick(window->Bt_MostraContenuto, Qt::LeftButton);
        QString content = shown();
        QVERIFY2(content.startsWith(QStringLiteral("Firma 1 - elemento /Busta/ds:Signature/ds:Object[1]:\n")),
                 qPrintable(content));
        QVERIFY2(content.contains(QStringLiteral("<Importo>100.00</Importo>")), qPrintable(content));
        // The look-alike amount must never appear, only the signed 100.00, and nothing may be
        // handed to the opener.
        QVERIFY2(!content.contains(QStringLiteral("900000")), qPrintable(content));
        QVERIFY(m_opener.opened.isEmpty());
        // Closing the dialog hides the viewer, so shown() reports only what the next click opens.
        window->findChild<QDialog*>(QStringLiteral("FrmContenutoFirmato"))->close();

        // The whole document: said in words, shown without the signature.
        window->Tv_Firme->setCurrentItem(window->Tv_Firme->topLevelItem(1));
        // The show-content button is enabled on the file row as well.
        QVERIFY(window->Bt_MostraContenuto->isEnabled());
        window->Tv_Firme->setCurrentItem(window->Tv_Firme->topLevelItem(1)->child(0));
        details = window->Tx_Dettagli->toPlainText();
        QVERIFY2(details.contains(QStringLiteral("l'intero documento")), qPrintable(details));
        QTest::mouseClick(window->Bt_MostraContenuto, Qt::LeftButton);
        content = shown();
        QVERIFY2(content.startsWith(QStringLiteral("Firma 1 - l'intero documento:\n<doc><a>documento intero</a>")),
                 qPrintable(content));
        // The shown document leaves out the enveloped signature, so no SignatureValue appears.
        QVERIFY(!content.contains(QStringLiteral("SignatureValue")));

        // Past what the window holds of a file: named, not shown.
        window->Tv_Firme->setCurrentItem(window->Tv_Firme->topLevelItem(2)->child(0));
        QTest::mouseClick(window->Bt_MostraContenuto, Qt::LeftButton);
        // Past the size limit, the label is followed by a note in place of the content.
        QCOMPARE(shown(), QStringLiteral("Firma 1 - elemento /ds:Signature/ds:Object[1]:\ncontenuto troppo grande per "
                                         "essere mostrato"));
        QVERIFY(m_opener.opened.isEmpty());
    }
};

// QTEST_MAIN provides the QApplication that the windows need.
QTEST_MAIN(TestGuiVerification)
#include "tst_gui_verification.moc"
