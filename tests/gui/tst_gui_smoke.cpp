#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Starts the program as a user would (a copy beside its own deployment file, a private data
// folder with a configuration) and checks that it reaches its event loop and stays there.
class TstGuiSmoke : public QObject {
    Q_OBJECT
private:
    static bool WriteFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A copy of the program beside its own deployment file, with a private data folder holding a
    // configuration (CAdES, automatic signature: no window opens at start).
    struct Installed {
        QTemporaryDir root;
        QTcpServer internet;
        QString program;
        QString data;
    };
    static bool Install(Installed& in)
    {
        if (!in.internet.listen(QHostAddress::LocalHost, 0))
            return false;
        const QString bin = in.root.filePath("bin");
        in.data = in.root.filePath("data/TelvarSign");
        in.program = bin + "/telvarsign";
        return QDir().mkpath(bin) && QDir().mkpath(in.data) && QFile::copy(TELVAR_PROGRAM, in.program) &&
               WriteFile(bin + "/telvarsign-deployment.ini",
                         "[Network]\nInternetCheckHost=127.0.0.1\nInternetCheckPort=" +
                             QByteArray::number(in.internet.serverPort()) + "\n") &&
               WriteFile(in.data + "/ZivaRuzivad.ini", "[Application]\r\nIniVer=1\r\nTipoFirma=3\r\nTipoSSCD=3\r\n");
    }
    static void Start(QProcess& p, const Installed& in, const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", in.root.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(in.root.path());
        p.start(in.program, arguments);
    }
    // Never leave the program behind, whatever the outcome.
    static auto Stopper(QProcess& p)
    {
        return qScopeGuard([&p] {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(20000);
            }
        });
    }

private slots:
    void startsAndStaysUp()
    {
        Installed in;
        QVERIFY(Install(in));
        const QString& data = in.data;
        // A lock left by a process that no longer exists does not stop the start.
        QVERIFY(WriteFile(data + "/TelvarSign-OmbrixSrl.lock", "999999999\ntelvarsign\n\n"));

        QProcess p;
        Start(p, in);
        QVERIFY(p.waitForStarted(20000));
        const auto stop = Stopper(p);
        const QString log = data + "/telvarsign.00.ERROR.log";
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(log).contains("FormCreate : <=="), 60000);
        QCOMPARE(p.state(), QProcess::Running);
        const QByteArray text = ReadFile(log);
        QVERIFY(text.contains("initialization : ==>   TelvarSign " TELVAR_VERSION_FULL "----- Nuova esecuzione -----"));
        for (const char* name : {"TelvarSeal.png", "telvarSealDefaut.png", "TimbroFake.png", "PAdESSealDefault.png",
                                 "PAdESSeal.png", "ATR.TXT"})
            QVERIFY2(QFile::exists(data + "/" + name), name);
        QVERIFY(QFileInfo(data + "/TMP").isDir());
        QVERIFY(!ReadFile(data + "/TelvarSign-OmbrixSrl.lock").startsWith("999999999"));
        // Nothing named on the command line, nothing opened.
        QVERIFY(!text.contains("File dalla riga di comando"));
    }

    // "Apri con" from a file manager: the files named on the command line land in the list, as a
    // drop of them would put them; the program logs the rows the list then holds. Qt's own
    // options are not taken for files.
    void opensTheFilesOfItsCommandLine()
    {
        Installed in;
        QVERIFY(Install(in));
        QVERIFY(QDir().mkpath(in.root.filePath("docs")));
        QVERIFY(WriteFile(in.root.filePath("docs/Contratto firmato.pdf"), "%PDF-1.4\n%%EOF\n"));
        QVERIFY(WriteFile(in.root.filePath("docs/allegato.txt"), "testo\n"));

        QProcess p;
        Start(p, in, {"-platform", "offscreen", in.root.filePath("docs/Contratto firmato.pdf"), "docs/allegato.txt"});
        QVERIFY(p.waitForStarted(20000));
        const auto stop = Stopper(p);
        const QString log = in.data + "/telvarsign.00.ERROR.log";
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(log).contains("File dalla riga di comando"), 60000);
        QVERIFY2(
            ReadFile(log).contains("File dalla riga di comando: 2; in lista: Contratto firmato.pdf | allegato.txt"),
            ReadFile(log).right(2000).constData());
        QCOMPARE(p.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TstGuiSmoke)
#include "tst_gui_smoke.moc"
