#pragma once

// The local archive test server (tests/fixtures/servers/archive/archive_server.py) as a test object:
// starts it in its own temporary state folder, waits until it is ready, exposes its addresses, CA and
// demo account, tells it how to fail, hands it the per-document keys it decrypts the archived copies
// with, reads its counters, uploads and the request-shape violations it recorded, and stops it when the
// object goes out of scope.
//
//     telvar::test::ArchiveTestServer archive;
//     QVERIFY2(archive.ok(), qPrintable(archive.error()));
//     ... point the client at archive.baseUrl(), trust archive.caFile(), sign and upload ...
//     QVERIFY(archive.setKey(inputSha256Hex, keyFromQrCode));
//     const auto stats = archive.stats();
//     QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
//     QVERIFY(stats.uploads.at(0).matches); // decrypted to the signed PDF the upload named

#include "TestServerProcess.h"
#include <QByteArray>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace telvar::test {

struct ArchiveUser {
    QString user;
    QString password;
    QString email;
    QStringList otps; // each one-time value gives one token only
};

// One upload as the server stored it.
struct ArchiveUpload {
    int id = 0;
    QString user;
    QString fileName;
    QString fileSha256;     // FileNameSHA256 as sent
    QString signedSha256;   // FileNameSHA256PADES as sent
    QString dateTime;       // FileNameDateTime as sent
    bool accepted = false;  // the token was valid, the service archived it
    bool decrypted = false; // a key was given and both parts decrypted
    bool matches = false;   // the decrypted file is a PDF whose SHA-256 is signedSha256
    QString decryptError;
    QString decryptedFile; // the decrypted PDF (when decrypted)
    QString signerText;    // the decrypted signer data (when decrypted)
    QString folder;        // request.json, encrypted.bin, signer.bin and the decrypted files
    qint64 bodyBytes = 0;
    bool layoutAsListed = false; // name, colon, one blank, quoted value; commas alone between members
};

struct ArchiveStats {
    // "total", "unrecognised", "token", "register", "upload", "software-list"
    QMap<QString, int> requests;
    QStringList violations; // request-shape deviations, "<operation>: <what>"
    QStringList refusals;   // requests the service refused (credentials, token, check value, ...)
    QList<ArchiveUpload> uploads;
    int tokensIssued = 0;
    int tlsFailures = 0;
    QJsonObject raw; // the whole answer of /stats
    bool valid = false;

    QString describeViolations() const
    {
        return violations.isEmpty()
                   ? QStringLiteral("no violations")
                   : QStringLiteral("request-shape violations:\n") + violations.join(QLatin1Char('\n'));
    }
    int count(const QString& operation) const { return requests.value(operation); }
    int total() const { return requests.value(QStringLiteral("total")); }
};

class ArchiveTestServer {
public:
    struct Options {
        QString configJson; // configuration file contents (see the server's header); empty: defaults
        QString checkText;  // the registration check text; empty: the program's deployment default
        int readyTimeoutMs = 60000;
    };

    ArchiveTestServer();
    explicit ArchiveTestServer(const Options& options);
    ArchiveTestServer(const ArchiveTestServer&) = delete;
    ArchiveTestServer& operator=(const ArchiveTestServer&) = delete;

    bool ok() const { return m_server.ok(); }
    QString error() const { return m_server.error(); }

    // The service's base address (https://localhost:P); the client appends "/telvarclient/...".
    QString baseUrl() const { return m_server.ready().value(QStringLiteral("base_url")).toString(); }
    // Same CA, but a certificate for another host name: a client must refuse it.
    QString wrongHostBase() const { return m_server.ready().value(QStringLiteral("wrong_host_base")).toString(); }
    // A port where nothing listens: every connection is refused.
    QString closedBase() const { return m_server.ready().value(QStringLiteral("closed_base")).toString(); }
    // Another port with a valid certificate, serving like the service: where a "redirect" with
    // "target": "elsewhere" points; its requests count as count("elsewhere").
    QString elsewhereBase() const { return m_server.ready().value(QStringLiteral("elsewhere_base")).toString(); }
    QString softwareListUrl() const { return m_server.ready().value(QStringLiteral("software_list_url")).toString(); }
    QString softwareList() const { return m_server.ready().value(QStringLiteral("software_list")).toString(); }
    QString caFile() const { return m_server.ready().value(QStringLiteral("ca_file")).toString(); }
    QString controlUrl() const { return m_server.ready().value(QStringLiteral("control_url")).toString(); }
    QString checkText() const { return m_server.ready().value(QStringLiteral("check_text")).toString(); }
    QString stateDir() const;

    ArchiveUser user(int index = 0) const;
    // The demo user's one-time values one after the other.
    QString nextOtp();

    // Makes the next `count` requests (0: every request until reset()) of `operation` ("token",
    // "register", "upload", "software-list"; empty: every operation) fail in `mode`: "error"
    // (extra "code", 92 by default), "status" ("code"), "not-json", "raw" ("code", "body"), "slow"
    // ("seconds"), "huge" ("megabytes"), "drop", "redirect" ("scheme": "http", the default, or "https").
    bool setFailure(const QString& mode, const QString& operation = {}, int count = 0, const QJsonObject& extra = {});
    // The per-document key (32 bytes) of the upload whose FileNameSHA256 is fileSha256: uploads
    // already stored are decrypted at once, later ones on arrival.
    bool setKey(const QString& fileSha256, const QByteArray& key);
    // Confirms a registered account (until then it gets no token).
    bool confirm(const QString& user);
    // Every token issued so far (to `user`, or to anyone) stops being valid.
    bool expireTokens(const QString& user = {});
    // Clears failures, counters, violations, uploads, keys, registrations, tokens and used values.
    bool reset();
    ArchiveStats stats() const;
    // The server's own trace (operations and results, no secrets) and its output.
    QString serverLog() const;

    // Stops the server (SIGTERM) and returns its exit code (-1 when it did not exit by itself).
    int stop();

private:
    bool control(const QByteArray& method, const QByteArray& path, const QByteArray& body, QByteArray* answer) const;

    TestServerProcess m_server;
    int m_nextOtp = 0;
};

} // namespace telvar::test
