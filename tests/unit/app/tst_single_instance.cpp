/*
 * Tests the single-instance lock by running the program named by TELVAR_INSTANCE_PROBE as separate
 * processes on a shared folder. In "hold" mode it takes the lock, prints "locked" and, once its
 * stdin is closed, exits with 0. In "try" mode it exits with 3 when refused and with 0 when it
 * gets the lock.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// A second process is refused while the first holds the instance lock, and takes it over once
// the first has ended, also when the first died without releasing it.
class TstSingleInstance : public QObject {
    Q_OBJECT
private:
    // -1 means the probe did not finish within 20 s, which keeps a hang apart from both 0 and 3.
    static int Probe(const QString& folder)
    {
        QProcess p;
        p.start(TELVAR_INSTANCE_PROBE, {"try", folder});
        if (!p.waitForFinished(20000))
            return -1;
        return p.exitCode();
    }
    static bool StartHolder(QProcess& holder, const QString& folder)
    {
        holder.start(TELVAR_INSTANCE_PROBE, {"hold", folder});
        if (!holder.waitForStarted(10000))
            return false;
        // Reads until a full line is there, so the lock is surely held before any probe runs.
        while (!holder.canReadLine()) {
            if (!holder.waitForReadyRead(20000))
                return false;
        }
        return holder.readLine().trimmed() == "locked";
    }

private slots:
    void secondInstanceRefusedWhileFirstRuns()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path()));
        QCOMPARE(Probe(dir.path()), 3);
        QCOMPARE(Probe(dir.path()), 3);
        // Closing stdin asks the holder to release the lock and exit with 0.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(Probe(dir.path()), 0);
    }

    void lockOfDeadProcessIsTakenOver()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path()));
        holder.kill();
        QVERIFY(holder.waitForFinished(20000));
        // The lock file outlives the killed holder, and its presence alone does not refuse the
        // next process.
        QVERIFY(QFile::exists(dir.filePath("TelvarSign-OmbrixSrl.lock")));
        QCOMPARE(Probe(dir.path()), 0);
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
