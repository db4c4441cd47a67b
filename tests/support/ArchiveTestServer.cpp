/*
 * Runs the archive test script through a TestServerProcess and gives tests typed access to it. The
 * constructor starts the script; the address, CA and user accessors read the ready answer that
 * m_server keeps. setFailure, setKey, confirm, expireTokens and reset send compact JSON to the
 * server's control paths. stats() reads /stats and unpacks it into ArchiveStats, using uploadFrom
 * for each upload. The only state kept on this side is m_nextOtp, and reset() rewinds it along
 * with the server.
 */
#include "ArchiveTestServer.h"

#include "foundation/DeploymentSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace telvar::test {

namespace {

// A missing key falls back to Qt's default, so an absent entry reads as id 0, empty strings and
// false. body_bytes is read with toInteger so that sizes beyond the int range survive in the
// qint64 field.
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
{
    // An empty check text is replaced by the registration check text of a default-constructed
    // DeploymentSettings, so the server expects the same value the program sends out of the box.
    const QString checkText =
        options.checkText.isEmpty() ? telvar::DeploymentSettings{}.registrationCheckText : options.checkText;
    m_server.start(QStringLiteral("the archive test server"), QStringLiteral(TELVAR_ARCHIVE_SERVER_SCRIPT),
                   {QStringLiteral("--check-text"), checkText, QStringLiteral("--quiet")}, options.configJson,
                   QStringLiteral("base_url"), options.readyTimeoutMs);
}

QString ArchiveTestServer::stateDir() const
{
    return m_server.stateDir();
}

int ArchiveTestServer::stop()
{
    return m_server.stop();
}

ArchiveUser ArchiveTestServer::user(int index) const
{
    // The ready answer is read again on each call. An index outside the users array yields an
    // undefined value, then an empty object, so every field of the returned user is empty.
    const QJsonObject entry = m_server.ready().value(QStringLiteral("users")).toArray().at(index).toObject();
    return {entry.value(QStringLiteral("user")).toString(), entry.value(QStringLiteral("password")).toString(),
            entry.value(QStringLiteral("email")).toString(), JsonStrings(entry.value(QStringLiteral("otps")))};
}

QString ArchiveTestServer::nextOtp()
{
    // The list is re-read from the first user each time. The cursor moves only when a value is
    // handed out, so with three values the calls return the first, second and third, and then
    // empty strings until reset().
    const QStringList otps = user().otps;
    return m_nextOtp < otps.size() ? otps.at(m_nextOtp++) : QString();
}

bool ArchiveTestServer::control(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                QByteArray* answer) const
{
    return m_server.control(method, path, body, answer);
}

bool ArchiveTestServer::setFailure(const QString& mode, const QString& operation, int count, const QJsonObject& extra)
{
    // extra is copied first so that mode, operation and count overwrite any keys of the same name
    // in it. A count of zero or less is left out entirely, and an empty operation is omitted
    // rather than sent as an empty string.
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
    // The key travels as a lowercase hex string, so a 32-byte key becomes 64 characters in the
    // JSON body.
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
    // With an empty user the body is just {}, which the server treats as a request to expire every
    // token.
    if (!user.isEmpty())
        rule.insert(QStringLiteral("user"), user);
    return control("POST", "/expire", QJsonDocument(rule).toJson(QJsonDocument::Compact), nullptr);
}

bool ArchiveTestServer::reset()
{
    // The cursor is rewound before the request is sent, so it restarts even when the control call
    // fails.
    m_nextOtp = 0;
    return control("POST", "/reset", {}, nullptr);
}

ArchiveStats ArchiveTestServer::stats() const
{
    ArchiveStats stats;
    QByteArray body;
    // On a failed call the default stats come back with valid false. A body that is not a JSON
    // object also parses to an empty object, which leaves valid false while the other fields stay
    // at their defaults.
    if (!control("GET", "/stats", {}, &body))
        return stats;
    stats.raw = QJsonDocument::fromJson(body).object();
    stats.valid = !stats.raw.isEmpty();
    const QJsonObject requests = stats.raw.value(QStringLiteral("requests")).toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        stats.requests.insert(it.key(), it.value().toInt());
    stats.violations = JsonStrings(stats.raw.value(QStringLiteral("violations")));
    stats.refusals = JsonStrings(stats.raw.value(QStringLiteral("refusals")));
    for (const QJsonValue& entry : stats.raw.value(QStringLiteral("uploads")).toArray())
        stats.uploads << uploadFrom(entry.toObject());
    stats.tokensIssued = stats.raw.value(QStringLiteral("tokens_issued")).toInt();
    stats.tlsFailures = stats.raw.value(QStringLiteral("tls_failures")).toInt();
    return stats;
}

QString ArchiveTestServer::serverLog() const
{
    return m_server.log();
}

} // namespace telvar::test
