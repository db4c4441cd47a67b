// telvarsign-cli and the window program hold a PIN, a password, an OTP or a token while they run: the
// running process is observed (through /proc, as the system sees it) to have core dumps off, in the
// lean command line, in the full one it executes, and in the window program.

#include "TestTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The uid in "Uid:" of /proc/<pid>/status (real uid), -1 when unreadable.
long RealUid(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLong();
    return -1;
}

// The soft and hard core size limits of /proc/<pid>/limits ("0 0" when off).
QByteArray CoreLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n'))
        if (line.startsWith("Max core file size")) {
            const QList<QByteArray> words = line.mid(18).simplified().split(' ');
            return words.value(0) + ' ' + words.value(1);
        }
    return {};
}

} // namespace

class TstCliHardening : public QObject {
    Q_OBJECT

    const QString m_cli = qEnvironmentVariable("TELVAR_CLI");
    const QString m_window = qEnvironmentVariable("TELVAR_PROGRAM");

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(m_cli).isExecutable(), "TELVAR_CLI does not name the built telvarsign-cli");
        QVERIFY2(QFileInfo(m_window).isExecutable(), "TELVAR_PROGRAM does not name the built telvarsign");
    }

    // A process that is not dumpable has the entries of its /proc folder owned by root whatever its
    // own uid; run
    // under another uid than root (dropped with setpriv when the test runs as root) that tells the two
    // apart. The core size limit shows in /proc/<pid>/limits.
    void noCoreDumpWhileASecretIsAwaited_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("program"); // the executable that waits for the secret
        QTest::newRow("token PIN, lean program")
            << QStringList{"sign",     "--format",        "cades",       "--device", "token",
                           "--module", "/nonexistent.so", "--pin-stdin", "f.txt"}
            << "telvarsign-cli";
        QTest::newRow("remote password, full program")
            << QStringList{"sign",   "--format", "cades",    "--device", "remote", "--service", "https://localhost:1/p",
                           "--user", "u",        "--domain", "d",        "f.txt"}
            << "telvarsign-cli-full";
        // Off screen, with no configuration: it waits at its first message.
        QTest::newRow("window program") << QStringList{} << "telvarsign";
    }

    void noCoreDumpWhileASecretIsAwaited()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, program);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_DATA_HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        cli.setProcessEnvironment(env);
        const QString binary = program == QLatin1String("telvarsign") ? m_window : m_cli;
        const bool root = ::geteuid() == 0;
        if (root)
            cli.start("setpriv",
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", binary} + arguments);
        else
            cli.start(binary, arguments);
        QVERIFY2(cli.waitForStarted(10000), qPrintable(cli.errorString()));
        const qint64 pid = cli.processId();

        // Wait until the expected program runs as the expected user and has turned core dumps off;
        // a program that never does is the failure this test is for.
        QElapsedTimer clock;
        clock.start();
        bool undumpable = false;
        QByteArray limits;
        QString exe;
        while (clock.elapsed() < 15000 && cli.state() == QProcess::Running) {
            exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
            const long uid = RealUid(pid);
            struct stat st {};
            const bool stated =
                ::stat(QFile::encodeName(QStringLiteral("/proc/%1/status").arg(pid)).constData(), &st) == 0;
            if (QFileInfo(exe).fileName() == program && uid > 0 && stated) {
                undumpable = st.st_uid == 0;
                limits = CoreLimits(pid);
                if (undumpable && limits == "0 0")
                    break;
            }
            QTest::qWait(50);
        }
        const QByteArray output = cli.readAllStandardError();
        cli.kill();
        cli.waitForFinished(5000);
        QVERIFY2(QFileInfo(exe).fileName() == program, qPrintable(exe + " " + output));
        QVERIFY2(undumpable, "the process stayed dumpable");
        QCOMPARE(limits, QByteArray("0 0"));
    }
};

QTEST_GUILESS_MAIN(TstCliHardening)
#include "tst_cli_hardening.moc"
