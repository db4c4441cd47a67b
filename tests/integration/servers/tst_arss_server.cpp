// The local ARSS test server is the oracle of the remote-signing tests, so it is checked here on its
// own, driven by curl: a well-formed exchange passes without a violation and gets a signature that
// verifies, every kind of malformed request is recorded, every failure mode answers as designed, an
// OTP opens one session only, the wrong-host endpoint fails TLS verification, and a keep-alive batch
// costs one handshake.

#include "ArssTestServer.h"
#include "TestTools.h"

#include "foundation/DeploymentSettings.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar::test;
using telvar::DeploymentSettings;

namespace {

// Namespace bound to the arub prefix in every envelope. Each operation element is written as
// arub:name, and its children stay unqualified; the "qualified children" row breaks that on
// purpose.
const QString kNamespace = QStringLiteral("urn:telvar:test:arss");
// User-Agent that post sends unless a caller passes another. The "wrong User-Agent" row sends a
// different one and expects the server to record a violation naming the header.
const QString kUserAgent = QStringLiteral(TELVAR_ARSS_USER_AGENT); // the program's own

// Qt's toHtmlEscaped turns &, <, > and " into entities, so a credential holding & goes out as
// &amp;. The "unescaped password" row reverses exactly this to produce a body that is not
// well-formed.
QString esc(const QString& value)
{
    return value.toHtmlEscaped();
}

// Builds <name>value</name> with no whitespace around it. For example, leaf("typeHSM", "COSIGN")
// gives <typeHSM>COSIGN</typeHSM>. Only the value is escaped; the name is inserted as given.
QString leaf(const QString& name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, esc(value));
}

// Wraps an operation in the one fixed envelope shape: a prolog without an encoding attribute, an
// empty Header, then the Body, with no whitespace between elements. The "other prolog", "no
// header" and "line breaks" rows each change one of these details. The two-argument arg
// substitutes both placeholders in a single pass, so a %1 inside the operation text is not
// replaced again.
QString envelope(const QString& operation)
{
    return QStringLiteral("<?xml version=\"1.0\"?><soapenv:Envelope "
                          "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:arub=\"%1\">"
                          "<soapenv:Header/><soapenv:Body>%2</soapenv:Body></soapenv:Envelope>")
        .arg(kNamespace, operation);
}

// The requests the client must send, built from the server's own credentials.
struct Requests {
    // Credentials of the OTP-authenticated user. Its domain travels as typeOtpAuth, and its otps
    // list is the pool initTestCase requires to hold more than ten entries.
    ArssRemoteUser remote;
    // Credentials of the delegated user sent to the relay. Its fixed otp and delegate password
    // replace the remote user's OTP and password.
    ArssAutomaticUser automatic;
    // Identifier that listCert answers with; every signhash sends it as certID, and a different
    // value is recorded as a violation.
    QString certId;

    // Identity children in the fixed order otpPwd, typeHSM, typeOtpAuth, user, userPWD. The
    // "identity out of order" row swaps the first two. The tag is "Identity" for listCert,
    // opensession and closesession, and lower-case "identity" inside signhash; rows that swap the
    // case expect violations.
    QString remoteIdentity(const QString& tag, const QString& otp, const QString& typeHsm = "COSIGN") const
    {
        return QStringLiteral("<%1>").arg(tag) + leaf("otpPwd", otp) + leaf("typeHSM", typeHsm) +
               leaf("typeOtpAuth", remote.domain) + leaf("user", remote.user) + leaf("userPWD", remote.password) +
               QStringLiteral("</%1>").arg(tag);
    }
    QString listCert(const QString& otp) const
    {
        return envelope("<arub:listCert>" + remoteIdentity("Identity", otp) + "</arub:listCert>");
    }
    QString openSession(const QString& otp) const
    {
        return envelope("<arub:opensession>" + remoteIdentity("Identity", otp) + "</arub:opensession>");
    }
    // Here the session goes in a sessionid element after the identity, while signhash names it
    // session_id. One row swaps each name and expects a violation.
    QString closeSession(const QString& otp, const QString& session) const
    {
        return envelope("<arub:closesession>" + remoteIdentity("Identity", otp) + leaf("sessionid", session) +
                        "</arub:closesession>");
    }
    // Children in the order certID, hash, hashtype, identity, requirecert, session_id. The hash is
    // the raw digest in padded standard Base64: a 32-byte SHA-256 digest gives 44 characters
    // ending in '='.
    QString signHash(const QString& otp, const QString& session, const QByteArray& hash) const
    {
        return envelope("<arub:signhash><SignHashRequest>" + leaf("certID", certId) +
                        leaf("hash", QString::fromLatin1(hash.toBase64())) + leaf("hashtype", "SHA256") +
                        remoteIdentity("identity", otp) + leaf("requirecert", "false") + leaf("session_id", session) +
                        "</SignHashRequest></arub:signhash>");
    }
    // Delegated identity for the relay. It sends typeHSM and an empty userPWD, and the otpPwd is
    // the automatic user's fixed OTP rather than one from the remote pool.
    QString automaticListCert() const
    {
        return envelope("<arub:listCert><Identity>" + leaf("delegated_domain", automatic.domain) +
                        leaf("delegated_password", automatic.delegatePassword) +
                        leaf("delegated_user", automatic.delegate) + leaf("otpPwd", automatic.otp) +
                        leaf("typeHSM", "COSIGN") + leaf("typeOtpAuth", automatic.domain) +
                        leaf("user", automatic.user) + leaf("userPWD", "") + "</Identity></arub:listCert>");
    }
    // Unlike automaticListCert, this identity has no typeHSM and no userPWD, and session_id is
    // empty. A non-empty user replaces automatic.user, which lets the "at-sign" row send a name
    // carrying a domain.
    QString automaticSignHash(const QByteArray& hash, const QString& user = {}) const
    {
        return envelope("<arub:signhash><SignHashRequest>" + leaf("certID", certId) +
                        leaf("hash", QString::fromLatin1(hash.toBase64())) + leaf("hashtype", "SHA256") + "<identity>" +
                        leaf("delegated_domain", automatic.domain) +
                        leaf("delegated_password", automatic.delegatePassword) +
                        leaf("delegated_user", automatic.delegate) + leaf("otpPwd", automatic.otp) +
                        leaf("typeOtpAuth", automatic.domain) + leaf("user", user.isEmpty() ? automatic.user : user) +
                        "</identity>" + leaf("requirecert", "false") + leaf("session_id", "") +
                        "</SignHashRequest></arub:signhash>");
    }
};

