/*
 * Checks the start-up helpers against real folders, processes and sockets: creating the data
 * folders and keeping them private, stocking embedded resources into a folder without overwriting
 * a user's files, finding native libraries, probing a TCP endpoint, judging an inserted smart card
 * against the configured one, and turning command-line arguments into absolute file paths. Each
 * slot stands alone. Each data-driven slot pairs a _data function, which lists named rows, with a
 * test function that fetches those columns by name. The folder tests work on whatever DataFolder()
 * returns rather than on a QTemporaryDir, so EnsureDataFolders must tolerate being called again
 * and again.
 */
#include "TestTools.h"
#include "app/uShellServices.h"
#include "app/uStartup.h"
#include "foundation/DataFolder.h"
#include "foundation/ResourceStock.h"
#include "foundation/uGlobalDefinitions.h"

#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace telvar;
using telvar::test::ReadAll;

class TstAppStartup : public QObject {
    Q_OBJECT
private slots:
    void foldersAreCreated()
    {
        // EnsureDataFolders runs first because the folder and temporary-name checks below only
        // hold once it reports Ok. GenTempFileName joins the name to the TMP folder unchanged, so
        // "x.txt" becomes <data>/TMP/x.txt.
        QCOMPARE(EnsureDataFolders(), IniDirResult::Ok);
        QVERIFY(QFileInfo(DataFolder()).isDir());
        QVERIFY(QFileInfo(DataFilePath("TMP")).isDir());
        QCOMPARE(GenTempFileName("x.txt"), QDir(DataFilePath("TMP")).filePath("x.txt"));
    }

