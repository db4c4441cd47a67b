// TTelvarServer against the local archive test server, whose request checks are the oracle for every
// address and upload body (no violation may be recorded) and whose decryption proves that an upload
// arrived whole. The answers are read exactly as tabled (case, last member, first end of object),
// every failure ends in its documented code, a time-out is retried once, and HTTPS refuses an
// unknown authority, another host's certificate, plain http and a downgrade.

#include "ArchiveTestServer.h"
#include "LogFile.h"
#include "PdfTestSupport.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uCryptoOper.h"
#include "foundation/uLogger.h"
#include "remote/client/uInterfaceTelvarServer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ArchiveStats;
using telvar::test::ArchiveTestServer;

namespace {

QString Sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toUpper());
}

// One upload's inputs as the Telvar batch prepares them: the encrypted signed PDF and signer data.
struct PreparedUpload {
    QString fileName = QStringLiteral("contratto.pdf");
    QString inputSha;  // digest of the unsigned input, as the batch names it (with ".pdf")
    QString signedSha; // digest of the signed PDF
    QString codedFile;
    QByteArray key;
    QByteArray signerData;
    QString dateTime = QStringLiteral("20261213101502");
};

} // namespace

class TstTelvarClient : public QObject {
    Q_OBJECT

    std::optional<ArchiveTestServer> m_archive;
    QTemporaryDir m_tmp;
    QByteArray m_pdf;
    int m_serial = 0;

    TTelvarConnection connection() const
    {
        TTelvarConnection c;
        c.caBundle = m_archive->caFile();
        c.registrationCheckText = m_archive->checkText();
        c.socketTimeoutSeconds = 1; // the slow answers of the tests outlast it in 3 s
        return c;
    }

    void expectNoViolation()
    {
        const ArchiveStats stats = m_archive->stats();
        QVERIFY(stats.valid);
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
    }

