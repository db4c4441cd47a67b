#pragma once

// The local ARSS test server (tests/fixtures/servers/arss/arss_server.py) as a test object: starts it
// in its own temporary state folder, waits until it is ready, exposes its addresses, CA and demo
// credentials, tells it how to fail, reads its counters and the request-shape violations it
// recorded, and stops it when the object goes out of scope.
//
//     telvar::test::ArssTestServer arss;
//     QVERIFY2(arss.ok(), qPrintable(arss.error()));
//     ... point the client at arss.providerUrl() / arss.relayUrl(), trust arss.caFile() ...
//     const auto stats = arss.stats();
//     QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.violations.join('\n')));
//     QCOMPARE(stats.count("signhash", "remote"), 3);
//
// When TELVAR_HSM_DIR names the provisioned SoftHSM test PKI (fixture "hsm"), the server's signing
// certificate is issued by its CA (ca.pem there), so the verifier set-ups that trust that CA accept
// remote signatures too; otherwise by a CA of its own (signerCaFile()).

#include "TestServerProcess.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace telvar::test {

struct ArssRemoteUser {
    QString user;
    QString password;
    QString domain; // sent as typeOtpAuth
    QStringList otps;
};

struct ArssAutomaticUser {
    QString user;     // the owner, without an at-sign
    QString delegate; // without an at-sign
    QString delegatePassword;
    QString domain; // delegated_domain and typeOtpAuth
    QString otp;    // the fixed one-time value
};

struct ArssStats {
    // "total", "wrong_host", "unrecognised", "<operation>", "remote.<operation>", "automatic.<operation>"
    QMap<QString, int> requests;
    QStringList violations; // request-shape deviations, "<endpoint> <operation>: <what>"
    QStringList refusals;   // requests the service refused (credentials, OTP, session, certID)
    int sessionsOpened = 0;
    int sessionsClosed = 0;
    QStringList openSessions;
    int handshakes = 0;        // TLS handshakes (connections) on every endpoint, resumed ones included
    int resumedHandshakes = 0; // of which resumed a TLS session
    int tlsFailures = 0;
    QJsonObject raw; // the whole answer of /stats
    bool valid = false;

    // For a failing check: every violation on its own line.
    QString describeViolations() const
    {
        return violations.isEmpty()
                   ? QStringLiteral("no violations")
                   : QStringLiteral("request-shape violations:\n") + violations.join(QLatin1Char('\n'));
    }

    // Requests of an operation ("listCert", "opensession", "signhash", "closesession"); flavour
    // "remote" (provider endpoint) or "automatic" (relay endpoint), empty for both.
    int count(const QString& operation, const QString& flavour = {}) const
    {
        return requests.value(flavour.isEmpty() ? operation : flavour + QLatin1Char('.') + operation);
    }
    int total() const { return requests.value(QStringLiteral("total")); }
};

class ArssTestServer {
public:
    struct Options {
        QString configJson;  // configuration file contents (see the server's header); empty: defaults
        QString signerCaDir; // folder with ca.pem + ca.key; empty: TELVAR_HSM_DIR when provisioned
        // The exact User-Agent every request must carry (the program's, by default); empty: any
        // "TelvarSign-" + three-part version.
        QString userAgent = QStringLiteral(TELVAR_ARSS_USER_AGENT);
        int readyTimeoutMs = 60000;
    };

    ArssTestServer();
    explicit ArssTestServer(const Options& options);
    ArssTestServer(const ArssTestServer&) = delete;
    ArssTestServer& operator=(const ArssTestServer&) = delete;

    bool ok() const { return m_server.ok(); }
    QString error() const { return m_server.error(); }

    // Full endpoint addresses (https://localhost:P/ArubaSignService/ArubaSignService).
    QString providerUrl() const { return m_server.ready().value(QStringLiteral("provider_url")).toString(); }
    QString relayUrl() const { return m_server.ready().value(QStringLiteral("relay_url")).toString(); }
    // An endpoint whose certificate (same CA) names another host: a client must refuse it.
    QString wrongHostUrl() const { return m_server.ready().value(QStringLiteral("wrong_host_url")).toString(); }
    // A valid endpoint on another port, serving like the provider: where a "redirect" with "target":
    // "elsewhere" points; its requests count as requests["elsewhere"].
    QString elsewhereUrl() const { return m_server.ready().value(QStringLiteral("elsewhere_url")).toString(); }
    // The same without the path (scheme, host and port).
    QString providerBase() const { return m_server.ready().value(QStringLiteral("provider_base")).toString(); }
    QString relayBase() const { return m_server.ready().value(QStringLiteral("relay_base")).toString(); }
    QString wrongHostBase() const { return m_server.ready().value(QStringLiteral("wrong_host_base")).toString(); }
    QString servicePath() const { return m_server.ready().value(QStringLiteral("service_path")).toString(); }
    QString caFile() const { return m_server.ready().value(QStringLiteral("ca_file")).toString(); }
    QString controlUrl() const { return m_server.ready().value(QStringLiteral("control_url")).toString(); }
    // The signing certificate listCert returns (PEM and DER files), its issuer, and its certID.
    QString signerCertFile() const { return m_server.ready().value(QStringLiteral("signer_cert")).toString(); }
    QString signerCertDerFile() const { return m_server.ready().value(QStringLiteral("signer_cert_der")).toString(); }
    QString signerCaFile() const { return m_server.ready().value(QStringLiteral("signer_ca")).toString(); }
    QString certId() const { return m_server.ready().value(QStringLiteral("cert_id")).toString(); }
    QString stateDir() const;

    ArssRemoteUser remoteUser(int index = 0) const;
    ArssAutomaticUser automaticUser(int index = 0) const;
    // The first remote user's OTPs one after the other (each opens one session only).
    QString nextOtp();

    // Makes the next `count` requests (0: every request until reset()) of `operation` (empty: of
    // every operation) fail in `mode`: "refuse", "ko", "http500", "garbage", "no-return", "slow",
    // "huge", "status201", "drop", "redirect", "wrong-signature", "echo". `extra` may add "flavour",
    // "seconds" (slow) or "megabytes" (huge).
    bool setFailure(const QString& mode, const QString& operation = {}, int count = 0, const QJsonObject& extra = {});
    // Clears failures, counters, violations, sessions and used OTPs.
    bool reset();
    ArssStats stats() const;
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
