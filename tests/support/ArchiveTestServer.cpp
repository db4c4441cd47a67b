#include "ArchiveTestServer.h"

#include "foundation/DeploymentSettings.h"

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

ArchiveUpload uploadFrom(const QJsonObject& entry)
{
    ArchiveUpload upload;
    upload.id = entry.value(QStringLiteral("id")).toInt();
    upload.user = entry.value(QStringLiteral("user")).toString();
    upload.fileName = entry.value(QStringLiteral("file_name")).toString();
    upload.fileSha256 = entry.value(QStringLiteral("file_sha256")).toString();
    upload.signedSha256 = entry.value(QStringLiteral("signed_sha256")).toString();
    upload.dateTime = entry.value(QStringLiteral("date_time")).toString();
    upload.accepted = entry.value(QStringLiteral("accepted")).toBool();
    upload.decrypted = entry.value(QStringLiteral("decrypted")).toBool();
    upload.matches = entry.value(QStringLiteral("matches")).toBool();
    upload.decryptError = entry.value(QStringLiteral("decrypt_error")).toString();
    upload.decryptedFile = entry.value(QStringLiteral("decrypted_file")).toString();
    upload.signerText = entry.value(QStringLiteral("signer_text")).toString();
    upload.folder = entry.value(QStringLiteral("folder")).toString();
    upload.bodyBytes = entry.value(QStringLiteral("body_bytes")).toInteger();
    upload.layoutAsListed = entry.value(QStringLiteral("layout_as_listed")).toBool();
    return upload;
}

} // namespace

ArchiveTestServer::ArchiveTestServer() : ArchiveTestServer(Options{}) {}

ArchiveTestServer::ArchiveTestServer(const Options& options)
    : m_dir(std::make_unique<QTemporaryDir>()), m_process(std::make_unique<QProcess>())
{
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir->errorString();
        return;
    }
    const QString checkText =
        options.checkText.isEmpty() ? telvar::DeploymentSettings{}.registrationCheckText : options.checkText;
    QStringList arguments{QStringLiteral(TELVAR_ARCHIVE_SERVER_SCRIPT),
                          QStringLiteral("--state-dir"),
                          stateDir(),
                          QStringLiteral("--check-text"),
                          checkText,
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

    // Its output goes to a file: a pipe nobody reads would stall the server once full.
    const QString output = m_dir->filePath(QStringLiteral("server.out"));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(output);
    m_process->start(pythonInterpreter(), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("the archive test server did not start: ") + m_process->errorString();
        return;
    }
    const QString readyFile = m_dir->filePath(QStringLiteral("ready.json"));
    QDeadlineTimer deadline(options.readyTimeoutMs);
    while (!QFileInfo::exists(readyFile)) {
        if (m_process->waitForFinished(50) || m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("the archive test server ended before it was ready:\n") +
                      QString::fromUtf8(readFile(output));
            return;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("the archive test server was not ready in time:\n") +
                      QString::fromUtf8(readFile(output));
            return;
        }
    }
    QFile file(readyFile);
    if (file.open(QIODevice::ReadOnly))
        m_ready = QJsonDocument::fromJson(file.readAll()).object();
    if (m_ready.isEmpty() || baseUrl().isEmpty())
        m_error = QStringLiteral("unreadable ready.json of the archive test server");
}

ArchiveTestServer::~ArchiveTestServer()
{
    stop();
}

QString ArchiveTestServer::stateDir() const
{
    return m_dir->path();
}

int ArchiveTestServer::stop()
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

ArchiveUser ArchiveTestServer::user(int index) const
{
    const QJsonObject entry = m_ready.value(QStringLiteral("users")).toArray().at(index).toObject();
    return {entry.value(QStringLiteral("user")).toString(), entry.value(QStringLiteral("password")).toString(),
            entry.value(QStringLiteral("email")).toString(), toStringList(entry.value(QStringLiteral("otps")))};
}

QString ArchiveTestServer::nextOtp()
{
    const QStringList otps = user().otps;
    return m_nextOtp < otps.size() ? otps.at(m_nextOtp++) : QString();
}

bool ArchiveTestServer::control(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                QByteArray* answer) const
{
    const QUrl url(controlUrl());
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
    if (!socket.waitForConnected(5000))
        return false;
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
    return reply.mid(9, 3) == "200";
}

bool ArchiveTestServer::setFailure(const QString& mode, const QString& operation, int count, const QJsonObject& extra)
{
    QJsonObject rule = extra;
    rule.insert(QStringLiteral("mode"), mode);
    if (!operation.isEmpty())
        rule.insert(QStringLiteral("operation"), operation);
    if (count > 0)
        rule.insert(QStringLiteral("count"), count);
    return control("POST", "/fail", QJsonDocument(rule).toJson(QJsonDocument::Compact), nullptr);
}

bool ArchiveTestServer::setKey(const QString& fileSha256, const QByteArray& key)
{
    const QJsonObject rule{{QStringLiteral("file_sha256"), fileSha256},
                           {QStringLiteral("key"), QString::fromLatin1(key.toHex())}};
    return control("POST", "/key", QJsonDocument(rule).toJson(QJsonDocument::Compact), nullptr);
}

bool ArchiveTestServer::confirm(const QString& user)
{
    const QJsonObject rule{{QStringLiteral("user"), user}};
    return control("POST", "/confirm", QJsonDocument(rule).toJson(QJsonDocument::Compact), nullptr);
}

bool ArchiveTestServer::expireTokens(const QString& user)
{
    QJsonObject rule;
    if (!user.isEmpty())
        rule.insert(QStringLiteral("user"), user);
    return control("POST", "/expire", QJsonDocument(rule).toJson(QJsonDocument::Compact), nullptr);
}

bool ArchiveTestServer::reset()
{
    m_nextOtp = 0;
    return control("POST", "/reset", {}, nullptr);
}

ArchiveStats ArchiveTestServer::stats() const
{
    ArchiveStats stats;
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
    for (const QJsonValue& entry : stats.raw.value(QStringLiteral("uploads")).toArray())
        stats.uploads << uploadFrom(entry.toObject());
    stats.tokensIssued = stats.raw.value(QStringLiteral("tokens_issued")).toInt();
    stats.tlsFailures = stats.raw.value(QStringLiteral("tls_failures")).toInt();
    return stats;
}

QString ArchiveTestServer::serverLog() const
{
    return QString::fromUtf8(readFile(m_dir->filePath(QStringLiteral("server.log"))) +
                             readFile(m_dir->filePath(QStringLiteral("server.out"))));
}

} // namespace telvar::test