// Result of one curl run made by post, as read back from curl's exit code, its -w output and the
// two files it wrote.
struct Exchange {
    // Stays -1 only if nothing is assigned. Tests expect 0 for a normal exchange, 52 for an empty
    // reply, 28 for a time-out and 60 for a certificate that cannot be verified.
    int curlExit = -1;
    // Parsed from the %{http_code} text. It is 0 when no HTTP answer arrived, as the "drop" row
    // expects.
    int httpCode = 0;
    QByteArray body;
    // Raw response header block from curl's -D option; the redirect case looks for a Location line
    // in it.
    QByteArray headers;
    // curl's own description plus the first 600 bytes of the body, used only in failure messages.
    QString describe;
};

// Returns the text between the first literal <tag> and the next </tag> after it, or an empty
// string if either is missing. For example, with "<return>SID-7</return>" and tag "return" it
// gives "SID-7". Only the exact bare tag matches, so prefixed names, attributes and nesting are
// not handled; tag "id" does not match <session_id>.
QString between(const QByteArray& body, const char* tag)
{
    const QByteArray open = QByteArray("<") + tag + ">";
    const qsizetype start = body.indexOf(open);
    const qsizetype end = body.indexOf(QByteArray("</") + tag + ">", start);
    return start < 0 || end < 0 ? QString()
                                : QString::fromUtf8(body.mid(start + open.size(), end - start - open.size()));
}

// Raw 32-byte digest, not hex. Requests Base64-encode it, and verifies writes these same bytes to
// the file it checks.
QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace

// One server process serves the whole test case; init resets it before every test function and
// every data row, so each one's statistics start at zero.
class TestArssServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ArssTestServer> m_server;
    // Filled from the server's credentials in initTestCase; later tests copy it and change single
    // fields to build variant requests.
    Requests m_requests;
    // Holds every response body and header dump, plus the hash and signature files that verifies
    // overwrites on each call.
    QTemporaryDir m_tmp;

    // Sends the body to curl on stdin (--data-binary @-) and trusts the CA from caFile. The body
    // goes to a new file, the headers to a sibling file, and -w prints only the status code, so
    // stdout is just that number. Extra arguments come after the defaults and before the URL; the
    // slow case relies on its own --max-time 1 taking effect over the default 60.
    Exchange post(const QString& url, const QString& body, const QStringList& extra = {},
                  const QString& userAgent = kUserAgent)
    {
        // Static and never reset, so every exchange across all test functions gets its own body
        // file in the one temporary directory.
        static int serial = 0;
        const QString out = m_tmp.filePath(QStringLiteral("body%1").arg(++serial));
        const QString headers = out + QStringLiteral(".headers");
        QStringList args{"-sS",
                         "--cacert",
                         m_server->caFile(),
                         "-A",
                         userAgent,
                         "-H",
                         "Content-Type: text/xml; charset=utf-8",
                         "--data-binary",
                         "@-",
                         "-o",
                         out,
                         "-D",
                         headers,
                         "-w",
                         "%{http_code}",
                         "--max-time",
                         "60"};
        args << extra << url;
        ToolOptions options;
        options.input = body.toUtf8();
        const ToolResult run = RunTool(QStringLiteral("curl"), args, options);
        Exchange result;
        result.curlExit = run.exitCode;
        // "000" from curl with no answer, or any non-numeric text, parses to 0.
        result.httpCode = run.out().trimmed().toInt();
        result.body = ReadAll(out);
        result.headers = ReadAll(headers);
        result.describe = run.describe() + QStringLiteral("\nbody: ") + QString::fromUtf8(result.body.left(600));
        return result;
    }

    // Returns the <return> text of the opensession answer. Tests treat "SID-…" as an opened
    // session and "KO-…" as a refusal; the result is empty when the element is absent.
    QString openSession(const QString& otp)
    {
        const Exchange open = post(m_server->providerUrl(), m_requests.openSession(otp));
        return between(open.body, "return");
    }

    // The signature verifies over the hash with the certificate listCert returns (PKCS#1 v1.5 over
    // the SHA-256 DigestInfo), checked by openssl.
    bool verifies(const QByteArray& hash, const QByteArray& signature)
    {
        // Fixed file names: each call overwrites the previous hash and signature.
        const QString hashFile = m_tmp.filePath(QStringLiteral("hash.bin"));
        const QString sigFile = m_tmp.filePath(QStringLiteral("sig.bin"));
        WriteAll(hashFile, hash);
        WriteAll(sigFile, signature);
        // With -certin the public key is taken from the signer certificate. The digest:sha256
        // option makes openssl check the signature against the DigestInfo wrapping the given
        // 32-byte hash rather than hashing the file again.
        const ToolResult run =
            RunTool(QStringLiteral("openssl"), {"pkeyutl", "-verify", "-certin", "-inkey", m_server->signerCertFile(),
                                                "-pkeyopt", "digest:sha256", "-in", hashFile, "-sigfile", sigFile});
        // Both conditions must hold: a zero exit code and openssl's success message in the output.
        return run.exitCode == 0 && run.out().contains(QStringLiteral("Signature Verified Successfully"));
    }

