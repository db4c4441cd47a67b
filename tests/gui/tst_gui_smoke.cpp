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

private slots:
    void startsAndStaysUp()
    {
        QTemporaryDir root;
        QTcpServer internet;
        QVERIFY(internet.listen(QHostAddress::LocalHost, 0));
        const QString bin = root.filePath("bin");
        const QString data = root.filePath("data/TelvarSign");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QDir().mkpath(data));
        const QString program = bin + "/telvarsign";
        QVERIFY(QFile::copy(TELVAR_PROGRAM, program));
        QVERIFY(
            WriteFile(bin + "/telvarsign-deployment.ini", "[Network]\nInternetCheckHost=127.0.0.1\nInternetCheckPort=" +
                                                              QByteArray::number(internet.serverPort()) + "\n"));
        QVERIFY(WriteFile(data + "/ZivaRuzivad.ini", "[Application]\r\nIniVer=1\r\nTipoFirma=3\r\nTipoSSCD=3\r\n"));
        // A lock left by a process that no longer exists does not stop the start.
        QVERIFY(WriteFile(data + "/TelvarSign-OmbrixSrl.lock", "999999999\ntelvarsign\n\n"));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, {});
        QVERIFY(p.waitForStarted(20000));
        // Never leave the program behind, whatever the outcome.
        const auto stop = qScopeGuard([&p] {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(20000);
            }
        });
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
    }
};

QTEST_GUILESS_MAIN(TstGuiSmoke)
#include "tst_gui_smoke.moc"