    // The data folder and its TMP are private at every start, not only when created: a folder that
    // an earlier version, another program or the user left open to others is closed again.
    void foldersArePrivateAtEveryStart_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        // An empty folder name selects the data folder itself and "TMP" selects its temporary
        // subfolder; the modes are octal.
        QTest::newRow("data folder 0777") << "" << 0777;
        QTest::newRow("data folder 0755") << "" << 0755;
        QTest::newRow("TMP 0777") << "TMP" << 0777;
        QTest::newRow("TMP 0750") << "TMP" << 0750;
    }

    void foldersArePrivateAtEveryStart()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QCOMPARE(EnsureDataFolders(), IniDirResult::Ok);
        const QString path = folder.isEmpty() ? DataFolder() : DataFilePath(folder);
        // The folder is loosened between two calls, so the second call has to tighten a folder
        // that already exists. chmod must succeed, or the row would test nothing.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        QCOMPARE(EnsureDataFolders(), IniDirResult::Ok);
        // Both folders are checked whichever one was loosened, so tightening one must not leave
        // the other open.
        for (const QString& each : {DataFolder(), DataFilePath("TMP")}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(each).constData(), &st), 0);
            // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid
            // and sticky bits, so only owner rwx passes; for example 040700 & 07777 gives 0700.
            QCOMPARE(st.st_mode & 07777, static_cast<mode_t>(0700));
        }
    }

    void stockingWritesMissingFilesFromResources()
    {
        QTemporaryDir dir;
        // In a fresh empty folder every resource is missing, so the list of written names must be
        // exactly as long as the resource table.
        const QStringList written = StockResourceFiles(dir.path());
        QCOMPARE(written.size(), StockedResources().size());
        for (const StockedResource& r : StockedResources()) {
            // Each stocked file must be non-empty and byte-identical to its embedded resource; the
            // file name is printed on failure.
            const QByteArray data = ReadAll(dir.filePath(r.fileName));
            QVERIFY2(!data.isEmpty(), qPrintable(r.fileName));
            QCOMPARE(data, ReadAll(r.resourcePath));
        }
        // Loading the stocked images with QImage shows that the copies decode as images, not
        // merely that some bytes arrived.
        QImage seal(dir.filePath("TelvarSeal.png"));
        QCOMPARE(seal.size(), QSize(617, 282));
        QCOMPARE(QImage(dir.filePath("TimbroFake.png")).size(), QSize(600, 274));
        QCOMPARE(QImage(dir.filePath("PAdESSeal.png")).size(), QSize(261, 300));
        // The card table starts with its version line and ends its lines in CRLF.
        const QByteArray atr = ReadAll(dir.filePath("ATR.TXT"));
        // The first line must be three dot-separated numbers followed by CRLF, e.g. "1.2.3\r\n".
        // Latin-1 is used so that every byte maps to exactly one character.
        QVERIFY(
            QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\r\\n")).match(QString::fromLatin1(atr)).hasMatch());
        // More than ten CRLF pairs rules out a table that was cut down to a few lines.
        QVERIFY(atr.count("\r\n") > 10);
        QCOMPARE(atr.count('\n'), atr.count("\r\n")); // no line ends in a bare LF
        QCOMPARE(atr.count('\r'), atr.count("\r\n")); // nor in a bare CR
        // The last line is terminated too, so the file ends with CRLF.
        QVERIFY(atr.endsWith("\r\n"));
    }

    void stockingNeverOverwrites()
    {
        QTemporaryDir dir;
        const QByteArray mine("the user's own seal");
        // Two stocked names are taken beforehand by files whose content matches no resource.
        for (const char* name : {"PAdESSeal.png", "ATR.TXT"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(mine);
        }
        const QStringList written = StockResourceFiles(dir.path());
        QVERIFY(!written.contains("PAdESSeal.png"));
        QVERIFY(!written.contains("ATR.TXT"));
        // The remaining resources are still written when some names are taken,
        // PAdESSealDefault.png among them.
        QVERIFY(written.contains("PAdESSealDefault.png"));
        // The user's bytes survive unchanged under both names.
        QCOMPARE(ReadAll(dir.filePath("PAdESSeal.png")), mine);
        QCOMPARE(ReadAll(dir.filePath("ATR.TXT")), mine);
        // A second run writes nothing at all.
        QVERIFY(StockResourceFiles(dir.path()).isEmpty());
    }

    // A copy cut short by a full disk (empty or a beginning of the resource) is completed; a file
    // of the same size that differs is the user's and stays.
    void stockingRepairsCutShortCopies()
    {
        QTemporaryDir dir;
        const QByteArray atr = ReadAll(":/telvar/ATR.TXT");
        const QByteArray seal = ReadAll(":/telvar/TIMBR5.png");
        // The first half of a resource is a beginning of it, so it counts as a copy cut short and
        // gets completed.
        QVERIFY(telvar::test::WriteAll(dir.filePath("ATR.TXT"), atr.left(atr.size() / 2)));
        // An empty file is a cut-short copy as well. PAdESSeal.png is stocked from the TIMBR5.png
        // resource, which is why it is compared with seal below.
        QVERIFY(telvar::test::WriteAll(dir.filePath("PAdESSeal.png"), QByteArray()));
        QByteArray own = seal.left(seal.size() / 2);
        // Changing the first byte means this half is no longer a beginning of the resource, so it
        // stays as the user's file even though it is shorter.
        own[0] = 'X';
        QVERIFY(telvar::test::WriteAll(dir.filePath("TelvarSeal.png"), own));
        const QStringList written = StockResourceFiles(dir.path());
        QVERIFY(written.contains("ATR.TXT"));
        QVERIFY(written.contains("PAdESSeal.png"));
        QVERIFY(!written.contains("TelvarSeal.png"));
        QCOMPARE(ReadAll(dir.filePath("ATR.TXT")), atr);
        QCOMPARE(ReadAll(dir.filePath("PAdESSeal.png")), seal);
        QCOMPARE(ReadAll(dir.filePath("TelvarSeal.png")), own);
        // Exactly one entry per resource remains, so completing a copy leaves no extra file behind
        // in the folder.
        QCOMPARE(telvar::test::FolderEntries(dir.path()).size(), StockedResources().size());
    }

    // Nothing where nothing can be written, and no partial file under the name.
    void stockingFailureLeavesNothing()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("no-such-folder");
        // A target folder that does not exist is not created; nothing is written and the list
        // comes back empty.
        QVERIFY(StockResourceFiles(missing).isEmpty());
        QVERIFY(!QFileInfo::exists(missing));
        // StockFile reports Written for a new name. It reports Present when the name already holds
        // a file that is not a beginning of the given data, and it leaves that file's bytes alone.
        QCOMPARE(StockFile(dir.filePath("x.bin"), "complete"), StockResult::Written);
        QCOMPARE(StockFile(dir.filePath("x.bin"), "other"), StockResult::Present);
        QCOMPARE(ReadAll(dir.filePath("x.bin")), QByteArray("complete"));
    }

    void nativeLibraries()
    {
        // The linked ones by the names this build linked.
        const QStringList required = RequiredNativeLibraries();
        // Only the start of each name is compared, because the linked names carry a version suffix
        // after ".so."; the order of the list matters.
        QVERIFY2(required[0].startsWith("libQt6Pdf.so."), qPrintable(required[0]));
        QVERIFY2(required[1].startsWith("libZXing.so."), qPrintable(required[1]));
        // Every library this test binary itself was linked against must be found.
        QVERIFY(FirstMissingNativeLibrary(required).isEmpty());
        // A library loaded from a folder the loader does not search counts by the name it was loaded under.
        QTemporaryDir dir;
        const QString probe = dir.filePath("libtelvar-probe.so.1");
        // Copies the system zlib to a name that the loader cannot find on its search path; this
        // relies on that x86_64 library path existing.
        QVERIFY(QFile::copy("/lib/x86_64-linux-gnu/libz.so.1", probe));
        // Before the copy is loaded, its name is reported as missing.
        QCOMPARE(FirstMissingNativeLibrary({"libtelvar-probe.so.1"}), QStringLiteral("libtelvar-probe.so.1"));
        QLibrary lib(probe);
        QVERIFY(lib.load());
        // Once QLibrary has loaded the copy by its full path, the same name counts as present, so
        // libraries already in the process are counted.
        QVERIFY(FirstMissingNativeLibrary({"libtelvar-probe.so.1"}).isEmpty());
        // The first absent name in list order is returned, even though a name after it is present.
        QCOMPARE(FirstMissingNativeLibrary({"libpcsclite.so.1", "libtelvar-nonexistent.so.7", "libz.so.1"}),
                 QStringLiteral("libtelvar-nonexistent.so.7"));
    }

    void checkInternet()
    {
        QTcpServer server;
        // Port 0 lets the system choose a free local port.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // A socket that is listening counts as reachable.
        QVERIFY(CheckInternetAt("127.0.0.1", server.serverPort(), 2000));
        // The port is saved before close, because QTcpServer::serverPort() returns 0 once the
        // server has stopped listening.
        const quint16 port = server.serverPort();
        server.close();
        // With the server closed the connection is refused, so the check fails within its timeout.
        QVERIFY(!CheckInternetAt("127.0.0.1", port, 2000));
    }

    void analizzaSmartCard_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("cardAtr");
        QTest::addColumn<bool>("driverExists");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("messageStart");
        // The configured ATR is "3B00" in every row; "found" and the card's ATR form the presence
        // passed in, and driverExists decides whether a file exists at the driver path.
        QTest::newRow("no card") << false << "3B00" << true << false << "Errore: Smart Card non trovata";
        QTest::newRow("same card, driver there") << true << "3B00" << true << true << "";
        QTest::newRow("other card") << true << "3BFF" << true << false << "La SmarCard rilevata è diversa";
        QTest::newRow("driver missing") << true << "3B00" << false << false << "Errore: Driver Smart Card non trovato";
        // When the card differs and the driver is missing at the same time, the driver message is
        // the one returned.
        QTest::newRow("both: driver message wins")
            << true << "3BFF" << false << false << "Errore: Driver Smart Card non trovato";
    }
    void analizzaSmartCard()
    {
        QFETCH(bool, found);
        QFETCH(QString, cardAtr);
        QFETCH(bool, driverExists);
        QTemporaryDir dir;
        const QString driver = dir.filePath("libdriver.so");
        // An empty file is created at the driver path; otherwise the path names nothing inside the
        // temporary folder.
        if (driverExists) {
            QFile f(driver);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        TRec_GV gv;
        gv.SC_ATR = "3B00";
        gv.SC_DriverPKCS11 = driver;
        QString message;
        const bool ok = AnalizzaSmartCard({found, cardAtr}, gv, message);
        QTEST(ok, "ok");
        QFETCH(QString, messageStart);
        // On success the message is not checked. On failure it must start with the row's prefix
        // and end with the prompt to configure the new certificate.
        if (!ok) {
            QVERIFY2(message.startsWith(messageStart), qPrintable(message));
            QVERIFY(message.endsWith("Per configurare il nuovo certificato scegliere OK."));
        }
    }

    // The desktop entry hands over absolute paths (%F); a shell hands over names relative to its
    // folder; some file managers hand over file:// addresses with escaped characters.
    void commandLineFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("no files") << QStringList{"telvarsign"} << QStringList{};
        // Absolute paths pass through unchanged and keep their order, and the program path in the
        // first argument is never taken as a file.
        QTest::newRow("absolute paths kept, in order")
            << QStringList{"/usr/bin/telvarsign", "/home/u/b.pdf", "/home/u/a.pdf"}
            << QStringList{"/home/u/b.pdf", "/home/u/a.pdf"};
        // Relative names are resolved against the working folder and cleaned, so "sub/../b c.docx"
        // becomes "/work/dir/b c.docx"; a leading "-" is still a file name.
        QTest::newRow("relative names from the working folder")
            << QStringList{"telvarsign", "a.pdf", "sub/../b c.docx", "./-x.xml"}
            << QStringList{"/work/dir/a.pdf", "/work/dir/b c.docx", "/work/dir/-x.xml"};
        QTest::newRow("file address decoded")
            << QStringList{"telvarsign", "file:///tmp/Contratto%202026.pdf"} << QStringList{"/tmp/Contratto 2026.pdf"};
        QTest::newRow("other scheme-like names are file names")
            << QStringList{"telvarsign", "http:x.pdf"} << QStringList{"/work/dir/http:x.pdf"};
        QTest::newRow("empty argument skipped") << QStringList{"telvarsign", "", "/a.pdf"} << QStringList{"/a.pdf"};
    }
    void commandLineFiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        // The working folder is passed in, so the results do not depend on the test process's own
        // current folder.
        QCOMPARE(CommandLineFiles(arguments, "/work/dir"), files);
    }
};

QTEST_GUILESS_MAIN(TstAppStartup)
#include "tst_app_startup.moc"
