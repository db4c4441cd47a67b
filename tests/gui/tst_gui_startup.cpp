/*
 * Runs InitializeProgram through its refusals and through a normal start, checking the Italian
 * text each refusal shows, the lines it leaves in the log, and the files a good start puts in the
 * data folder. Before any call that raises a modal window, AnswerNextModal must be armed: it
 * records the window's text in m_shown and dismisses it, so the call can return. Deployment
 * settings and XDG_DATA_HOME are changed for a single call and put back right after, so later
 * slots see the test's own setup. QtTest runs the slots in declaration order.
 */
#include "LogFile.h"
#include "app/ui/MsgDlgMA.h"
#include "app/ui/TelvarApplication.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

// The checks before any window: refusals end the start with their message.
class TstGuiStartup : public QObject {
    Q_OBJECT
private:
    // Text of the last window AnswerNextModal closed. It is cleared each time the helper is armed,
    // so a run that shows no window leaves it empty and the text comparison fails.
    QString m_shown;

    // Closes the next modal window, keeping its text.
    void AnswerNextModal()
    {
        m_shown.clear();
        // A zero delay runs the lambda at the next pass of an event loop, which is the modal
        // window's own loop once it opens, so the window already exists when this fires.
        QTimer::singleShot(0, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            QVERIFY(w);
            // Two kinds of window are handled: a plain QMessageBox, and the program's message
            // dialog, read through its child object names. Any other modal window is left open.
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                m_shown = box->text();
                box->accept();
            } else if (auto* dlg = qobject_cast<TFrmMsgDlgMA*>(w)) {
                m_shown = dlg->findChild<QLabel*>("LbMessage")->text();
                QCOMPARE(dlg->windowTitle(), QStringLiteral("Error"));
                // Clicking the button closes the dialog, so the call under test can return.
                dlg->findChild<QPushButton*>("SB_N1")->click();
            }
        });
    }

private slots:
    // Runs first, while the log still goes to the test's own data folder.
    void missingLibraryRefusesTheStart()
    {
        DeploymentSettings d = Deployment();
        // The copy is restored after the call, so later slots start with the real library name.
        const DeploymentSettings saved = d;
        d.pcscLibraryName = QStringLiteral("libtelvar-missing.so.1");
        SetDeployment(d);
        AnswerNextModal();
        QVERIFY(!InitializeProgram());
        SetDeployment(saved);
        // The message is compared only after the settings are back in place.
        QCOMPARE(m_shown, QStringLiteral("Non è stata trovata la libreria libtelvar-missing.so.1 nel "
                                         "sistema.\r\nIl programma verrà chiuso."));
        const QByteArray log = telvar::test::LogFileContent();
        QVERIFY(log.contains("Non trovata la dll libtelvar-missing.so.1"));
        // The start banner carries the build's version string, joined at compile time from
        // TELVAR_VERSION_FULL.
        QVERIFY(log.contains("initialization : ==>   TelvarSign " TELVAR_VERSION_FULL "----- Nuova esecuzione -----"));
    }

    // Qt's own texts (standard buttons, the file dialog) come in Italian once the translation is in.
    void qtTextsInItalian()
    {
        QVERIFY(InstallQtItalianTranslation());
        QVERIFY(InstallQtItalianTranslation()); // a second call keeps the one translator
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
        // The '&' mnemonic markers are removed before comparing, because a translation may place
        // them on any letter.
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Annulla"));
        QCOMPARE(buttons.button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')), QStringLiteral("Apri"));
    }

    // A start with the default settings succeeds, creates TMP, and copies ATR.TXT and the seal
    // image into the data folder.
    void normalStartStocksTheDataFolder()
    {
        QVERIFY(InitializeProgram());
        QVERIFY(QFileInfo(DataFilePath("TMP")).isDir());
        QVERIFY(QFile::exists(DataFilePath("ATR.TXT")));
        QVERIFY(QFile::exists(DataFilePath("TelvarSeal.png")));
    }

    void folderRefusals_data()
    {
        // Each row names a relative path to occupy with a plain file, paired with the refusal text
        // expected for that folder.
        QTest::addColumn<QString>("blocker"); // a file where a folder must go
        QTest::addColumn<QString>("message");
        QTest::newRow("data folder") << "TelvarSign"
                                     << "Errore impossibile creare cartella file ini.\r\n Il programma verrà chiuso.";
        QTest::newRow("TMP folder") << "TelvarSign/TMP"
                                    << "Errore impossibile creare cartella TMP.\r\n Il programma verrà chiuso.";
    }
    void folderRefusals()
    {
        QFETCH(QString, blocker);
        QTemporaryDir base;
        // Only the blocker's parent is created. For TelvarSign that parent is the base itself. For
        // TelvarSign/TMP it is a real TelvarSign folder, so only TMP is blocked.
        QDir(base.path()).mkpath(QFileInfo(base.filePath(blocker)).path());
        QFile block(base.filePath(blocker));
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // Redirecting XDG_DATA_HOME places the program's data location under the blocked base for
        // this one call.
        qputenv("XDG_DATA_HOME", QFile::encodeName(base.path()));
        AnswerNextModal();
        const bool ok = InitializeProgram();
        qputenv("XDG_DATA_HOME", saved);
        QVERIFY(!ok);
        QTEST(m_shown, "message");
    }
};

// QTEST_MAIN builds the QApplication that the modal windows need.
QTEST_MAIN(TstGuiStartup)
#include "tst_gui_startup.moc"
