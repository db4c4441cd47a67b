#pragma once
// One of the project's local test servers (a Python script under tests/fixtures/servers) run as a
// child process in its own temporary state folder: started with `--state-dir` (and `--config` when a
// configuration is given), ready once it wrote ready.json, stopped with SIGTERM. Its plain-HTTP
// control interface, named by "control_url" in ready.json, answers `control()`.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace telvar::test {

class TestServerProcess {
public:
    TestServerProcess() = default;
    ~TestServerProcess();
    TestServerProcess(const TestServerProcess&) = delete;
    TestServerProcess& operator=(const TestServerProcess&) = delete;

    // Starts `script` with `arguments` and waits for ready.json, which must name `requiredKey`.
    // `name` words the errors ("the ARSS test server did not start ...").
    void start(const QString& name, const QString& script, QStringList arguments, const QString& configJson,
               const QString& requiredKey, int readyTimeoutMs);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const QJsonObject& ready() const { return m_ready; }
    QString stateDir() const { return m_dir ? m_dir->path() : QString(); }

    // Stops the server; its exit code, or -1 when it had to be killed or did not end normally.
    int stop();
    // One control request; true for a 200 answer, whose body goes to `answer` when given.
    bool control(const QByteArray& method, const QByteArray& path, const QByteArray& body, QByteArray* answer) const;
    // What the server traced and printed.
    QString log() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_ready;
    QString m_error = QStringLiteral("not started");
};

// The strings of a JSON array.
QStringList JsonStrings(const QJsonValue& value);

} // namespace telvar::test
