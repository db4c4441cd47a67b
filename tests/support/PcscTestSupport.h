#pragma once

// Test helpers for a private pcscd (tests/fixtures/pcsc/pcscd-harness.sh): the test binary re-runs
// itself under the harness, which sets PCSCLITE_CSOCK_NAME before the first PC/SC call, and cards
// are inserted and removed by starting and stopping virtual-card processes in pcscd's namespace.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace telvar::test {

// What the window program does while a card detection waits: lets this thread's events run, so
// that the PC/SC watcher's reports reach the detection.
inline bool PumpEvents()
{
    QCoreApplication::processEvents();
    return true;
}

inline QString PcscDir()
{
    return qEnvironmentVariable("TELVAR_TEST_PCSC_DIR");
}
inline QString PcscHarness()
{
    return qEnvironmentVariable("TELVAR_TEST_PCSC_HARNESS");
}

// Runs body under the harness; re-executes this binary through it the first time.
inline int PcscMain(int argc, char** argv, const std::function<int(int, char**)>& body)
{
    if (!qEnvironmentVariableIsEmpty("TELVAR_TEST_PCSC_DIR"))
        return body(argc, argv);
    QByteArray harness = qgetenv("TELVAR_TEST_PCSC_HARNESS");
    QByteArray mode = qgetenv("TELVAR_TEST_PCSC_MODE");
    QByteArray base = qgetenv("TELVAR_TEST_PCSC_BASE");
    QByteArray driver = qgetenv("TELVAR_TEST_PCSC_DRIVER");
    if (harness.isEmpty() || mode.isEmpty() || base.isEmpty()) {
        std::fprintf(stderr, "TELVAR_TEST_PCSC_HARNESS, _MODE and _BASE must be set\n");
        return 1;
    }
    QByteArray run("run"), separator("--");
    std::vector<char*> args{harness.data(), run.data(), mode.data(), base.data()};
    if (!driver.isEmpty())
        args.push_back(driver.data());
    args.push_back(separator.data());
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(harness.constData(), args.data());
    std::perror("execv pcscd-harness.sh");
    return 1;
}

// Stops or starts the private pcscd; true on success.
inline bool PcscdControl(const QString& action)
{
    return QProcess::execute(PcscHarness(), {action, PcscDir()}) == 0;
}

// A virtual card: inserted while its process runs.
class VirtualCard {
public:
    VirtualCard() = default;
    ~VirtualCard() { Remove(); }
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // slot: 0 or 1 (the vpcd reader "... 00 00" or "... 00 01"; the one-slot reader is 0).
    bool Insert(int slot, const QString& atr, const QStringList& options = {})
    {
        Remove();
        m_process.setProgram(PcscHarness());
        m_process.setArguments(QStringList{QStringLiteral("card"), PcscDir(), QString::number(slot), atr} + options);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(3000))
            return false;
        // The card reports once it is connected to the reader.
        QDeadlineTimer deadline(5000);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(50);
        }
        return m_process.readLine().trimmed() == "inserted";
    }

    void Remove()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

    bool Running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

} // namespace telvar::test

#define TELVAR_PCSC_TEST_MAIN(TestClass)                                                                               \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        return telvar::test::PcscMain(argc, argv, [](int c, char** v) {                                                \
            QCoreApplication app(c, v);                                                                                \
            TestClass test;                                                                                            \
            return QTest::qExec(&test, c, v);                                                                          \
        });                                                                                                            \
    }
