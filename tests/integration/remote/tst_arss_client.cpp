// TArubaServer against the local ARSS test server: the server's request-shape checks are the oracle
// for every envelope (no violation may be recorded), every row of the failure table gives the
// outputs the flows rely on, HTTPS refuses an unknown authority, another host's certificate and a
// redirect to plain http, and one client object keeps one connection.

#include "ArssTestServer.h"
#include "LogFile.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uLogger.h"
#include "remote/client/uInterfaceArubaServer.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ArssStats;
using telvar::test::ArssTestServer;

namespace {

QByteArray Sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace

class TstArssClient : public QObject {
    Q_OBJECT

    std::optional<ArssTestServer> m_arss;

    TArubaConnection connection(long totalTimeoutMs = 20000) const
    {
        TArubaConnection c;
        c.providerUrl = m_arss->providerUrl();
        c.relayUrl = m_arss->relayUrl();
        c.caBundle = m_arss->caFile();
        c.connectTimeoutMs = 5000;
        c.totalTimeoutMs = totalTimeoutMs;
        return c;
    }

    UserAuth remoteIdentity(const QString& otp) const
    {
        const auto user = m_arss->remoteUser();
        UserAuth auth;
        auth.typeHSM = QStringLiteral("COSIGN");
        auth.typeOtpAuth = user.domain;
        auth.user = user.user;
        auth.userPWD = user.password;
        auth.otpPwd = otp;
        return auth;
    }

    UserAuth automaticIdentity() const
    {
        const auto user = m_arss->automaticUser();
        UserAuth auth;
        auth.typeHSM = QStringLiteral("COSIGN");
        auth.Dominio = user.domain;
        auth.typeOtpAuth = user.domain;
        auth.user = user.user;
        auth.Delegato = user.delegate;
        auth.DelegatoPWD = user.delegatePassword;
        auth.otpPwd = user.otp;
        return auth;
    }

