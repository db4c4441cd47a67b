/*
 * Runs the ARSS test script through a TestServerProcess and gives tests typed access to it. The
 * constructor builds the command line and starts the script; the endpoint and user accessors read
 * the ready answer that m_server keeps. setFailure and reset send requests to the server's control
 * paths, and stats() unpacks /stats into ArssStats. The only state kept on this side is m_nextOtp,
 * and reset() rewinds it along with the server.
 */
#include "ArssTestServer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace telvar::test {

namespace {

// The users entry is an object keyed by kind, each kind holding an array. An unknown kind or an
// index out of range yields an empty object, so every field of the returned user is empty.
QJsonObject userEntry(const QJsonObject& ready, const char* kind, int index)
{
    return ready.value(QStringLiteral("users")).toObject().value(QLatin1String(kind)).toArray().at(index).toObject();
}

} // namespace

ArssTestServer::ArssTestServer() : ArssTestServer(Options{}) {}

ArssTestServer::ArssTestServer(const Options& options)
{
    // --quiet is always passed. The signer CA folder and the User-Agent are added only when they
    // are non-empty, so the script's own defaults apply otherwise.
    QStringList arguments{QStringLiteral("--quiet")};
    QString signerCa = options.signerCaDir;
    if (signerCa.isEmpty()) {
        // The environment folder is used only when ca.key exists in it. A folder that is named but
        // not provisioned therefore leaves the server with a CA of its own.
        const QString hsm = qEnvironmentVariable("TELVAR_HSM_DIR");
        if (!hsm.isEmpty() && QFileInfo::exists(hsm + QStringLiteral("/ca.key")))
            signerCa = hsm;
    }
    if (!signerCa.isEmpty())
        arguments << QStringLiteral("--signer-ca-dir") << signerCa;
    if (!options.userAgent.isEmpty())
        arguments << QStringLiteral("--user-agent") << options.userAgent;
    m_server.start(QStringLiteral("the ARSS test server"), QStringLiteral(TELVAR_ARSS_SERVER_SCRIPT), arguments,
                   options.configJson, QStringLiteral("provider_url"), options.readyTimeoutMs);
}

QString ArssTestServer::stateDir() const
{
    return m_server.stateDir();
}

int ArssTestServer::stop()
{
    return m_server.stop();
}

ArssRemoteUser ArssTestServer::remoteUser(int index) const
{
    const QJsonObject entry = userEntry(m_server.ready(), "remote", index);
    return {entry.value(QStringLiteral("user")).toString(), entry.value(QStringLiteral("password")).toString(),
            entry.value(QStringLiteral("domain")).toString(), JsonStrings(entry.value(QStringLiteral("otps")))};
}

ArssAutomaticUser ArssTestServer::automaticUser(int index) const
{
    const QJsonObject entry = userEntry(m_server.ready(), "automatic", index);
    return {entry.value(QStringLiteral("user")).toString(), entry.value(QStringLiteral("delegate")).toString(),
            entry.value(QStringLiteral("delegate_password")).toString(),
            entry.value(QStringLiteral("domain")).toString(), entry.value(QStringLiteral("otp")).toString()};
}

QString ArssTestServer::nextOtp()
{
    // Values always come from the first remote user, and the cursor moves only when a value is
    // returned. After the last one, the calls give empty strings until reset().
    const QStringList otps = remoteUser().otps;
    return m_nextOtp < otps.size() ? otps.at(m_nextOtp++) : QString();
}

bool ArssTestServer::control(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                             QByteArray* answer) const
{
    return m_server.control(method, path, body, answer);
}

bool ArssTestServer::setFailure(const QString& mode, const QString& operation, int count, const QJsonObject& extra)
{
    // extra is copied first so that mode, operation and count overwrite keys of the same name in
    // it. A count of zero or less and an empty operation are left out of the rule.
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
    // The cursor is rewound before the request is sent, so it restarts even if the control call
    // fails.
    m_nextOtp = 0;
    return control("POST", "/reset", {}, nullptr);
}

ArssStats ArssTestServer::stats() const
{
    ArssStats stats;
    QByteArray body;
    // On failure, or when the body is not a JSON object, the result keeps valid false.
    if (!control("GET", "/stats", {}, &body))
        return stats;
    stats.raw = QJsonDocument::fromJson(body).object();
    stats.valid = !stats.raw.isEmpty();
    const QJsonObject requests = stats.raw.value(QStringLiteral("requests")).toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        stats.requests.insert(it.key(), it.value().toInt());
    stats.violations = JsonStrings(stats.raw.value(QStringLiteral("violations")));
    stats.refusals = JsonStrings(stats.raw.value(QStringLiteral("refusals")));
    // The session counters sit in a nested object. Missing entries read as 0 or as an empty list.
    const QJsonObject sessions = stats.raw.value(QStringLiteral("sessions")).toObject();
    stats.sessionsOpened = sessions.value(QStringLiteral("opened")).toInt();
    stats.sessionsClosed = sessions.value(QStringLiteral("closed")).toInt();
    stats.openSessions = JsonStrings(sessions.value(QStringLiteral("open")));
    stats.handshakes = stats.raw.value(QStringLiteral("handshakes")).toInt();
    stats.resumedHandshakes = stats.raw.value(QStringLiteral("resumed_handshakes")).toInt();
    stats.tlsFailures = stats.raw.value(QStringLiteral("tls_failures")).toInt();
    return stats;
}

QString ArssTestServer::serverLog() const
{
    return m_server.log();
}

} // namespace telvar::test
