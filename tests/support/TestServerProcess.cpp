/*
 * Runs a Python test server as a child process and talks to it. start makes a fresh temporary
 * folder that serves as the server's state folder. It then launches the script with its output
 * sent to a file and polls until the server writes ready.json there. control() sends single
 * HTTP/1.0 requests to the control_url read from that file, and stop(), also run by the
 * destructor, ends the process. Failures are kept as text in m_error rather than thrown.
 */
#include "TestServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QtNetwork/QTcpSocket>

namespace telvar::test {

namespace {

// Falls back to whatever python3 the PATH finds when the fixed path is absent.
QString PythonInterpreter()
{
    // The Debian interpreter, whose python3-cryptography the install script provides.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

// A missing or unreadable file reads as empty, so error texts and log() still work when the server
// wrote nothing.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A value that is not an array gives an empty list; items that are not strings become empty
// strings.
QStringList JsonStrings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

void TestServerProcess::start(const QString& name, const QString& script, QStringList arguments,
                              const QString& configJson, const QString& requiredKey, int readyTimeoutMs)
{
    // Each call replaces the folder and the process, so objects left from an earlier start are
    // dropped.
    m_dir = std::make_unique<QTemporaryDir>();
    m_process = std::make_unique<QProcess>();
    m_error.clear();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir->errorString();
        return;
    }
    // Prepending in reverse gives the script, --state-dir and the folder, then the caller's
    // arguments, and --config last: e.g. "srv.py --state-dir /tmp/x --port 0 --config
    // /tmp/x/config.json".
    arguments.prepend(stateDir());
    arguments.prepend(QStringLiteral("--state-dir"));
    arguments.prepend(script);
    if (!configJson.isEmpty()) {
        const QString config = m_dir->filePath(QStringLiteral("config.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(configJson.toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write ") + config;
            return;
        }
        arguments << QStringLiteral("--config") << config;
    }

    // Its output goes to a file: a pipe nobody reads would stall the server once full.
    const QString output = m_dir->filePath(QStringLiteral("server.out"));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(output);
    m_process->start(PythonInterpreter(), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = name + QStringLiteral(" did not start: ") + m_process->errorString();
        return;
    }
    const QString readyFile = m_dir->filePath(QStringLiteral("ready.json"));
    QDeadlineTimer deadline(readyTimeoutMs);
    // waitForFinished(50) serves both as a 50 ms pause between checks and as the check that the
    // server has died.
    while (!QFileInfo::exists(readyFile)) {
        if (m_process->waitForFinished(50) || m_process->state() == QProcess::NotRunning) {
            m_error = name + QStringLiteral(" ended before it was ready:\n") + QString::fromUtf8(ReadFile(output));
            return;
        }
        if (deadline.hasExpired()) {
            m_error = name + QStringLiteral(" was not ready in time:\n") + QString::fromUtf8(ReadFile(output));
            return;
        }
    }
    m_ready = QJsonDocument::fromJson(ReadFile(readyFile)).object();
    // ready.json counts as unreadable when the required key is missing or is not a non-empty
    // string.
    if (m_ready.value(requiredKey).toString().isEmpty())
        m_error = QStringLiteral("unreadable ready.json of ") + name;
}

TestServerProcess::~TestServerProcess()
{
    stop();
}

int TestServerProcess::stop()
{
    // A server that never started, or has already ended, is not signalled again. Its recorded exit
    // code is returned, or -1 when there is none or it ended abnormally.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return m_process && m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    // terminate sends SIGTERM on Unix. A server still running after 10 s is killed, and -1 is
    // returned.
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
        return -1;
    }
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

bool TestServerProcess::control(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                QByteArray* answer) const
{
    const QUrl url(m_ready.value(QStringLiteral("control_url")).toString());
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
    if (!socket.waitForConnected(5000))
        return false;
    // With HTTP/1.0 the server closes the connection after its answer, which is what ends the read
    // loop below; the loop stops after 10 s regardless.
    const QByteArray request =
        method + ' ' + path + " HTTP/1.0\r\nHost: " + url.host().toLatin1() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    QByteArray reply;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const qsizetype split = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.") || split < 0)
        return false;
    if (answer)
        *answer = reply.mid(split + 4);
    // Bytes 9 to 11 of a status line such as "HTTP/1.0 200 OK" hold the code.
    return reply.mid(9, 3) == "200";
}

QString TestServerProcess::log() const
{
    if (!m_dir)
        return {};
    // server.log comes first, then the merged console output; either may be missing.
    return QString::fromUtf8(ReadFile(m_dir->filePath(QStringLiteral("server.log"))) +
                             ReadFile(m_dir->filePath(QStringLiteral("server.out"))));
}

} // namespace telvar::test