    void expectNoViolation()
    {
        const ArssStats stats = m_arss->stats();
        QVERIFY(stats.valid);
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.violations.join('\n')));
    }

    // The public key of the server's signing certificate checks `signature` over SHA-256 `hash`.
    static bool VerifiesWith(const QString& certPem, const QByteArray& hash, const QByteArray& signature,
                             const QString& dir)
    {
        const QString key = dir + "/pub.pem";
        const QString sig = dir + "/sig.bin";
        const QString data = dir + "/hash.bin";
        if (telvar::test::RunTool("openssl", {"x509", "-in", certPem, "-pubkey", "-noout", "-out", key}).exitCode != 0)
            return false;
        telvar::test::WriteAll(sig, signature);
        telvar::test::WriteAll(data, hash);
        return telvar::test::RunTool("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", key, "-in", data, "-sigfile",
                                                 sig, "-pkeyopt", "digest:sha256"})
                   .exitCode == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        m_arss.emplace();
        QVERIFY2(m_arss->ok(), qPrintable(m_arss->error()));
    }

    void init() { QVERIFY(m_arss->reset()); }

    void cleanupTestCase() { m_arss.reset(); }

    // A whole remote batch on one client: every request is well formed, the certificate lands in the
    // storage, the signatures verify with it, and it all runs over one connection.
    void remoteExchangeOnOneConnection()
    {
        TArubaServer client(connection());
        const UserAuth auth = remoteIdentity(m_arss->nextOtp());
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        client.GetUserCertificate(auth, cert);
        QCOMPARE(cert.ErrMsg, QStringLiteral("OK"));
        QVERIFY(cert.ErrCode.isEmpty());
        QCOMPARE(cert.CertId, m_arss->certId());
        QVERIFY(storage.Opened()); // opened by the import
        QCOMPARE(storage.Certificates().size(), std::size_t(1));
        const QByteArray der = telvar::test::ReadAll(m_arss->signerCertDerFile());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage.Certificates()[0].Der.data()),
                            static_cast<qsizetype>(storage.Certificates()[0].Der.size())),
                 der);

        const QString session = client.OpenSession(auth);
        QVERIFY(!session.isEmpty());
        QVERIFY(!session.contains("KO-"));
        QTemporaryDir dir;
        for (const char* text : {"uno", "due", "tre"}) {
            const QByteArray hash = Sha256(text);
            QByteArray signature;
            client.SignHash(auth, cert, session, hash, signature);
            QCOMPARE(signature.size(), 256);
            QVERIFY(VerifiesWith(m_arss->signerCertFile(), hash, signature, dir.path()));
        }
        QVERIFY(client.CloseSession(auth, session));

        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("listCert", "remote"), 1);
        QCOMPARE(stats.count("opensession", "remote"), 1);
        QCOMPARE(stats.count("signhash", "remote"), 3);
        QCOMPARE(stats.count("closesession", "remote"), 1);
        QCOMPARE(stats.sessionsClosed, 1);
        QCOMPARE(stats.handshakes, 1);
        QCOMPARE(client.ConnectionsOpened(), 1L);
        expectNoViolation();
    }

    // The automatic flavour at the relay: the eight-child identity of listCert and the six-child
    // signing identity, with no session of its own.
    void automaticExchange()
    {
        TArubaServer client(connection());
        const UserAuth auth = automaticIdentity();
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        client.GetCertificateAutomaticSignature(auth, cert);
        QCOMPARE(cert.ErrMsg, QStringLiteral("OK"));
        QByteArray signature;
        const QByteArray hash = Sha256("automatica");
        client.SignHashAutomaticSignature(auth, cert, QString(), hash, signature);
        QCOMPARE(signature.size(), 256);
        QTemporaryDir dir;
        QVERIFY(VerifiesWith(m_arss->signerCertFile(), hash, signature, dir.path()));
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("listCert", "automatic"), 1);
        QCOMPARE(stats.count("signhash", "automatic"), 1);
        QCOMPARE(stats.count("listCert", "remote"), 0);
        expectNoViolation();
    }

    // Every row of the failure table, per operation: what the outputs hold afterwards.
    // Outcome codes: listCert "ErrMsg|ErrCode" (ErrMsg "Error*" for a provider description);
    // opensession "session" (a real identifier), "KO-" (holds KO-) or "" (empty);
    // closesession "true"/"false"; signhash "signature" or "" (empty).
    void failureTable_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        const QList<std::pair<QString, QStringList>> table = {
            {"listCert",
             {"none=OK|", "status201=OK|", "refuse=Error*", "ko=|", "http500=Errore HTTP |500",
              "garbage=Errore XML |-1", "no-return=|", "huge=|", "drop=|", "redirect=|", "slow=|"}},
            {"opensession",
             {"none=session", "status201=session", "refuse=KO-", "ko=KO-", "http500=", "garbage=KO-", "no-return=KO-",
              "huge=", "drop=", "redirect=", "slow="}},
            {"closesession",
             {"none=true", "status201=true", "refuse=false", "ko=false", "http500=false", "garbage=false",
              "no-return=false", "huge=false", "drop=false", "slow=false"}},
            {"signhash",
             {"none=signature", "status201=signature",
              "refuse=", "ko=", "http500=", "garbage=", "no-return=", "huge=", "drop=", "redirect=", "slow="}},
        };
        for (const auto& [operation, rows] : table)
            for (const QString& row : rows) {
                const QString mode = row.section('=', 0, 0);
                QTest::addRow("%s %s", qPrintable(operation), qPrintable(mode))
                    << operation << mode << row.section('=', 1);
            }
    }

    void failureTable()
    {
        QFETCH(QString, operation);
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        const bool slow = mode == QLatin1String("slow");
        TArubaServer client(connection(slow ? 1500 : 20000));
        const UserAuth auth = remoteIdentity(m_arss->nextOtp());
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        QString session;
        // The steps before the operation under test run normally.
        if (operation != QLatin1String("listCert")) {
            client.GetUserCertificate(auth, cert);
            QCOMPARE(cert.ErrMsg, QStringLiteral("OK"));
        }
        if (operation == QLatin1String("closesession") || operation == QLatin1String("signhash")) {
            session = client.OpenSession(auth);
            QVERIFY(!session.isEmpty() && !session.contains("KO-"));
        }
        if (mode != QLatin1String("none")) {
            QJsonObject extra;
            if (slow)
                extra["seconds"] = 4;
            if (mode == QLatin1String("huge"))
                extra["megabytes"] = 8;
            QVERIFY(m_arss->setFailure(mode, operation, 0, extra));
        }
        const telvar::test::LogSince logSince;

        QString outcome;
        if (operation == QLatin1String("listCert")) {
            client.GetUserCertificate(auth, cert);
            const bool providerText = cert.ErrMsg.startsWith("Error") && !cert.ErrMsg.startsWith("Errore ");
            outcome = providerText ? QStringLiteral("Error*") : cert.ErrMsg + "|" + cert.ErrCode;
            if (expected == QLatin1String("Error*"))
                QVERIFY(!cert.ErrCode.isEmpty()); // the provider's status
            QCOMPARE(storage.Certificates().size(), std::size_t(outcome == QLatin1String("OK|") ? 1 : 0));
        } else if (operation == QLatin1String("opensession")) {
            const QString id = client.OpenSession(auth);
            outcome = id.isEmpty() ? QString() : id.contains("KO-") ? QStringLiteral("KO-") : QStringLiteral("session");
        } else if (operation == QLatin1String("closesession")) {
            outcome = client.CloseSession(auth, session) ? QStringLiteral("true") : QStringLiteral("false");
        } else {
            QByteArray signature = "left over";
            signature.clear();
            client.SignHash(auth, cert, session, Sha256("x"), signature);
            outcome = signature.isEmpty() ? QString() : QStringLiteral("signature");
            FlushLog();
            const QByteArray log = logSince.text();
            // An answer with neither KO nor a signature is a success without signature: no error line.
            if (mode == QLatin1String("no-return"))
                QVERIFY2(!log.contains("ARSSReturnCode"), log.constData());
            if (mode == QLatin1String("ko") || mode == QLatin1String("refuse"))
                QVERIFY2(log.contains("ARSSReturnCode = "), log.constData());
        }
        QCOMPARE(outcome, expected);
        if (slow)
            QTest::qWait(3000); // let the slow answer go before the next row resets the server
        expectNoViolation();
    }

    // Transport refusals: an authority the client was not told to trust, a certificate for another
    // host name, an address that is not https. Nothing reaches the service.
    void refusesUntrustedPeers_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("no extra CA") << "noca";
        QTest::newRow("certificate for another host") << "wronghost";
        QTest::newRow("plain http address") << "http";
    }

    void refusesUntrustedPeers()
    {
        QFETCH(QString, which);
        TArubaConnection c = connection();
        if (which == QLatin1String("noca"))
            c.caBundle.clear();
        else if (which == QLatin1String("wronghost"))
            c.providerUrl = m_arss->wrongHostUrl();
        else
            c.providerUrl = QString(m_arss->providerUrl()).replace("https://", "http://");
        TArubaServer client(c);
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        cert.ErrMsg = QStringLiteral("stale");
        client.GetUserCertificate(remoteIdentity(m_arss->nextOtp()), cert);
        QVERIFY(cert.ErrMsg.isEmpty()); // cleared at the start, nothing came back
        QVERIFY(storage.Certificates().empty());
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("listCert"), 0);
    }

    // A redirect is followed only to the very peer the request was for: the body carries the
    // password and the OTP. Another port of the same host and a downgrade to http are refused, and
    // nothing reaches the other endpoint; the same address is followed.
    void redirectsStayWithTheirPeer_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("succeeds");
        for (const char* operation : {"listCert", "opensession", "signhash"}) {
            QTest::addRow("%s to another port", operation) << operation << "elsewhere" << false;
            QTest::addRow("%s to http", operation) << operation << "http" << false;
            QTest::addRow("%s to the same address", operation) << operation << "same" << true;
        }
    }

    void redirectsStayWithTheirPeer()
    {
        QFETCH(QString, operation);
        QFETCH(QString, target);
        QFETCH(bool, succeeds);
        TArubaServer client(connection());
        const UserAuth auth = remoteIdentity(m_arss->nextOtp());
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        if (operation != QLatin1String("listCert"))
            client.GetUserCertificate(auth, cert);
        QString session;
        if (operation == QLatin1String("signhash"))
            session = client.OpenSession(auth);
        QVERIFY(m_arss->setFailure("redirect", operation, 1, {{"target", target}}));

        bool ok = false;
        if (operation == QLatin1String("listCert")) {
            client.GetUserCertificate(auth, cert);
            ok = cert.ErrMsg == QLatin1String("OK");
        } else if (operation == QLatin1String("opensession")) {
            const QString id = client.OpenSession(auth);
            ok = !id.isEmpty() && !id.contains(QLatin1String("KO-"));
        } else {
            QByteArray signature;
            client.SignHash(auth, cert, session, Sha256("x"), signature);
            ok = !signature.isEmpty();
        }
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.requests.value(QStringLiteral("elsewhere")), 0);
        QCOMPARE(ok, succeeds);
        QCOMPARE(client.LastFailure().isEmpty(), succeeds);
        if (!succeeds)
            QVERIFY2(client.LastFailure().contains(QStringLiteral("altro indirizzo")),
                     qPrintable(client.LastFailure()));
    }

    // A server that echoes the request in its error page: what the log keeps of the answer holds
    // neither the password (as typed or XML-escaped) nor the OTP, and only a bounded excerpt.
    void echoedCredentialsStayOutOfTheLog_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::newRow("listCert, page with 200") << "listCert" << 200;
        QTest::newRow("signhash, page with 500") << "signhash" << 500;
        QTest::newRow("signhash, page with 200") << "signhash" << 200;
    }

    void echoedCredentialsStayOutOfTheLog()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        TArubaServer client(connection());
        const QString otp = m_arss->nextOtp();
        const UserAuth auth = remoteIdentity(otp);
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        QString session;
        if (operation == QLatin1String("signhash")) {
            client.GetUserCertificate(auth, cert);
            session = client.OpenSession(auth);
        }
        QVERIFY(m_arss->setFailure("echo", operation, 1, {{"code", status}}));
        const telvar::test::LogSince logSince;
        if (operation == QLatin1String("listCert")) {
            client.GetUserCertificate(auth, cert);
            QVERIFY(cert.ErrMsg != QLatin1String("OK"));
        } else {
            QByteArray signature;
            client.SignHash(auth, cert, session, Sha256("x"), signature);
            QVERIFY(signature.isEmpty());
        }
        const QByteArray log = logSince.text();
        const QByteArray password = auth.userPWD.toUtf8();
        const QByteArray escaped = auth.userPWD.toHtmlEscaped().toUtf8();
        QVERIFY2(log.contains("Richiesta ricevuta") || log.contains("Errore"), log.constData());
        QVERIFY2(!log.contains(password), log.constData());
        QVERIFY2(!log.contains(escaped), log.constData());
        QVERIFY2(!log.contains(otp.toUtf8()), log.constData());
        for (const QByteArray& line : log.split('\n'))
            QVERIFY2(line.size() < 700, line.constData());
    }

    // What failed is told apart from a refusal: a certificate not trusted, plain http, an answer
    // too large or not recognised, an HTTP error; only a refusal leaves LastFailure empty (the one
    // case the flows may put down to the credentials).
    void failureKindTold_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("words"); // a part of LastFailure; empty: none
        QTest::newRow("refused") << "refuse"
                                 << "";
        QTest::newRow("unknown authority") << "noca"
                                           << "certificato";
        QTest::newRow("another host's certificate") << "wronghost"
                                                    << "certificato";
        QTest::newRow("plain http") << "http"
                                    << "https";
        QTest::newRow("answer too large") << "huge"
                                          << "dimensione";
        QTest::newRow("not an ARSS answer") << "garbage"
                                            << "non è stata riconosciuta";
        QTest::newRow("HTTP 500") << "http500"
                                  << "HTTP 500";
        QTest::newRow("redirect to http") << "redirect"
                                          << "altro indirizzo";
    }

    void failureKindTold()
    {
        QFETCH(QString, setup);
        QFETCH(QString, words);
        TArubaConnection c = connection();
        if (setup == QLatin1String("noca"))
            c.caBundle.clear();
        else if (setup == QLatin1String("wronghost"))
            c.providerUrl = m_arss->wrongHostUrl();
        else if (setup == QLatin1String("http"))
            c.providerUrl = QString(m_arss->providerUrl()).replace("https://", "http://");
        else
            QVERIFY(m_arss->setFailure(setup, "listCert", 1,
                                       setup == QLatin1String("huge") ? QJsonObject{{"megabytes", 8}} : QJsonObject{}));
        TArubaServer client(c);
        engine::CertificateStorage storage;
        UserCert cert;
        cert.Cert = &storage;
        client.GetUserCertificate(remoteIdentity(m_arss->nextOtp()), cert);
        QVERIFY(cert.ErrMsg != QLatin1String("OK"));
        if (words.isEmpty())
            QVERIFY2(client.LastFailure().isEmpty(), qPrintable(client.LastFailure()));
        else
            QVERIFY2(client.LastFailure().contains(words), qPrintable(client.LastFailure()));
    }

    // The demo service runs this server where others may reach its control port: what users typed
    // (the OTP that opened a session, a wrong one, the password) is not in anything it hands out.
    void controlPortHandsOutNoTypedSecret()
    {
        TArubaServer client(connection());
        const QString otp = m_arss->nextOtp();
        UserAuth auth = remoteIdentity(otp);
        QVERIFY(!client.OpenSession(auth).contains(QLatin1String("KO-")));
        const QString wrongOtp = QStringLiteral("987654");
        auth.otpPwd = wrongOtp;
        QVERIFY(client.OpenSession(auth).contains(QLatin1String("KO-")));
        auth.otpPwd = otp; // used already
        QVERIFY(client.OpenSession(auth).contains(QLatin1String("KO-")));
        const ArssStats stats = m_arss->stats();
        QVERIFY(stats.valid);
        QCOMPARE(stats.sessionsOpened, 1);
        const QByteArray handedOut = QJsonDocument(stats.raw).toJson(QJsonDocument::Compact);
        QVERIFY2(!handedOut.contains(otp.toUtf8()), handedOut.constData());
        QVERIFY2(!handedOut.contains(wrongOtp.toUtf8()), handedOut.constData());
        QVERIFY2(!handedOut.contains(
                     QJsonDocument(QJsonArray{auth.userPWD}).toJson(QJsonDocument::Compact).mid(2).chopped(2)),
                 handedOut.constData());
    }

    // A certificate answer with no storage to put it in.
    void missingStorage()
    {
        TArubaServer client(connection());
        UserCert cert;
        client.GetUserCertificate(remoteIdentity(m_arss->nextOtp()), cert);
        QCOMPARE(cert.ErrCode, QStringLiteral("-2"));
        QCOMPARE(cert.ErrMsg, QStringLiteral("Error : The Cert parameter has not been inizzialized."));
    }

    // The fixed parts of each body, which the server only judges as a whole.
    void envelopeText()
    {
        UserAuth auth;
        auth.typeHSM = "ALTRO";
        auth.user = "a&b";
        auth.userPWD = "p<w>\"'";
        auth.otpPwd = "123";
        auth.typeOtpAuth = "dom";
        const QByteArray sign = arss::SignHashEnvelope(auth, "ID", "S1", QByteArray(32, '\x01'), false);
        QVERIFY(sign.startsWith("<?xml version=\"1.0\"?><soapenv:Envelope"));
        QVERIFY(!sign.contains('\n'));
        QVERIFY(sign.contains(
            "<SignHashRequest><certID>ID</certID><hash>AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=</hash>"
            "<hashtype>SHA256</hashtype><identity><otpPwd>123</otpPwd><typeHSM>COSIGN</typeHSM>"));
        QVERIFY(sign.contains("<user>a&amp;b</user><userPWD>p&lt;w&gt;&quot;'</userPWD></identity>"
                              "<requirecert>false</requirecert><session_id>S1</session_id></SignHashRequest>"));
        const QByteArray close = arss::CloseSessionEnvelope(auth, "S1");
        QVERIFY(close.contains("<typeHSM>ALTRO</typeHSM>"));
        QVERIFY(close.contains("</Identity><sessionid>S1</sessionid></arub:closesession>"));
        QCOMPARE(TArubaServer::UserAgent(), QStringLiteral("TelvarSign-" TELVAR_VERSION_SHORT));
    }
};

QTEST_GUILESS_MAIN(TstArssClient)
#include "tst_arss_client.moc"