private slots:
    // Starts the single server and checks the fixtures every test relies on. The user must exist,
    // the OTP pool must hold more than ten entries and a delegate must be set. The provider and
    // relay must be distinct localhost HTTPS endpoints ending in the same service path.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_server = std::make_unique<ArssTestServer>();
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        // Brace order follows the Requests fields: remote, automatic, certId.
        m_requests = {m_server->remoteUser(), m_server->automaticUser(), m_server->certId()};
        QVERIFY(!m_requests.remote.user.isEmpty() && m_requests.remote.otps.size() > 10);
        QVERIFY(!m_requests.automatic.delegate.isEmpty());
        QVERIFY(m_server->providerUrl().startsWith("https://localhost:"));
        QVERIFY(m_server->providerUrl().endsWith("/ArubaSignService/ArubaSignService"));
        QVERIFY(m_server->relayUrl().endsWith("/ArubaSignService/ArubaSignService"));
        QVERIFY(m_server->providerUrl() != m_server->relayUrl());
    }

    // Qt calls init before each data row too, which is why malformedRequests can expect a total of
    // exactly one request per row.
    void init() { QVERIFY(m_server->reset()); }

    void cleanupTestCase()
    {
        // A zero exit status after stop, and the disappearance of ready.json from the state
        // directory, show the server shut down and cleaned up its own files.
        QCOMPARE(m_server->stop(), 0); // SIGTERM ends it cleanly
        QVERIFY(!QFileInfo::exists(m_server->stateDir() + "/ready.json"));
    }

    // The signing certificate: qualified-style, chaining to the test PKI the verifiers trust.
    void signerCertificate()
    {
        // Reads the certificate as text. The regular expression requires the critical Key Usage
        // extension to list Non Repudiation first.
        const ToolResult text =
            RunTool(QStringLiteral("openssl"), {"x509", "-in", m_server->signerCertFile(), "-noout", "-text"});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out().contains(QRegularExpression("Key Usage: critical\\s+Non Repudiation\\s")),
                 qPrintable(text.out()));
        // The signer certificate must chain to the CA file the server exposes.
        const ToolResult chain = RunTool(QStringLiteral("openssl"),
                                         {"verify", "-CAfile", m_server->signerCaFile(), m_server->signerCertFile()});
        QVERIFY2(chain.exitCode == 0, qPrintable(chain.describe()));
        // When TELVAR_HSM_DIR is set, the signer CA must be byte-identical to that directory's
        // ca.pem, tying this server to the same test PKI.
        const QString hsm = qEnvironmentVariable("TELVAR_HSM_DIR");
        if (!hsm.isEmpty())
            QCOMPARE(ReadAll(m_server->signerCaFile()), ReadAll(hsm + "/ca.pem"));
    }

    // The whole remote batch and the automatic one, as the client must speak them: no violation,
    // the exact answers the client reads, and signatures that verify.
    void wellFormedExchanges()
    {
        // One OTP carries the whole remote batch: listCert, opensession, two signhash calls and
        // closesession.
        const QString otp = m_server->nextOtp();
        const Exchange list = post(m_server->providerUrl(), m_requests.listCert(otp));
        QCOMPARE(list.httpCode, 200);
        // Any three-character prefix is accepted before :listCertResponse; only the element name
        // is pinned.
        QVERIFY2(QRegularExpression("<...:listCertResponse").match(QString::fromUtf8(list.body)).hasMatch(),
                 qPrintable(list.describe));
        QVERIFY(list.body.contains("<return><app1><id>"));
        QCOMPARE(between(list.body, "id"), m_server->certId());
        // The value element holds the certificate in Base64, and once decoded it must equal the
        // DER file exactly.
        QCOMPARE(QByteArray::fromBase64(between(list.body, "value").toLatin1()),
                 ReadAll(m_server->signerCertDerFile()));

        const QString session = openSession(otp);
        QVERIFY2(!session.isEmpty() && !session.contains("KO-"), qPrintable(session));

        // Two signatures in the same open session, each verified against its own digest.
        for (const QByteArray& data : {QByteArray("uno"), QByteArray("due")}) {
            const Exchange sign = post(m_server->providerUrl(), m_requests.signHash(otp, session, sha256(data)));
            QCOMPARE(sign.httpCode, 200);
            QVERIFY(sign.body.contains("signhashResponse") && !sign.body.contains("<status>KO</status>"));
            QVERIFY2(verifies(sha256(data), QByteArray::fromBase64(between(sign.body, "signature").toLatin1())),
                     qPrintable(sign.describe));
        }
        const Exchange close = post(m_server->providerUrl(), m_requests.closeSession(otp, session));
        QCOMPARE(between(close.body, "return"), QStringLiteral("OK"));

        // Automatic requests go to the relay and need no session; signhash there sends an empty
        // session_id.
        const Exchange autoList = post(m_server->relayUrl(), m_requests.automaticListCert());
        QCOMPARE(between(autoList.body, "id"), m_server->certId());
        const Exchange autoSign = post(m_server->relayUrl(), m_requests.automaticSignHash(sha256("tre")));
        QVERIFY2(verifies(sha256("tre"), QByteArray::fromBase64(between(autoSign.body, "signature").toLatin1())),
                 qPrintable(autoSign.describe));

        const ArssStats stats = m_server->stats();
        QVERIFY(stats.valid);
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        QVERIFY2(stats.refusals.isEmpty(), qPrintable(stats.refusals.join('\n')));
        // Seven requests in total: remote listCert, opensession, two signhash and closesession,
        // then the automatic listCert and signhash. The per-flavour counts below split them the
        // same way.
        QCOMPARE(stats.total(), 7);
        QCOMPARE(stats.count("listCert", "remote"), 1);
        QCOMPARE(stats.count("listCert", "automatic"), 1);
        QCOMPARE(stats.count("listCert"), 2);
        QCOMPARE(stats.count("opensession"), 1);
        QCOMPARE(stats.count("signhash", "remote"), 2);
        QCOMPARE(stats.count("signhash", "automatic"), 1);
        QCOMPARE(stats.count("closesession"), 1);
        QCOMPARE(stats.sessionsOpened, 1);
        QCOMPARE(stats.sessionsClosed, 1);
        QVERIFY(stats.openSessions.isEmpty());
        // The server's own trace names the operations but keeps the secrets out.
        const QString trace = m_server->serverLog();
        QVERIFY(trace.contains("provider remote signhash -> ok"));
        QVERIFY(!trace.contains(m_requests.remote.password) && !trace.contains(m_requests.automatic.delegatePassword));
    }

    // Each way a request can deviate from the client's contract is recorded as a violation.
    void malformedRequests_data()
    {
        // "relay" selects the relay URL; any other value selects the provider.
        QTest::addColumn<QString>("endpoint"); // provider or relay
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("expected"); // part of the violation text

        // Fixed OTP and an unopened session SID-1. Each row checks only that a violation is
        // recorded, not the answer it gets.
        const QString otp = QStringLiteral("100001");
        const Requests& r = m_requests;
        const QByteArray hash = sha256("x");
        const QString sign = r.signHash(otp, "SID-1", hash);
        // Takes the text by value, so the shared sign string is left unchanged for later rows.
        auto replaced = [](QString text, const QString& from, const QString& to) { return text.replace(from, to); };

        // Matching "identity>" hits both the opening and closing tag of the lower-case identity in
        // signhash.
        QTest::newRow("signhash with Identity")
            << "provider" << replaced(sign, "identity>", "Identity>") << kUserAgent << "lower case";
        QTest::newRow("listCert with identity")
            << "provider" << replaced(r.listCert(otp), "Identity>", "identity>") << kUserAgent << "only signhash";
        QTest::newRow("closesession with session_id")
            << "provider" << replaced(r.closeSession(otp, "SID-1"), "sessionid>", "session_id>") << kUserAgent
            << "sessionid";
        QTest::newRow("signhash with sessionid")
            << "provider" << replaced(sign, "session_id>", "sessionid>") << kUserAgent << "session_id";
        // Swaps the first two identity children. The expected text is the start of the order the
        // server reports it expected.
        QTest::newRow("identity out of order")
            << "provider"
            << replaced(r.listCert(otp), leaf("otpPwd", otp) + leaf("typeHSM", "COSIGN"),
                        leaf("typeHSM", "COSIGN") + leaf("otpPwd", otp))
            << kUserAgent << "expected ['otpPwd', 'typeHSM'";
        QTest::newRow("typeHSM not COSIGN")
            << "provider" << r.listCert(otp).replace(">COSIGN<", ">OTHER<") << kUserAgent << "typeHSM is 'OTHER'";
        QTest::newRow("hashtype SHA1") << "provider" << replaced(sign, ">SHA256<", ">SHA1<") << kUserAgent
                                       << "hashtype";
        // A 20-byte value, the length of a SHA-1 digest, sent in place of the 32-byte SHA-256 one.
        QTest::newRow("hash of 20 bytes")
            << "provider"
            << replaced(sign, QString::fromLatin1(hash.toBase64()), QString::fromLatin1(hash.left(20).toBase64()))
            << kUserAgent << "20 bytes";
        // 32 bytes built from hex "fbff" followed by 60 'f' characters. Encoded URL-safe and
        // without padding, they give 43 characters using '-' and '_' where standard Base64 has '+'
        // and '/' and ends in '='.
        QTest::newRow("hash in URL-safe Base64 without padding")
            << "provider"
            << replaced(
                   sign, QString::fromLatin1(hash.toBase64()),
                   QString::fromLatin1(QByteArray::fromHex("fbff" + QByteArray(60, 'f'))
                                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)))
            << kUserAgent << "not standard padded Base64";
        // Inserts a typeHSM child into the automatic identity, which must not carry one.
        QTest::newRow("automatic signhash with typeHSM")
            << "relay" << replaced(r.automaticSignHash(hash), "<typeOtpAuth>", "<typeHSM>COSIGN</typeHSM><typeOtpAuth>")
            << kUserAgent << "identity children";
        // The automatic user name carries an @domain suffix; the server wants only the part before
        // the at-sign.
        QTest::newRow("automatic user with its domain")
            << "relay" << r.automaticSignHash(hash, r.automatic.user + "@example.it") << kUserAgent << "at-sign";
        // opensession belongs to the provider; sending it to the relay is itself a violation.
        QTest::newRow("opensession at the relay") << "relay" << r.openSession(otp) << kUserAgent << "relay endpoint";
        QTest::newRow("line breaks between elements")
            << "provider" << replaced(r.listCert(otp), "<soapenv:Body>", "\n  <soapenv:Body>") << kUserAgent
            << "between the elements";
        QTest::newRow("other prolog") << "provider"
                                      << replaced(r.listCert(otp), "<?xml version=\"1.0\"?>",
                                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
                                      << kUserAgent << "does not start with";
        // Turns every escaped &amp; back into a bare &, so the XML is no longer well-formed.
        QTest::newRow("unescaped password")
            << "provider" << r.listCert(otp).replace("&amp;", "&") << kUserAgent << "not well-formed";
        // Prefixes the user child with arub:, which the server rejects because it wants children
        // unqualified.
        QTest::newRow("qualified children")
            << "provider" << replaced(r.listCert(otp), "<user>", "<arub:user>").replace("</user>", "</arub:user>")
            << kUserAgent << "namespace-qualified";
        QTest::newRow("no header") << "provider" << replaced(r.listCert(otp), "<soapenv:Header/>", "") << kUserAgent
                                   << "soapenv:Header then soapenv:Body";
        QTest::newRow("wrong User-Agent") << "provider" << r.listCert(otp) << "curl/7.88"
                                          << "User-Agent";
        QTest::newRow("certID not from listCert")
            << "provider" << replaced(sign, r.certId, "OTHER-CERT") << kUserAgent << "certID";
    }

    // A curl exit of 0 shows the request reached the server over TLS. A total of one shows it was
    // counted, and the joined violation text must contain the row's expected fragment.
    void malformedRequests()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, body);
        QFETCH(QString, userAgent);
        QFETCH(QString, expected);
        const QString url = endpoint == "relay" ? m_server->relayUrl() : m_server->providerUrl();
        const Exchange exchange = post(url, body, {}, userAgent);
        QCOMPARE(exchange.curlExit, 0);
        const ArssStats stats = m_server->stats();
        QCOMPARE(stats.total(), 1);
        QVERIFY2(!stats.violations.isEmpty() && stats.violations.join('\n').contains(expected),
                 qPrintable("expected a violation with \"" + expected + "\", got:\n" + stats.violations.join('\n')));
    }

    // Each failure mode, on the operation it is aimed at: the answer the client's failure table
    // needs, and the next request served normally again (count 1).
    void failureModes_data()
    {
        // A failure mode armed for one operation. The expected curl exit and HTTP code, then texts
        // that must appear in and be missing from the failed answer.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("curlExit");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        const QStringList none;
        // refuse keeps HTTP 200 but answers as the service does for a refusal: an Error
        // description for listCert, a KO- return for the session calls, and status KO without a
        // signature for signhash.
        QTest::newRow("refuse listCert") << "refuse"
                                         << "listCert" << 0 << 200
                                         << QStringList{":listCertResponse", "<description>Error", "<status>"}
                                         << QStringList{"<return><app1><id>"};
        QTest::newRow("refuse opensession")
            << "refuse"
            << "opensession" << 0 << 200 << QStringList{":opensessionResponse", "<return>KO-"} << none;
        QTest::newRow("refuse signhash") << "refuse"
                                         << "signhash" << 0 << 200
                                         << QStringList{":signhashResponse", "<status>KO</status>"}
                                         << QStringList{"<signature>"};
        QTest::newRow("refuse closesession")
            << "refuse"
            << "closesession" << 0 << 200 << QStringList{":closesessionResponse", "<return>KO-"} << none;
        // ko sends a KO status yet still includes a signature, which the test asserts is
        // non-empty.
        QTest::newRow("ko signhash beside a signature")
            << "ko"
            << "signhash" << 0 << 200 << QStringList{"<status>KO</status>", "<signature>"} << none;
        QTest::newRow("ko closesession") << "ko"
                                         << "closesession" << 0 << 200 << QStringList{"<return>KO</return>"} << none;
        // http500 answers with a SOAP Fault and status 500.
        QTest::newRow("http500") << "http500"
                                 << "listCert" << 0 << 500 << QStringList{"Fault"} << none;
        // garbage keeps status 200 but sends a body with no Response element and no return.
        QTest::newRow("garbage") << "garbage"
                                 << "opensession" << 0 << 200 << none << QStringList{"Response", "<return>"};
        QTest::newRow("no-return opensession")
            << "no-return"
            << "opensession" << 0 << 200 << QStringList{":opensessionResponse"} << QStringList{"<return>"};
        QTest::newRow("no-return signhash") << "no-return"
                                            << "signhash" << 0 << 200 << QStringList{":signhashResponse"}
                                            << QStringList{"<signature>", "<status>KO</status>"};
        // status201 sends a normal listCert body with HTTP 201.
        QTest::newRow("status201 listCert") << "status201"
                                            << "listCert" << 0 << 201 << QStringList{"<return><app1><id>"} << none;
        // drop closes the connection without any answer, so curl exits 52 and the status code
        // parses to 0.
        QTest::newRow("drop") << "drop"
                              << "signhash" << 52 << 0 << none << none; // curl: empty reply
        QTest::newRow("redirect") << "redirect"
                                  << "listCert" << 0 << 302 << none << QStringList{"Response"};
    }

    void failureModes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, operation);
        QFETCH(int, curlExit);
        QFETCH(int, httpCode);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        // For signhash and closesession a session is opened first, before the rule is armed, so
        // the opensession call is served normally.
        const QString otp = m_server->nextOtp();
        QString session;
        if (operation == "signhash" || operation == "closesession") {
            session = openSession(otp);
            QVERIFY(session.startsWith("SID-"));
        }
        // Rebuilds the same request each time it is called, so the retry below can send exactly
        // the one that failed.
        auto request = [&] {
            if (operation == "listCert")
                return m_requests.listCert(otp);
            if (operation == "opensession")
                return m_requests.openSession(otp);
            if (operation == "signhash")
                return m_requests.signHash(otp, session, sha256("f"));
            return m_requests.closeSession(otp, session);
        };
        // The count of 1 arms the rule for one matching request only.
        QVERIFY(m_server->setFailure(mode, operation, 1));
        const Exchange failed = post(m_server->providerUrl(), request());
        QCOMPARE(failed.curlExit, curlExit);
        QCOMPARE(failed.httpCode, httpCode);
        for (const QString& text : present)
            QVERIFY2(failed.body.contains(text.toUtf8()), qPrintable(text + " missing in\n" + failed.describe));
        for (const QString& text : absent)
            QVERIFY2(!failed.body.contains(text.toUtf8()), qPrintable(text + " present in\n" + failed.describe));
        if (mode == "ko" && operation == "signhash")
            QVERIFY(!between(failed.body, "signature").isEmpty());
        if (mode == "redirect")
            QVERIFY2(QString::fromLatin1(failed.headers).contains(QRegularExpression("(?i)location: http://")),
                     qPrintable(failed.headers));

        // The rule is spent: the same request is served normally.
        const Exchange again =
            post(m_server->providerUrl(),
                 operation == "opensession" ? m_requests.openSession(m_server->nextOtp()) : request());
        // The spent rule must leave a normal answer: status 200 and none of the three refusal
        // markers.
        QCOMPARE(again.httpCode, 200);
        for (const char* refusal : {"KO-", "<status>KO</status>", "<description>Error"})
            QVERIFY2(!again.body.contains(refusal), qPrintable(again.describe));
        QVERIFY(m_server->stats().violations.isEmpty());
    }

    // A failure without an operation applies to every one until reset; with a flavour only there.
    void failureScope()
    {
        // Armed without an operation, the rule caught listCert on the provider, listCert on the
        // relay and opensession: three requests, so it was not spent after one.
        QVERIFY(m_server->setFailure("http500"));
        QCOMPARE(post(m_server->providerUrl(), m_requests.listCert("1")).httpCode, 500);
        QCOMPARE(post(m_server->relayUrl(), m_requests.automaticListCert()).httpCode, 500);
        QCOMPARE(post(m_server->providerUrl(), m_requests.openSession("1")).httpCode, 500);
        QVERIFY(m_server->reset());
        // The flavour restricts the rule to automatic requests. The remote listCert on the
        // provider still lists the certificate, while the relay's automatic listCert is refused.
        QVERIFY(m_server->setFailure("refuse", "listCert", 0, {{"flavour", "automatic"}}));
        QVERIFY(post(m_server->providerUrl(), m_requests.listCert("1")).body.contains("<return><app1><id>"));
        QVERIFY(post(m_server->relayUrl(), m_requests.automaticListCert()).body.contains("<description>Error"));
        // setFailure returns false for an unknown mode, a non-numeric seconds value and an
        // operation name in the wrong case ("signHash").
        QVERIFY(!m_server->setFailure("no-such-mode"));
        QVERIFY(!m_server->setFailure("slow", {}, 0, {{"seconds", "long"}}));
        QVERIFY(!m_server->setFailure("refuse", "signHash"));
    }

    // A slow answer outlasts the client's time-out; a huge one is many megabytes; a signature
    // made over another digest does not verify.
    void transportAndSignatureFailures()
    {
        // The server waits 5 seconds while curl is limited to 1. Exit code 28 and under 4000 ms
        // elapsed show curl gave up rather than waiting for the answer.
        QVERIFY(m_server->setFailure("slow", "listCert", 1, {{"seconds", 5}}));
        QElapsedTimer timer;
        timer.start();
        const Exchange slow = post(m_server->providerUrl(), m_requests.listCert("1"), {"--max-time", "1"});
        QCOMPARE(slow.curlExit, 28); // operation timed out
        QVERIFY(timer.elapsed() < 4000);

        QVERIFY(m_server->setFailure("huge", "listCert", 1, {{"megabytes", 8}}));
        const Exchange huge = post(m_server->providerUrl(), m_requests.listCert("1"));
        QCOMPARE(huge.httpCode, 200);
        // 8 << 20 = 8,388,608 bytes: the body is exactly the number of megabytes requested and
        // still holds a listCertResponse element.
        QCOMPARE(huge.body.size(), 8 << 20);
        QVERIFY(huge.body.contains(":listCertResponse"));

        const QString otp = m_server->nextOtp();
        const QString session = openSession(otp);
        QVERIFY(m_server->setFailure("wrong-signature", "signhash", 1));
        const Exchange wrong = post(m_server->providerUrl(), m_requests.signHash(otp, session, sha256("w")));
        const QByteArray signature = QByteArray::fromBase64(between(wrong.body, "signature").toLatin1());
        // An RSA signature is as long as the key's modulus, so 256 bytes matches a 2048-bit key.
        // The wrong signature has the right length but fails verification.
        QCOMPARE(signature.size(), 256);
        QVERIFY(!verifies(sha256("w"), signature));
        // The one-shot rule is spent, so the same request now returns a signature that verifies.
        const Exchange right = post(m_server->providerUrl(), m_requests.signHash(otp, session, sha256("w")));
        QVERIFY(verifies(sha256("w"), QByteArray::fromBase64(between(right.body, "signature").toLatin1())));
    }

    // One opensession per OTP; the session serves only its user and ends with closesession.
    void oneSessionPerOtp()
    {
        // A second opensession with the same OTP and one with an OTP outside the pool are both
        // refused. A fresh OTP opens a session with a different id.
        const QString otp = m_server->nextOtp();
        const QString first = openSession(otp);
        QVERIFY(first.startsWith("SID-"));
        QVERIFY(openSession(otp).contains("KO-"));
        QVERIFY(openSession("999999").contains("KO-")); // not one of the user's OTPs
        const QString second = openSession(m_server->nextOtp());
        QVERIFY(second.startsWith("SID-") && second != first);

        // Closing succeeds once; the second close of the same session is refused.
        QVERIFY(
            post(m_server->providerUrl(), m_requests.closeSession(otp, first)).body.contains("<return>OK</return>"));
        QVERIFY(post(m_server->providerUrl(), m_requests.closeSession(otp, first)).body.contains("<return>KO-"));
        // No signature in a closed session.
        QVERIFY(post(m_server->providerUrl(), m_requests.signHash(otp, first, sha256("s")))
                    .body.contains("<status>KO</status>"));

        // A copy with one extra character on the password; listCert must answer with an Error
        // description.
        Requests wrongPassword = m_requests;
        wrongPassword.remote.password += "x";
        QVERIFY(post(m_server->providerUrl(), wrongPassword.listCert(otp)).body.contains("<description>Error"));

        // Five refusals: the reused OTP, the unknown OTP, the second close, the signhash in the
        // closed session and the wrong password. Two sessions were opened and one closed, so only
        // the second stays open.
        const ArssStats stats = m_server->stats();
        QVERIFY(stats.violations.isEmpty());
        QCOMPARE(stats.sessionsOpened, 2);
        QCOMPARE(stats.sessionsClosed, 1);
        QCOMPARE(stats.openSessions, QStringList{second});
        QCOMPARE(stats.refusals.size(), 5);
    }

    // The wrong-host endpoint has a certificate of the trusted CA for another name: verification
    // fails and nothing reaches the service; without host checking it would answer.
    void wrongHostCertificate()
    {
        // curl exit 60 means certificate verification failed. A total of 0 shows no request
        // reached the service.
        const Exchange refused = post(m_server->wrongHostUrl(), m_requests.listCert("1"));
        QCOMPARE(refused.curlExit, 60); // peer certificate cannot be authenticated
        QCOMPARE(m_server->stats().total(), 0);
        // With --insecure the same endpoint answers normally, and it is counted under "wrong_host"
        // in the per-endpoint request map.
        const Exchange unchecked = post(m_server->wrongHostUrl(), m_requests.listCert("1"), {"--insecure"});
        QVERIFY(unchecked.body.contains("<return><app1><id>"));
        QCOMPARE(m_server->stats().requests.value("wrong_host"), 1);
    }

    // A batch of 100 signhash calls over one keep-alive connection: one TLS handshake.
    void keepAliveBatch()
    {
        const QString otp = m_server->nextOtp();
        const QString session = openSession(otp);
        QVERIFY(session.startsWith("SID-"));
        // The body is passed inline, not on stdin, so curl can resend the same signhash to each of
        // the 100 repeated URLs over one connection. In -w, "\\n" reaches curl as a backslash-n,
        // which curl prints as a newline after each status code.
        QStringList args{"-sS",
                         "--cacert",
                         m_server->caFile(),
                         "-A",
                         kUserAgent,
                         "--data-binary",
                         m_requests.signHash(otp, session, sha256("k")),
                         "-o",
                         "/dev/null",
                         "-w",
                         "%{http_code}\\n"};
        for (int i = 0; i < 100; ++i)
            args << m_server->providerUrl();
        const ToolResult run = RunTool(QStringLiteral("curl"), args);
        QCOMPARE(run.exitCode, 0);
        // Exactly 100 occurrences of "200" in stdout count one success per URL.
        QCOMPARE(run.out().count(QStringLiteral("200")), 100);
        const ArssStats stats = m_server->stats();
        QCOMPARE(stats.count("signhash"), 100);
        // Two handshakes in total: one for the opensession's connection and one shared by all 100
        // batch requests.
        QCOMPARE(stats.handshakes, 2); // the opensession's connection and the batch's one
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        QVERIFY(stats.refusals.isEmpty());
    }

    // The demo service of scripts/run.sh: the deployment settings beside the program point at it,
    // its fixed demo OTP serves every batch, a first configuration names the remote device, and
    // stopping it removes what it wrote.
    void demoService()
    {
        // The program path only fixes where the script writes the deployment ini, beside it; no
        // binary is created there.
        QTemporaryDir home;
        const QString program = home.filePath("bin/telvarsign");
        QVERIFY(QDir().mkpath(home.filePath("bin")));
        const QString script = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/scripts/demo-remote.sh";
        // XDG_DATA_HOME points into the temporary home, so everything the script writes lands
        // there and disappears with the directory.
        auto demo = [&](const QStringList& args) {
            return RunTool("env", QStringList{"XDG_DATA_HOME=" + home.filePath("data"), "bash", script} + args);
        };
        const QString ini = home.filePath("bin/telvarsign-deployment.ini");
        const ToolResult started = demo({"start", program});
        QVERIFY2(started.exitCode == 0, qPrintable(started.describe()));
        // The start output must announce the demo credentials that demoUser below reuses.
        QVERIFY2(started.out().contains("user demo, password Demo1234, domain demo, OTP 12345678"),
                 qPrintable(started.describe()));

        // Reads back the ini the script wrote. The provider and relay must be distinct localhost
        // HTTPS URLs, and the CA bundle it names must exist.
        const DeploymentSettings settings = DeploymentSettings::fromFile(ini);
        QVERIFY2(settings.arssProviderUrl.startsWith("https://localhost:"), qPrintable(settings.arssProviderUrl));
        QVERIFY(settings.arssRelayUrl.startsWith("https://localhost:"));
        QVERIFY(settings.arssRelayUrl != settings.arssProviderUrl);
        QVERIFY(QFileInfo::exists(settings.extraCaBundle));
        // The domain equals that of a default-constructed DeploymentSettings, so the demo does not
        // write its own.
        QCOMPARE(settings.automaticSignDomain, DeploymentSettings().automaticSignDomain); // the built-in ones

        Requests demoUser = m_requests;
        // Brace order follows the remote user's fields, with an empty OTP pool, since the demo's
        // single fixed OTP is passed explicitly below.
        demoUser.remote = {"demo", "Demo1234", "demo", {}};
        demoUser.automatic.user = "demo";
        demoUser.automatic.delegate = "delegato";
        demoUser.automatic.delegatePassword = "Delega1234";
        demoUser.automatic.domain = settings.automaticSignDomain;
        demoUser.automatic.otp = settings.automaticSignOtp;
        // The ini holds only scheme, host and port; the service path is appended here.
        const QString path = "/ArubaSignService/ArubaSignService";
        auto demoPost = [&](const QString& url, const QString& body) {
            const ToolResult run = RunTool(
                "curl", {"-sS", "--cacert", settings.extraCaBundle, "-A", kUserAgent, "--data-binary", body, url});
            return run.output;
        };
        // Unlike the test server's one-session-per-OTP rule, the demo's fixed OTP must open a
        // session for each of two batches.
        for (int batch = 0; batch < 2; ++batch) // the fixed OTP opens a session for every batch
            QVERIFY(
                demoPost(settings.arssProviderUrl + path, demoUser.openSession("12345678")).contains("<return>SID-"));
        QVERIFY(demoPost(settings.arssRelayUrl + path, demoUser.automaticListCert()).contains("<return><app1><id>"));

        // first-config writes the client configuration under the data directory. Lines end in
        // CRLF, and the automatic and delegate names carry a domain while the remote user name
        // does not.
        QCOMPARE(demo({"first-config"}).exitCode, 0);
        const QByteArray config = ReadAll(home.filePath("data/TelvarSign/ZivaRuzivad.ini"));
        // The automatic names carry a domain: the client sends the part before the at-sign.
        for (const char* line : {"TipoSSCD=2\r\n", "FR_UserName=demo\r\n", "FR_Dominio=demo\r\n",
                                 "FA_User=demo@demo.telvarsign.it\r\n", "FA_Delegato=delegato@demo.telvarsign.it\r\n"})
            QVERIFY2(config.contains(line), line);

        // The pid file is read before stopping, and the process is checked under /proc, so the
        // test depends on a Linux /proc filesystem.
        const QString pid =
            QString::fromLatin1(ReadAll(home.filePath("data/TelvarSign/demo-remote/server.pid"))).trimmed();
        QVERIFY(QFileInfo::exists("/proc/" + pid));
        // stop must end that process and remove the ini it wrote beside the program.
        QCOMPARE(demo({"stop", program}).exitCode, 0);
        QVERIFY(!QFileInfo::exists(ini));
        QVERIFY(!QFileInfo::exists("/proc/" + pid));
    }

    // An installation whose deployment file has its own settings keeps them; no demo service starts.
    void demoServiceLeavesOwnSettings()
    {
        // The ini already names a ProviderUrl. start still exits 0, reports "not started" on
        // stderr, leaves the file byte-identical and writes no pid file; stop afterwards also
        // leaves the file untouched.
        QTemporaryDir home;
        const QString ini = home.filePath("telvarsign-deployment.ini");
        const QByteArray own = "[RemoteSignature]\nProviderUrl=https://arss.example.it:443\n";
        QVERIFY(WriteAll(ini, own));
        const QString script = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/scripts/demo-remote.sh";
        const ToolResult started = RunTool(
            "env", {"XDG_DATA_HOME=" + home.filePath("data"), "bash", script, "start", home.filePath("telvarsign")});
        QCOMPARE(started.exitCode, 0);
        QVERIFY(started.err().contains("not started"));
        QCOMPARE(ReadAll(ini), own);
        QVERIFY(!QFileInfo::exists(home.filePath("data/TelvarSign/demo-remote/server.pid")));
        QCOMPARE(RunTool("env", {"XDG_DATA_HOME=" + home.filePath("data"), "bash", script, "stop",
                                 home.filePath("telvarsign")})
                     .exitCode,
                 0);
        QCOMPARE(ReadAll(ini), own);
    }
};

// QTEST_GUILESS_MAIN builds a main around a QCoreApplication. The .moc include is needed because
// this Q_OBJECT class is defined in the .cpp file.
QTEST_GUILESS_MAIN(TestArssServer)
#include "tst_arss_server.moc"