    QString token(TTelvarServer& client)
    {
        TEsito esito;
        ClearEsito(esito);
        const auto demo = m_archive->user();
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, QString(), esito);
        return esito.MsgErr ? QString() : esito.MsgMsg;
    }

    // Encrypts `pdf` as the batch does (the file with the key, the signer data with its SHA-256) and
    // tells the server the key.
    PreparedUpload prepare(const QByteArray& pdf, const QString& signer = QStringLiteral("ROSSI MARIO"))
    {
        PreparedUpload u;
        const int n = ++m_serial;
        u.key = QCryptographicHash::hash("key " + QByteArray::number(n), QCryptographicHash::Sha256);
        u.inputSha = Sha256Hex("input " + QByteArray::number(n)) + QStringLiteral(".pdf");
        u.signedSha = Sha256Hex(pdf);
        const QString plain = m_tmp.filePath(QStringLiteral("signed%1.pdf").arg(n));
        u.codedFile = m_tmp.filePath(QStringLiteral("coded%1.pdf").arg(n));
        telvar::test::WriteAll(plain, pdf);
        QString error;
        if (!CryptoOper::Encrypt_AES256FileTelvar(plain, u.codedFile, u.key, &error))
            qWarning() << "encryption failed:" << error;
        QBuffer data(&u.signerData);
        data.open(QIODevice::ReadWrite);
        if (!CryptoOper::Encrypt_AES256StringTStringTelvar(signer, data, CryptoOper::SHA256(u.key), &error))
            qWarning() << "encryption failed:" << error;
        m_archive->setKey(u.inputSha.left(64), u.key);
        return u;
    }

    int upload(TTelvarServer& client, const PreparedUpload& u, const QString& tokenId, const QString& base = {})
    {
        QByteArray data = u.signerData;
        QBuffer stream(&data);
        stream.open(QIODevice::ReadOnly);
        stream.seek(stream.size()); // the client sends the stream from its start wherever it stands
        const auto demo = m_archive->user();
        int RetCode = -1;
        client.CaricaSuTelvarServer(base.isEmpty() ? m_archive->baseUrl() : base, demo.user, tokenId, u.fileName,
                                    u.inputSha, u.codedFile, stream, u.dateTime, u.signedSha, RetCode);
        return RetCode;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QVERIFY(EnsureDataFolder());
        m_archive.emplace();
        QVERIFY2(m_archive->ok(), qPrintable(m_archive->error()));
        m_pdf = telvar::test::ReadAll(telvar::test::FixturePdf(QStringLiteral("classic.pdf")));
        QVERIFY(m_pdf.startsWith("%PDF-"));
    }

    void init() { QVERIFY(m_archive->reset()); }

    void cleanupTestCase() { m_archive.reset(); }

    // Tokens with and without OTP, a registration, uploads (one large, one with names JSON must
    // escape) and the software list on one client: every request is well formed, every archived copy
    // decrypts to the signed PDF it names, one connection serves it all, and no secret is logged.
    void wellFormedExchange()
    {
        TTelvarServer client(connection());
        const auto demo = m_archive->user();

        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, QString(), esito);
        QVERIFY2(!esito.MsgErr, qPrintable(esito.HTTPCodeM));
        QCOMPARE(esito.HTTPCode, 200);
        QCOMPARE(esito.HTTPCodeM, QStringLiteral("OK"));
        const QString tokenId = esito.MsgMsg;
        QVERIFY(tokenId.size() >= 32);

        const QString otp = m_archive->nextOtp();
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, otp, esito);
        QVERIFY(!esito.MsgErr);
        QVERIFY(!esito.MsgMsg.isEmpty() && esito.MsgMsg != tokenId);

        // Characters a path segment must not carry raw, in the user code and the e-mail.
        ClearEsito(esito);
        client.GetRegisterNewUser(m_archive->baseUrl(), QStringLiteral("Nuovo_utente-1"), QStringLiteral("Pa$s/w0rd é"),
                                  QStringLiteral("nuovo+tag/x@esempio.it"), esito);
        QVERIFY2(!esito.MsgErr, qPrintable(QString::number(esito.MsgErrCode)));
        QCOMPARE(esito.MsgMsg, QStringLiteral("OK"));

        // A signed PDF past 3 MB: the body passes the 4,000,000 characters noted in the log, and
        // the file is encoded in many pieces.
        QByteArray large = m_pdf;
        large += "%" + QByteArray(3 * 1024 * 1024 + 7, 'x') + "\n";
        const PreparedUpload big = prepare(large);
        QCOMPARE(upload(client, big, tokenId), 0);
        PreparedUpload odd = prepare(m_pdf + "% rev 2\n", QStringLiteral("BIANCHI \"ANNA\" \\ è"));
        odd.fileName = QStringLiteral("contratto \"bis\" \\ \u00e8\t.pdf");
        QCOMPARE(upload(client, odd, tokenId), 0);

        const QString list = m_tmp.filePath(QStringLiteral("new_software_list.txt"));
        QVERIFY(client.GetFileSBBnew_software_list(m_archive->softwareListUrl(), list));
        QCOMPARE(telvar::test::ReadAll(list), m_archive->softwareList().toUtf8() + "\n");

        expectNoViolation();
        const ArchiveStats stats = m_archive->stats();
        QCOMPARE(stats.count("token"), 2);
        QCOMPARE(stats.count("register"), 1);
        QCOMPARE(stats.count("upload"), 2);
        QCOMPARE(stats.uploads.size(), 2);
        for (const auto& stored : stats.uploads) {
            QVERIFY(stored.accepted);
            QVERIFY2(stored.decrypted && stored.matches, qPrintable(stored.decryptError));
            QVERIFY(stored.layoutAsListed);
            QCOMPARE(stored.dateTime, QStringLiteral("20261213101502"));
        }
        QCOMPARE(telvar::test::ReadAll(stats.uploads.at(0).decryptedFile), large);
        QCOMPARE(stats.uploads.at(0).fileSha256, big.inputSha.left(64)); // ".pdf" stripped
        QCOMPARE(stats.uploads.at(1).fileName, odd.fileName);
        QCOMPARE(stats.uploads.at(1).signerText, QStringLiteral("BIANCHI \"ANNA\" \\ è"));
        QCOMPARE(client.ConnectionsOpened(), 1L);

        const QByteArray log = telvar::test::LogFileContent();
        QVERIFY(log.contains("lunghezza della richiesta FileInB64 =  "));
        QVERIFY(!log.contains(tokenId.toUtf8()));
        QVERIFY(!log.contains(telvarserver::HexPassword(demo.password).toUtf8()));
        QVERIFY(!log.contains(otp.toUtf8()));
    }

    void hexPasswordAndCheckValue()
    {
        QCOMPARE(telvarserver::HexPassword(QStringLiteral("abc")), QStringLiteral("616263"));
        QCOMPARE(telvarserver::HexPassword(QStringLiteral("é\"")), QStringLiteral("C3A922"));
        const QString value = telvarserver::RegistrationCheckValue(QStringLiteral("x"), QDate(2026, 1, 2));
        QCOMPARE(value, Sha256Hex("20260102x"));
        // The service refuses a check value made from another text with its code 96.
        TTelvarConnection other = connection();
        other.registrationCheckText = QStringLiteral("00000000-0000-0000-0000-000000000000");
        TTelvarServer client(other);
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterNewUser(m_archive->baseUrl(), QStringLiteral("utente_nuovo"), QStringLiteral("Pw1!abcd"),
                                  QStringLiteral("n@esempio.it"), esito);
        QVERIFY(esito.MsgErr);
        QCOMPARE(esito.MsgErrCode, 96);
        expectNoViolation();
    }

    // Answers of the token request as the service might send them, and what the record holds after.
    void answersReadExactly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("msgErr");
        QTest::addColumn<int>("msgErrCode");
        QTest::addColumn<QString>("msgMsg"); // "=body": the body itself
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("httpCodeM"); // prefix

        QTest::newRow("token") << 200 << "{\"error\": false, \"TOKEN\": \"abc\"}" << false << 0 << "abc" << 200 << "OK";
        QTest::newRow("201 is success") << 201 << "{\"error\": false, \"TOKEN\": \"t201\"}" << false << 0 << "t201"
                                        << 201 << "Created";
        // A success is said with "error": false and the token; an answer without them is a failure
        // of its own code, whatever the record held before.
        QTest::newRow("no error member is no success")
            << 200 << "{\"TOKEN\": \"t\"}" << true << 1030 << "t" << 200 << "OK";
        QTest::newRow("empty object") << 200 << "{}" << true << 1030 << "=body" << 200 << "OK";
        QTest::newRow("no token is no success")
            << 200 << "{\"error\": false}" << true << 1030 << "=body" << 200 << "OK";
        QTest::newRow("an empty token is no success")
            << 200 << "{\"error\": false, \"TOKEN\": \"\"}" << true << 1030 << "" << 200 << "OK";
        QTest::newRow("a status is no token")
            << 200 << "{\"error\": false, \"STATUS\": \"OK\"}" << true << 1030 << "OK" << 200 << "OK";
        QTest::newRow("an answer in an array is no answer") << 200 << "[[{\"error\": false, \"TOKEN\": \"x\"}]]" << true
                                                            << 1020 << "=body" << 200 << "EJsonReaderError";
        QTest::newRow("a bare value is no answer")
            << 200 << "\"x\"" << true << 1020 << "=body" << 200 << "EJsonReaderError";
        QTest::newRow("member names compared exactly")
            << 200 << "{\"Error\": false, \"token\": \"lower\"}" << true << 1030 << "=body" << 200 << "OK";
        QTest::newRow("last of TOKEN, STATUS, UPLOAD wins")
            << 200 << "{\"error\": false, \"TOKEN\": \"a\", \"STATUS\": \"b\", \"UPLOAD\": \"c\"}" << false << 0 << "c"
            << 200 << "OK";
        QTest::newRow("TOKEN after STATUS")
            << 200 << "{\"STATUS\": \"b\", \"error\": false, \"TOKEN\": \"a\"}" << false << 0 << "a" << 200 << "OK";
        QTest::newRow("reading stops at the first end of an object")
            << 200 << "{\"error\": false, \"more\": {\"x\": 1}, \"TOKEN\": \"late\"}" << true << 1030 << "=body" << 200
            << "OK";
        QTest::newRow("text after the object is not read")
            << 200 << "{\"error\": false, \"TOKEN\": \"t\"} trailing <html>" << false << 0 << "t" << 200 << "OK";
        QTest::newRow("refusal with its code and http_code")
            << 200 << "{\"error\": true, \"http_code\": 401, \"error_code\": 90, \"STATUS\": \"no\"}" << true << 90
            << "no" << 401 << "OK";
        QTest::newRow("members of another type are not taken")
            << 200 << "{\"error\": \"false\", \"TOKEN\": 5, \"error_code\": \"90\"}" << true << 1030 << "=body" << 200
            << "OK";
        QTest::newRow("status 404 keeps the body")
            << 404 << "pagina non trovata" << true << 1010 << "pagina non trovata" << 404 << "Not Found";
        QTest::newRow("status 503") << 503 << "{\"error\": false, \"TOKEN\": \"x\"}" << true << 1010 << "=body" << 503
                                    << "Service Unavailable";
        QTest::newRow("not JSON") << 200 << "<html><body>manutenzione</body></html>" << true << 1020 << "=body" << 200
                                  << "EJsonReaderError";
        QTest::newRow("empty body") << 200 << "" << true << 1020 << "" << 200 << "EJsonReaderError";
    }

    void answersReadExactly()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, msgErr);
        QFETCH(int, msgErrCode);
        QFETCH(QString, msgMsg);
        QFETCH(int, httpCode);
        QFETCH(QString, httpCodeM);

        QVERIFY(m_archive->setFailure("raw", "token", 1, {{"code", status}, {"body", body}}));
        TTelvarServer client(connection());
        const auto demo = m_archive->user();
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, QString(), esito);
        QCOMPARE(esito.MsgErr, msgErr);
        QCOMPARE(esito.MsgErrCode, msgErrCode);
        QCOMPARE(esito.MsgMsg, msgMsg == QLatin1String("=body") ? body : msgMsg);
        QCOMPARE(esito.HTTPCode, httpCode);
        QVERIFY2(esito.HTTPCodeM.startsWith(httpCodeM), qPrintable(esito.HTTPCodeM));
        QCOMPARE(m_archive->stats().count("token"), 1); // nothing retried
    }

    // The registration refusals of the service's codes 92 to 96 reach the record.
    void registrationCodes()
    {
        TTelvarServer client(connection());
        for (int code = 92; code <= 96; ++code) {
            QVERIFY(m_archive->setFailure("error", "register", 1, {{"code", code}}));
            TEsito esito;
            ClearEsito(esito);
            client.GetRegisterNewUser(m_archive->baseUrl(), QStringLiteral("utente_prova"), QStringLiteral("Pw1!abcd"),
                                      QStringLiteral("prova@esempio.it"), esito);
            QVERIFY(esito.MsgErr);
            QCOMPARE(esito.MsgErrCode, code);
        }
        // An account already present is the service's own 93.
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterNewUser(m_archive->baseUrl(), m_archive->user().user, QStringLiteral("Pw1!abcd"),
                                  QStringLiteral("altro@esempio.it"), esito);
        QCOMPARE(esito.MsgErrCode, 93);
        expectNoViolation();
    }

    // A time-out is tried once more; two leave the record exactly as the caller had it.
    void timeOutRetriedOnce()
    {
        TTelvarServer client(connection());
        const auto demo = m_archive->user();
        QVERIFY(m_archive->setFailure("slow", "token", 1, {{"seconds", 3}}));
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, QString(), esito);
        QVERIFY(!esito.MsgErr);
        QVERIFY(!esito.MsgMsg.isEmpty());
        QCOMPARE(m_archive->stats().count("token"), 2);
        QVERIFY(telvar::test::LogFileContent().contains("DoMaxRetry = 1"));

        QVERIFY(m_archive->reset());
        QVERIFY(m_archive->setFailure("slow", "token", 2, {{"seconds", 3}}));
        TEsito before{123, QStringLiteral("prima"), false, 7, QStringLiteral("vecchio")};
        TEsito after = before;
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, QString(), after);
        QCOMPARE(after.HTTPCode, before.HTTPCode);
        QCOMPARE(after.HTTPCodeM, before.HTTPCodeM);
        QCOMPARE(after.MsgErr, before.MsgErr);
        QCOMPARE(after.MsgErrCode, before.MsgErrCode);
        QCOMPARE(after.MsgMsg, before.MsgMsg);
        QCOMPARE(m_archive->stats().count("token"), 2);
    }

    // Every upload outcome and its RetCode.
    void uploadRetCodes_data()
    {
        QTest::addColumn<QString>("mode"); // failure mode of the next upload; "expired": the token expired
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("retCode");
        QTest::addColumn<bool>("archived");

        QTest::newRow("archived") << "" << 0 << "" << 0 << true;
        // Archived is what the service says: "error": false and the upload's identifier.
        QTest::newRow("200 without error member")
            << "raw" << 200 << "{\"http_code\": 200, \"UPLOAD\": \"9\"}" << kRetCodeRispostaIncompleta << false;
        QTest::newRow("empty object") << "raw" << 200 << "{}" << kRetCodeRispostaIncompleta << false;
        QTest::newRow("no identifier") << "raw" << 200 << "{\"error\": false}" << kRetCodeRispostaIncompleta << false;
        QTest::newRow("answer in an array")
            << "raw" << 200 << "[[{\"error\": false, \"UPLOAD\": \"9\"}]]" << kRetCodeErroreConnessione << false;
        QTest::newRow("redirect to another port") << "redirect-elsewhere" << 0 << "" << 11000 << false;
        QTest::newRow("expired token") << "expired" << 0 << "" << 91 << false;
        QTest::newRow("service code") << "error" << 95 << "" << 95 << false;
        QTest::newRow("refusal without a code") << "raw" << 200 << "{\"error\": true}" << 10200 << false;
        QTest::newRow("413") << "status" << 413 << "" << 10413 << false;
        QTest::newRow("500") << "status" << 500 << "" << 10500 << false;
        QTest::newRow("503") << "status" << 503 << "" << 10503 << false;
        QTest::newRow("not JSON") << "not-json" << 0 << "" << 11000 << false;
        QTest::newRow("huge answer") << "huge" << 0 << "" << 11000 << false;
        QTest::newRow("dropped") << "drop" << 0 << "" << 11000 << false;
        QTest::newRow("redirect to https") << "redirect-https" << 0 << "" << 0 << true;
        QTest::newRow("redirect to http") << "redirect" << 0 << "" << 11000 << false;
        // The service may take a while to store a document before it answers: longer than a GET
        // waits, within the upload's own window; past that window the upload has failed.
        QTest::newRow("slow answer") << "slow" << 0 << "" << 0 << true;
        // (The service archived that one all the same: why the upload's window is generous.)
        QTest::newRow("answer past the upload's window") << "slow-past-window" << 0 << "" << 11000 << true;
    }

    void uploadRetCodes()
    {
        QFETCH(QString, mode);
        QFETCH(int, code);
        QFETCH(QString, body);
        QFETCH(int, retCode);
        QFETCH(bool, archived);

        TTelvarConnection c = connection();
        if (mode == QLatin1String("slow-past-window"))
            c.uploadSocketTimeoutSeconds = 1;
        TTelvarServer client(c);
        const QString tokenId = token(client);
        QVERIFY(!tokenId.isEmpty());
        if (mode.startsWith(QLatin1String("slow"))) {
            // libcurl judges the speed over its last five seconds, so a window shorter than that
            // ends some seconds after the body was sent.
            QVERIFY(
                m_archive->setFailure("slow", "upload", 1, {{"seconds", c.uploadSocketTimeoutSeconds == 1 ? 9 : 3}}));
        } else if (mode == QLatin1String("expired")) {
            QVERIFY(m_archive->expireTokens());
        } else if (mode == QLatin1String("redirect-https")) {
            QVERIFY(m_archive->setFailure("redirect", "upload", 1, {{"scheme", "https"}}));
        } else if (mode == QLatin1String("redirect-elsewhere")) {
            QVERIFY(m_archive->setFailure("redirect", "upload", 1, {{"scheme", "https"}, {"target", "elsewhere"}}));
        } else if (!mode.isEmpty()) {
            QJsonObject extra;
            if (code)
                extra.insert("code", code);
            if (!body.isEmpty())
                extra.insert("body", body);
            if (mode == QLatin1String("huge"))
                extra.insert("megabytes", 4);
            // A connection that was reused and closed without an answer is tried once more on a new
            // one (by libcurl, as HTTP allows): both must be dropped for the upload to fail.
            QVERIFY(m_archive->setFailure(mode, "upload", mode == QLatin1String("drop") ? 2 : 1, extra));
        }
        const PreparedUpload u = prepare(m_pdf);
        QCOMPARE(upload(client, u, tokenId), retCode);
        expectNoViolation();
        const ArchiveStats stats = m_archive->stats();
        QCOMPARE(stats.count("elsewhere"), 0); // the token went nowhere else
        QVERIFY(!stats.uploads.isEmpty());
        QCOMPARE(stats.uploads.last().accepted, archived);
        if (archived)
            QVERIFY(stats.uploads.last().matches);
        QVERIFY(!telvar::test::LogFileContent().contains(tokenId.toUtf8()));
    }

    // The token request carries the hex password and the OTP in its address: a redirect to another
    // port is not followed (nothing reaches it) and says so; one to the same address is.
    void tokenRedirects_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("another port") << "https"
                                      << "elsewhere" << false;
        QTest::newRow("plain http") << "http"
                                    << "" << false;
        QTest::newRow("the same address") << "https"
                                          << "" << true;
    }

    void tokenRedirects()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, target);
        QFETCH(bool, succeeds);
        QJsonObject extra{{"scheme", scheme}};
        if (!target.isEmpty())
            extra.insert("target", target);
        QVERIFY(m_archive->setFailure("redirect", "token", 1, extra));
        TTelvarServer client(connection());
        const auto demo = m_archive->user();
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, demo.otps.value(0), esito);
        QCOMPARE(!esito.MsgErr, succeeds);
        QCOMPARE(m_archive->stats().count("elsewhere"), 0);
        if (!succeeds) {
            QCOMPARE(esito.MsgErrCode, kEsitoErroreConnessione);
            QVERIFY2(client.LastFailure().contains(QStringLiteral("altro indirizzo")),
                     qPrintable(client.LastFailure()));
        }
    }

    // An error page that echoes the request line shows the hex password and the OTP: the log keeps
    // a bounded excerpt without them (nor the password itself).
    void echoedAddressStaysOutOfTheLog()
    {
        QVERIFY(m_archive->setFailure("echo", "token", 1, {{"code", 404}}));
        TTelvarServer client(connection());
        const auto demo = m_archive->user();
        const QString otp = demo.otps.value(1);
        const telvar::test::LogSince logSince;
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), demo.user, demo.password, otp, esito);
        QVERIFY(esito.MsgErr);
        QCOMPARE(esito.MsgErrCode, kEsitoErroreHttp);
        QVERIFY(esito.MsgMsg.contains(otp)); // the page did echo it
        const QByteArray log = logSince.text();
        QVERIFY2(log.contains("msg = "), log.constData());
        QVERIFY2(!log.contains(telvarserver::HexPassword(demo.password).toLatin1()), log.constData());
        QVERIFY2(!log.contains(otp.toUtf8()), log.constData());
        QVERIFY2(!log.contains(demo.password.toUtf8()), log.constData());
    }

    // What failed is told, not put down to the password: certificate, plain http, an answer too
    // large or not understood; a refusal by the service leaves LastFailure empty.
    void failureKindTold_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("words");
        QTest::newRow("refused") << "error"
                                 << "";
        QTest::newRow("unknown authority") << "noca"
                                           << "certificato";
        QTest::newRow("another host's certificate") << "wronghost"
                                                    << "certificato";
        QTest::newRow("plain http") << "http"
                                    << "https";
        QTest::newRow("answer too large") << "huge"
                                          << "dimensione";
        QTest::newRow("empty object") << "empty"
                                      << "non è stata riconosciuta";
        QTest::newRow("HTTP 503") << "status"
                                  << "HTTP 503";
    }

    void failureKindTold()
    {
        QFETCH(QString, setup);
        QFETCH(QString, words);
        TTelvarConnection c = connection();
        QString url = m_archive->baseUrl();
        if (setup == QLatin1String("noca"))
            c.caBundle.clear();
        else if (setup == QLatin1String("wronghost"))
            url = m_archive->wrongHostBase();
        else if (setup == QLatin1String("http"))
            url.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        else if (setup == QLatin1String("huge"))
            QVERIFY(m_archive->setFailure("huge", "token", 1, {{"megabytes", 3}}));
        else if (setup == QLatin1String("empty"))
            QVERIFY(m_archive->setFailure("raw", "token", 1, {{"body", "{}"}}));
        else if (setup == QLatin1String("status"))
            QVERIFY(m_archive->setFailure("status", "token", 1, {{"code", 503}}));
        else
            QVERIFY(m_archive->setFailure("error", "token", 1, {{"code", 90}}));
        TTelvarServer client(c);
        const auto demo = m_archive->user();
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(url, demo.user, demo.password, QString(), esito);
        QVERIFY(esito.MsgErr);
        if (words.isEmpty())
            QVERIFY2(client.LastFailure().isEmpty(), qPrintable(client.LastFailure()));
        else
            QVERIFY2(client.LastFailure().contains(words), qPrintable(client.LastFailure()));
    }

    // No answer from a peer that is not the service, not on HTTPS or not there: 1020 / 11000 / false,
    // and nothing reaches the service.
    void refusesUntrustedPeers_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("trustCa");

        QTest::newRow("unknown authority") << "service" << false;
        QTest::newRow("another host's certificate") << "wrong-host" << true;
        QTest::newRow("plain http") << "http" << true;
        QTest::newRow("closed port") << "closed" << true;
    }

    void refusesUntrustedPeers()
    {
        QFETCH(QString, base);
        QFETCH(bool, trustCa);
        QString url = m_archive->baseUrl();
        if (base == QLatin1String("wrong-host"))
            url = m_archive->wrongHostBase();
        else if (base == QLatin1String("http"))
            url.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        else if (base == QLatin1String("closed"))
            url = m_archive->closedBase();
        TTelvarConnection c = connection();
        if (!trustCa)
            c.caBundle.clear();
        TTelvarServer client(c);
        const auto demo = m_archive->user();

        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(url, demo.user, demo.password, QString(), esito);
        QVERIFY(esito.MsgErr);
        QCOMPARE(esito.MsgErrCode, kEsitoErroreConnessione);
        QCOMPARE(esito.HTTPCode, 0);
        QVERIFY2(esito.HTTPCodeM.startsWith(QLatin1String("EHttpTransportError ")), qPrintable(esito.HTTPCodeM));

        const PreparedUpload u = prepare(m_pdf);
        QCOMPARE(upload(client, u, QStringLiteral("tok"), url), kRetCodeErroreConnessione);

        const QString list = m_tmp.filePath(QStringLiteral("list-untouched.txt"));
        QVERIFY(telvar::test::WriteAll(list, "previous\n"));
        QVERIFY(!client.GetFileSBBnew_software_list(url + QStringLiteral("/download/new_software_list.txt"), list));
        QCOMPARE(telvar::test::ReadAll(list), QByteArray("previous\n"));
        QCOMPARE(m_archive->stats().total(), 0);
    }

    // The software list is written only from a successful answer; a failed one leaves the file.
    void softwareListFailures()
    {
        TTelvarServer client(connection());
        const QString list = m_tmp.filePath(QStringLiteral("list.txt"));
        QVERIFY(telvar::test::WriteAll(list, "previous\n"));
        QVERIFY(m_archive->setFailure("status", "software-list", 1, {{"code", 404}}));
        QVERIFY(!client.GetFileSBBnew_software_list(m_archive->softwareListUrl(), list));
        QVERIFY(m_archive->setFailure("huge", "software-list", 1, {{"megabytes", 3}}));
        QVERIFY(!client.GetFileSBBnew_software_list(m_archive->softwareListUrl(), list));
        QCOMPARE(telvar::test::ReadAll(list), QByteArray("previous\n"));
        QVERIFY(client.GetFileSBBnew_software_list(m_archive->softwareListUrl(), list));
        QCOMPARE(telvar::test::ReadAll(list), m_archive->softwareList().toUtf8() + "\n");
    }

    // A logged answer hides the token and shortens Base64.
    void loggedAnswerRedacts()
    {
        const QByteArray secret = "s3cr3t-T0ken_value";
        const QByteArray b64 = QByteArray(3000, 'Q').toBase64();
        const QString logged = telvarserver::LoggedAnswer("{\"TOKEN\": \"" + secret + "\", \"TokenID\":\"" + secret +
                                                          "\", \"F\": \"" + b64 + "\"}");
        QVERIFY(!logged.contains(QString::fromLatin1(secret)));
        QVERIFY(logged.contains(QStringLiteral("\"TOKEN\": \"***\"")));
        QVERIFY(logged.contains(QStringLiteral("(%1 caratteri)").arg(b64.size())));
        QVERIFY(logged.size() < 300);
    }
};

QTEST_GUILESS_MAIN(TstTelvarClient)
#include "tst_telvar_client.moc"
