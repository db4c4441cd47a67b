#include "ArssTestServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QtNetwork/QTcpSocket>

namespace telvar::test {

namespace {

QString pythonInterpreter()
{
    // The Debian interpreter, whose python3-cryptography the install script provides.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

QStringList toStringList(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject userEntry(const QJsonObject& ready, const char* kind, int index)
{
    return ready.value(QStringLiteral("users")).toObject().value(QLatin1String(kind)).toArray().at(index).toObject();
}

} // namespace

ArssTestServer::ArssTestServer() : ArssTestServer(Options{}) {}

ArssTestServer::ArssTestServer(const Options& options)
    : m_dir(std::make_unique<QTemporaryDir>()), m_process(std::make_unique<QProcess>())
{
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir->errorString();
        return;
    }
    QStringList arguments{QStringLiteral(TELVAR_ARSS_SERVER_SCRIPT), QStringLiteral("--state-dir"), stateDir(),
                          QStringLiteral("--quiet")};
    if (!options.configJson.isEmpty()) {
        const QString config = m_dir->filePath(QStringLiteral("config.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(options.configJson.toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write ") + config;
            return;
        }
        arguments << QStringLiteral("--config") << config;
    }
    QString signerCa = options.signerCaDir;
    if (signerCa.isEmpty()) {
        const QString hsm = qEnvironmentVariable("TELVAR_HSM_DIR");
        if (!hsm.isEmpty() && QFileInfo::exists(hsm + QStringLiteral("/ca.key")))
            signerCa = hsm;
    }
    if (!signerCa.isEmpty())
        arguments << QStringLiteral("--signer-ca-dir") << signerCa;
    if (!options.userAgent.isEmpty())
        arguments << QStringLiteral("--user-agent") << options.userAgent;

    // Its output goes to a file: a pipe nobody reads would stall the server once full.
    const QString output = m_dir->filePath(QStringLiteral("server.out"));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(output);
    m_process->start(pythonInterpreter(), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("the ARSS test server did not start: ") + m_process->errorString();
        return;
    }
    const QString readyFile = m_dir->filePath(QStringLiteral("ready.json"));
    QDeadlineTimer deadline(options.readyTimeoutMs);
    while (!QFileInfo::exists(readyFile)) {
        if (m_process->waitForFinished(50) || m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("the ARSS test server ended before it was ready:\n") +
                      QString::fromUtf8(readFile(output));
            return;
        }
        if (deadline.hasExpired()) {
            m_error =
                QStringLiteral("the ARSS test server was not ready in time:\n") + QString::fromUtf8(readFile(output));
            return;
        }
    }
    QFile file(readyFile);
    QJsonParseError parseError;
    if (file.open(QIODevice::ReadOnly))
        m_ready = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (m_ready.isEmpty() || providerUrl().isEmpty())
        m_error = QStringLiteral("unreadable ready.json of the ARSS test server");
}

ArssTestServer::~ArssTestServer()
{
    stop();
}

QString ArssTestServer::stateDir() const
{
    return m_dir->path();
}

int ArssTestServer::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return m_process && m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
        return -1;
    }
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

ArssRemoteUser ArssTestServer::remoteUser(int index) const
{
    const QJsonObject entry = userEntry(m_ready, "remote", index);
    return {entry.value(QStringLiteral("user")).toString(), entry.value(QStringLiteral("password")).toString(),
            entry.value(QStringLiteral("domain")).toString(), toStringList(entry.value(QStringLiteral("otps")))};
}

ArssAutomaticUser ArssTestServer::automaticUser(int index) const
{
    const QJsonObject entry = userEntry(m_ready, "automatic", index);
    return {entry.value(QStringLiteral("user")).toString(), entry.value(QStringLiteral("delegate")).toString(),
            entry.value(QStringLiteral("delegate_password")).toString(),
            entry.value(QStringLiteral("domain")).toString(), entry.value(QStringLiteral("otp")).toString()};
}

QString ArssTestServer::nextOtp()
{
    const QStringList otps = remoteUser().otps;
    return m_nextOtp < otps.size() ? otps.at(m_nextOtp++) : QString();
}

bool ArssTestServer::control(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                             QByteArray* answer) const
{
    const QUrl url(controlUrl());
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
    if (!socket.waitForConnected(5000))
        return false;
    QByteArray request = method + ' ' + path + " HTTP/1.0\r\nHost: " + url.host().toLatin1() +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\n\r\n" + body;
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
    return reply.mid(9, 3) == "200";
}

bool ArssTestServer::setFailure(const QString& mode, const QString& operation, int count, const QJsonObject& extra)
{
    QJsonObject rule = extra;
    rule.insert(QStringLiteral("mode"), mode);
    if (!operation.isEmpty())
        rule.insert(QStringLiteral("operation"), operation);
    if (count > 0)
        rule.insert(QStringLiteral("count"), count);
    return control("POST", "/fail", QJsonDocument(rule).toJson(QJsonDocument::Compact), nullptr);
}

bool ArssTestServer::reset()
{
    m_nextOtp = 0;
    return control("POST", "/reset", {}, nullptr);
}

ArssStats ArssTestServer::stats() const
{
    ArssStats stats;
    QByteArray body;
    if (!control("GET", "/stats", {}, &body))
        return stats;
    stats.raw = QJsonDocument::fromJson(body).object();
    stats.valid = !stats.raw.isEmpty();
    const QJsonObject requests = stats.raw.value(QStringLiteral("requests")).toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        stats.requests.insert(it.key(), it.value().toInt());
    stats.violations = toStringList(stats.raw.value(QStringLiteral("violations")));
    stats.refusals = toStringList(stats.raw.value(QStringLiteral("refusals")));
    const QJsonObject sessions = stats.raw.value(QStringLiteral("sessions")).toObject();
    stats.sessionsOpened = sessions.value(QStringLiteral("opened")).toInt();
    stats.sessionsClosed = sessions.value(QStringLiteral("closed")).toInt();
    stats.openSessions = toStringList(sessions.value(QStringLiteral("open")));
    stats.handshakes = stats.raw.value(QStringLiteral("handshakes")).toInt();
    stats.resumedHandshakes = stats.raw.value(QStringLiteral("resumed_handshakes")).toInt();
    stats.tlsFailures = stats.raw.value(QStringLiteral("tls_failures")).toInt();
    return stats;
}

QString ArssTestServer::serverLog() const
{
    return QString::fromUtf8(readFile(m_dir->filePath(QStringLiteral("server.log"))) +
                             readFile(m_dir->filePath(QStringLiteral("server.out"))));
}

} // namespace telvar::test
