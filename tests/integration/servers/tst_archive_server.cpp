// The local archive test server is the oracle of the archive-client and Telvar tests, so it is checked
// here on its own, driven by curl: a well-formed exchange (tokens, registration, uploads encrypted by the
// program's own routine, the software list) passes without a violation and each archived copy decrypts
// to the PDF it names; every kind of malformed request is recorded; the service's refusals and every
// failure mode answer as designed.

#include "ArchiveTestServer.h"
#include "PdfTestSupport.h"
#include "TestTools.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/uCryptoOper.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace telvar::test;
using telvar::CryptoOper;

namespace {

// What one curl run left behind. curlExit stays -1 and httpCode 0 until run fills them. describe
// joins curl's own report with the first 600 bytes of the body, so a failed check shows both.
struct Exchange {
    int curlExit = -1;
    int httpCode = 0;
    QByteArray body;
    QString describe;

    // Parses the whole body and takes its object. A body that is not JSON, or is an array or a
    // bare value, gives an empty object, so value(...) then falls back to its defaults. For
    // example, value("error").toBool(true) yields true, which makes an "error is false" check
    // fail.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Gives the UTF-8 bytes of the password as upper-case hex, two digits per byte: "abc" becomes
// "616263", and a two-byte character gives four digits.
QString hexPassword(const QString& password)
{
    return QString::fromLatin1(password.toUtf8().toHex().toUpper());
}

// Percent-encodes everything except unreserved characters, so a "/", "+", "@" or space in a user
// code, e-mail or OTP cannot split or change the path. For example, "a b" becomes "a%20b".
QString segment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Hashes the day as yyyyMMdd followed by the text with SHA-256 and returns upper-case hex. For
// text "x" on 2 January 2026 the hashed input is "20260102x". With the default day the value
// changes at midnight, which is why another day's value must be refused.
QString checkValue(const QString& text, const QDate& day = QDate::currentDate())
{
    return QString::fromLatin1(
        QCryptographicHash::hash((day.toString(QStringLiteral("yyyyMMdd")) + text).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .toUpper());
}

// Returns 64 upper-case hex digits, the form the server's digest checks require of FileNameSHA256
// and FileNameSHA256PADES.
QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toUpper());
}

using Members = QList<std::pair<QString, QString>>;

// A JSON string literal of value, escaped by the JSON library.
QString jsonString(const QString& value)
{
    // The value is wrapped in a one-element array because QJsonDocument serialises only arrays and
    // objects. The compact output is ["..."], so dropping its first and last characters leaves the
    // escaped literal with its quotes: a"b gives ["a\"b"] and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The upload body in the client's layout: name, colon, blank, quoted value; members joined by commas.
QByteArray uploadBody(const Members& members)
{
    // The text is built by hand rather than with QJsonObject, which orders its keys itself. Only
    // this way do the member order and the ": " spacing stay exactly as listed, which the server's
    // layout and member-order checks compare against.
    QStringList parts;
    for (const auto& [name, value] : members)
        parts << QStringLiteral("\"%1\": %2").arg(name, jsonString(value));
    return (QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
}

// Replaces the value of each member with that name and keeps its position. A name that is absent
// changes nothing and adds nothing, which is why the "+member" case appends instead.
void setMember(Members& members, const QString& name, const QString& value)
{
    for (auto& member : members)
        if (member.first == name)
            member.second = value;
}

} // namespace

// One server is shared by every slot and reset before each one. The temporary folder holds curl's
// answer files and the plaintext and ciphertext of each upload.
class TestArchiveServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ArchiveTestServer> m_server;
    QTemporaryDir m_tmp;
    QByteArray m_signedPdf;

    // Runs one curl process per request. -sS hides progress but keeps errors, --cacert trusts only
    // the server's authority, -o puts the body in a file, and -w prints the status on stdout. The
    // static serial keeps answer file names distinct across all slots.
    Exchange run(const QString& url, const QByteArray* postBody, const QStringList& extra = {})
    {
        static int serial = 0;
        const QString out = m_tmp.filePath(QStringLiteral("answer%1").arg(++serial));
        QStringList args{"-sS", "--cacert", m_server->caFile(), "-o", out, "-w", "%{http_code}", "--max-time", "60"};
        ToolOptions options;
        // With --data-binary @- curl POSTs the bytes it reads on standard input unchanged; those
        // bytes are options.input. Without a body the request stays a GET.
        if (postBody) {
            args << "--data-binary"
                 << "@-";
            options.input = *postBody;
        }
        // Extra options come after the defaults, and curl keeps the last value of a repeated
        // option. This is how "--max-time 1" overrides 60 and another --cacert replaces the
        // server's authority.
        args << extra << url;
        const ToolResult result = RunTool(QStringLiteral("curl"), args, options);
        Exchange exchange;
        exchange.curlExit = result.exitCode;
        // When no answer arrived, curl prints 000 for the status, so httpCode is 0, as the dropped
        // and closed-port cases expect.
        exchange.httpCode = result.out().trimmed().toInt();
        exchange.body = ReadAll(out);
        exchange.describe = result.describe() + QStringLiteral("\nbody: ") + QString::fromUtf8(exchange.body.left(600));
        return exchange;
    }
    Exchange get(const QString& path, const QStringList& extra = {})
    {
        return run(m_server->baseUrl() + path, nullptr, extra);
    }
    Exchange post(const QString& path, const QByteArray& body, const QStringList& extra = {})
    {
        return run(m_server->baseUrl() + path, &body, extra);
    }

    // Two address forms exist. Without an OTP it is getregisteruserpassword/user/hexpassword; with
    // one it is getregisteruser with the OTP as a third segment. An empty otp picks the
    // two-segment form, and the hex password needs no encoding.
    QString tokenPath(const ArchiveUser& user, const QString& otp = {})
    {
        return otp.isEmpty() ? QStringLiteral("/telvarclient/getregisteruserpassword/%1/%2")
                                   .arg(segment(user.user), hexPassword(user.password))
                             : QStringLiteral("/telvarclient/getregisteruser/%1/%2/%3")
                                   .arg(segment(user.user), hexPassword(user.password), segment(otp));
    }
    // Builds four segments. The check value is put in as given, being hex, while an empty e-mail
    // leaves an empty segment; the "e-mail missing" refusal relies on that.
    QString registerPath(const QString& user, const QString& password, const QString& email, const QString& check)
    {
        return QStringLiteral("/telvarclient/getregisternewuser/%1/%2/%3/%4")
            .arg(segment(user), hexPassword(password), segment(email), check);
    }
    // Returns an empty string when the answer carries no TOKEN string, because json() then yields
    // an empty object.
    QString token()
    {
        const Exchange answer = get(tokenPath(m_server->user()));
        return answer.json().value(QStringLiteral("TOKEN")).toString();
    }

    // A complete upload of `pdf`, encrypted by the program's own routine under `key`; the unsigned
    // document's digest is `fileSha`.
    Members upload(const QString& tokenId, const QByteArray& pdf, const QByteArray& key, const QString& fileSha,
                   const QString& signer = QStringLiteral("ROSSI MARIO;RSSMRA80A01H501U"))
    {
        // Both paths are fixed, so each call overwrites the previous plaintext and ciphertext. The
        // body is built from them before any later call. An encryption failure only warns, leaving
        // the server's decryption check to report it.
        const QString plain = m_tmp.filePath(QStringLiteral("signed.pdf"));
        const QString coded = m_tmp.filePath(QStringLiteral("coded.pdf"));
        WriteAll(plain, pdf);
        QString error;
        if (!CryptoOper::Encrypt_AES256FileTelvar(plain, coded, key, &error))
            qWarning() << "encryption failed:" << error;
        // The signer text is encrypted into an in-memory buffer under the SHA-256 of the key, not
        // the key itself, as the Telvar client's prepare does.
        QBuffer signerData;
        signerData.open(QIODevice::ReadWrite);
        if (!CryptoOper::Encrypt_AES256StringTStringTelvar(signer, signerData, CryptoOper::SHA256(key), &error))
            qWarning() << "encryption failed:" << error;
        // Members follow the listed layout. Index 6 is FileBase64, which the "breaks" case reads.
        // Indexes 1 and 2 are TokenID and FileName, which "swap" exchanges to give
        // "UserID,FileName,TokenID".
        return {{"UserID", m_server->user().user},
                {"TokenID", tokenId},
                {"FileName", "contratto.pdf"},
                {"FileNameSHA256", fileSha},
                {"FileNameSHA256PADES", sha256Hex(pdf)},
                {"FileNameDateTime", "20261213101502"},
                {"FileBase64", QString::fromLatin1(ReadAll(coded).toBase64())},
                {"SignerUser", QString::fromLatin1(signerData.data().toBase64())}};
    }

private slots:
    // If the server fails to start, every slot fails. Comparing the check text with the deployment
    // default ensures that check values computed here equal the ones the program sends.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_server = std::make_unique<ArchiveTestServer>();
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_signedPdf = ReadAll(FixturePdf(QStringLiteral("classic.pdf")));
        QVERIFY(m_signedPdf.startsWith("%PDF-"));
        // The default check text is the program's deployment setting.
        QCOMPARE(m_server->checkText(), telvar::DeploymentSettings{}.registrationCheckText);
    }

    // Resets the server before each slot, so that the exact counts and the single-violation checks
    // below see only the current slot's requests.
    void init() { QVERIFY(m_server->reset()); }

    void wellFormedExchangePassesAndDecrypts()
    {
        const ArchiveUser demo = m_server->user();
        QVERIFY(!demo.password.isEmpty());

        // This and the three token requests below it make the four that count("token") expects:
        // plain, with OTP, for the unconfirmed account, and after confirmation.
        const Exchange plainToken = get(tokenPath(demo));
        QCOMPARE(plainToken.httpCode, 200);
        QCOMPARE(plainToken.json().value("error").toBool(true), false);
        const QString tokenId = plainToken.json().value("TOKEN").toString();
        QVERIFY2(tokenId.size() >= 32, qPrintable(plainToken.describe));

        const QString otp = m_server->nextOtp();
        const Exchange otpToken = get(tokenPath(demo, otp));
        QCOMPARE(otpToken.json().value("error").toBool(true), false);
        QVERIFY(!otpToken.json().value("TOKEN").toString().isEmpty());
        QVERIFY(otpToken.json().value("TOKEN").toString() != tokenId);

        // A new account: registered, then refused a token until its e-mail is confirmed.
        const QString newUser = QStringLiteral("NUOVO_utente");
        const QString newPassword = QStringLiteral("Pa$s/w0rd");
        const Exchange registered = get(registerPath(newUser, newPassword, QStringLiteral("nuovo+tag@esempio.it"),
                                                     checkValue(m_server->checkText())));
        QCOMPARE(registered.httpCode, 200);
        QCOMPARE(registered.json().value("error").toBool(true), false);
        QCOMPARE(registered.json().value("STATUS").toString(), QStringLiteral("OK"));
        const ArchiveUser fresh{newUser, newPassword, {}, {}};
        // Before its e-mail is confirmed, the new account gets the same code 90 as a wrong
        // password.
        QCOMPARE(get(tokenPath(fresh)).json().value("error_code").toInt(), 90);
        QVERIFY(m_server->confirm(newUser));
        QVERIFY(!get(tokenPath(fresh)).json().value("TOKEN").toString().isEmpty());

        // An upload decrypted after the fact, one decrypted on arrival (key known beforehand).
        const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        const QString fileSha = sha256Hex("the unsigned input");
        const Exchange first =
            post("/telvarclient/postuploadsinglefilev3", uploadBody(upload(tokenId, m_signedPdf, key, fileSha)));
        // This key is registered only after the answer, so the server must decrypt the first
        // upload afterwards. The second upload's key is set before it is sent.
        QCOMPARE(first.httpCode, 200);
        QCOMPARE(first.json().value("error").toBool(true), false);
        // The first upload after a reset is numbered "1".
        QCOMPARE(first.json().value("UPLOAD").toString(), QStringLiteral("1"));
        QVERIFY(m_server->setKey(fileSha, key));

        // A 32-byte key, the size AES-256 uses.
        QByteArray otherKey(32, '\x5a');
        const QByteArray otherPdf = m_signedPdf + "% another revision\n";
        QVERIFY(m_server->setKey(sha256Hex("second input"), otherKey));
        // Values that JSON must escape arrive as they were.
        const QString oddName = QStringLiteral("contratto \"bis\" \\ rev. \u00e8.pdf");
        Members secondUpload = upload(tokenId, otherPdf, otherKey, sha256Hex("second input"));
        setMember(secondUpload, "FileName", oddName);
        const Exchange second = post("/telvarclient/postuploadsinglefilev3", uploadBody(secondUpload));
        QCOMPARE(second.json().value("error").toBool(true), false);

        // The list has its own address, not one under baseUrl. Its body must equal softwareList()
        // exactly, with no newline added.
        const Exchange list = run(m_server->softwareListUrl(), nullptr);
        QCOMPARE(list.httpCode, 200);
        QCOMPARE(QString::fromUtf8(list.body), m_server->softwareList());

        const ArchiveStats stats = m_server->stats();
        QVERIFY(stats.valid);
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        QCOMPARE(stats.count("token"), 4);
        QCOMPARE(stats.count("register"), 1);
        QCOMPARE(stats.count("upload"), 2);
        QCOMPARE(stats.count("software-list"), 1);
        QCOMPARE(stats.uploads.size(), 2);
        const QList<QByteArray> pdfs{m_signedPdf, otherPdf};
        // Uploads are recorded in arrival order, so index 0 is the plain name and index 1 the
        // escaped one.
        for (int i = 0; i < 2; ++i) {
            const ArchiveUpload& stored = stats.uploads.at(i);
            QVERIFY(stored.accepted);
            QVERIFY2(stored.decrypted && stored.matches, qPrintable(stored.decryptError));
            QCOMPARE(ReadAll(stored.decryptedFile), pdfs.at(i));
            QCOMPARE(stored.signerText, QStringLiteral("ROSSI MARIO;RSSMRA80A01H501U"));
            QCOMPARE(stored.fileName, i == 0 ? QStringLiteral("contratto.pdf") : oddName);
            QVERIFY(stored.layoutAsListed);
        }
        // Secrets stay out of the trace.
        const QString trace = m_server->serverLog();
        // The server's own trace must not hold the token, the hex password or the OTP, even though
        // all of them travelled in addresses or bodies.
        QVERIFY(!trace.contains(tokenId));
        QVERIFY(!trace.contains(hexPassword(demo.password)));
        QVERIFY(!trace.contains(otp));
    }

    void malformedRequestsAreRecorded_data()
    {
        // In "change", "raw:" cases edit the finished body text rather than a member. The
        // "expected" text is matched as a substring of exactly one violation.
        QTest::addColumn<QString>("what"); // "get", "post", "upload" (a body made from a good one)
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("change"); // for "upload": member=value, -member, +member, swap, raw text
        QTest::addColumn<QString>("expected");

        const QString user = QStringLiteral("TELVARDEMO01");
        // The hex of "abc" is "616263", which has no letter, so "a0" is appended to make the lower
        // case visible. The length stays even, so only the case is wrong.
        const QString lower = hexPassword(QStringLiteral("abc")).toLower() + QStringLiteral("a0");
        QTest::newRow("lower-case hex password")
            << "get" << QStringLiteral("/telvarclient/getregisteruserpassword/%1/%2").arg(user, lower) << ""
            << "upper-case hexadecimal";
        QTest::newRow("OTP segment on the plain token address")
            << "get" << QStringLiteral("/telvarclient/getregisteruserpassword/%1/414243/123456").arg(user) << ""
            << "3 path segments instead of 2";
        QTest::newRow("OTP missing") << "get" << QStringLiteral("/telvarclient/getregisteruser/%1/414243").arg(user)
                                     << ""
                                     << "2 path segments instead of 3";
        // A "%" not followed by two hex digits is a raw percent sign, not an escape.
        QTest::newRow("raw percent sign in a segment")
            << "get" << QStringLiteral("/telvarclient/getregisteruserpassword/ab%zz/414243") << ""
            << "must be percent-encoded";
        QTest::newRow("registration without check value")
            << "get" << QStringLiteral("/telvarclient/getregisternewuser/%1/414243/a%40b.it").arg(user) << ""
            << "3 path segments instead of 4";
        QTest::newRow("token by POST") << "post"
                                       << QStringLiteral("/telvarclient/getregisteruserpassword/%1/41").arg(user) << ""
                                       << "method POST instead of GET";
        QTest::newRow("upload by GET") << "get" << QStringLiteral("/telvarclient/postuploadsinglefilev3") << ""
                                       << "method GET instead of POST";
        QTest::newRow("unknown address") << "get" << QStringLiteral("/telvarclient/getregisteruserpwd/a/4142") << ""
                                         << "no address of the service";
        QTest::newRow("members out of order") << "upload"
                                              << ""
                                              << "swap"
                                              << "members UserID,FileName,TokenID";
        QTest::newRow("member missing") << "upload"
                                        << ""
                                        << "-SignerUser"
                                        << "members UserID";
        QTest::newRow("member added") << "upload"
                                      << ""
                                      << "+Extra"
                                      << "members UserID";
        // The "%1" here is only a label. The code appends ".pdf" to the real digest, giving 68
        // characters instead of 64.
        QTest::newRow("digest with extension") << "upload"
                                               << ""
                                               << "FileNameSHA256=%1.pdf"
                                               << "FileNameSHA256 is not 64 upper-case";
        QTest::newRow("lower-case signed digest") << "upload"
                                                  << ""
                                                  << "FileNameSHA256PADES=lower"
                                                  << "FileNameSHA256PADES is not 64 upper-case";
        // In the yyyyMMddHHmmss layout of the good value, month 13, day 32 and hour 25 name no
        // real instant.
        QTest::newRow("date-time not a real instant") << "upload"
                                                      << ""
                                                      << "FileNameDateTime=20261332250000"
                                                      << "FileNameDateTime";
        QTest::newRow("Base64 with line breaks") << "upload"
                                                 << ""
                                                 << "FileBase64=breaks"
                                                 << "FileBase64 is not standard padded Base64";
        // 40 bytes are two AES blocks of 16 plus 8 more, so the ciphertext cannot be whole blocks.
        QTest::newRow("encrypted file cut short") << "upload"
                                                  << ""
                                                  << "FileBase64=short"
                                                  << "not whole AES blocks";
        QTest::newRow("decrypts to another digest") << "upload"
                                                    << ""
                                                    << "FileNameSHA256PADES=other"
                                                    << "is not FileNameSHA256PADES";
        QTest::newRow("member not a string") << "upload"
                                             << ""
                                             << "raw:number"
                                             << "is not a string";
        QTest::newRow("body not JSON") << "upload"
                                       << ""
                                       << "raw:garbage"
                                       << "the body is not JSON";
    }

    // A plain GET or POST only has to complete at transport level, whatever status it gets. The
    // check is then that the server recorded the expected violation once.
    void malformedRequestsAreRecorded()
    {
        QFETCH(QString, what);
        QFETCH(QString, path);
        QFETCH(QString, change);
        QFETCH(QString, expected);

        if (what == "get") {
            QCOMPARE(get(path).curlExit, 0);
        } else if (what == "post") {
            QCOMPARE(post(path, "{}").curlExit, 0);
        } else {
            // Registering the key before sending lets the server decrypt on arrival, which the
            // cut-short and wrong-digest cases need in order to be judged.
            const QByteArray key(32, '\x11');
            const QString fileSha = sha256Hex("input");
            QVERIFY(m_server->setKey(fileSha, key));
            // token() makes a well-formed request of its own, so it adds no violation.
            Members members = upload(token(), m_signedPdf, key, fileSha);
            QByteArray body;
            if (change == "swap") {
                members.swapItemsAt(1, 2);
            } else if (change.startsWith('-')) {
                members.removeIf([&](const auto& m) { return m.first == change.mid(1); });
            } else if (change.startsWith('+')) {
                members.append({change.mid(1), QStringLiteral("x")});
            } else if (change == "FileNameSHA256=%1.pdf") {
                setMember(members, "FileNameSHA256", fileSha + QStringLiteral(".pdf"));
            } else if (change == "FileNameSHA256PADES=lower") {
                setMember(members, "FileNameSHA256PADES", sha256Hex(m_signedPdf).toLower());
            } else if (change == "FileNameSHA256PADES=other") {
                setMember(members, "FileNameSHA256PADES", sha256Hex("another document"));
            } else if (change == "FileBase64=breaks") {
                // Index 6 is FileBase64 in upload's fixed order. CRLF is inserted after the first
                // 8 characters.
                QString value = members.at(6).second;
                value.insert(8, QStringLiteral("\r\n"));
                setMember(members, "FileBase64", value);
            } else if (change == "FileBase64=short") {
                setMember(members, "FileBase64", QString::fromLatin1(QByteArray(40, 'x').toBase64()));
            } else if (change.startsWith("FileNameDateTime=")) {
                // Takes the text after the first "=", so the date-time value is the one written in
                // the table.
                setMember(members, "FileNameDateTime", change.section('=', 1));
            }
            body = uploadBody(members);
            // These replacements match the exact text uploadBody writes, including the ": "
            // spacing and the date-time set in upload. Any change there makes them silent no-ops.
            if (change == "raw:number")
                body.replace("\"FileNameDateTime\": \"20261213101502\"", "\"FileNameDateTime\": 20261213101502");
            else if (change == "raw:garbage")
                body = "UserID=TELVARDEMO01&TokenID=x";
            QCOMPARE(post("/telvarclient/postuploadsinglefilev3", body).curlExit, 0);
        }
        const ArchiveStats stats = m_server->stats();
        QVERIFY(stats.valid);
        // Exactly one match is required, so a rule that also fired on a good part of the request,
        // giving two, would fail the case.
        QVERIFY2(stats.violations.filter(expected).size() == 1, qPrintable(stats.describeViolations()));
    }

    void refusalsCarryTheServiceCodes()
    {
        const ArchiveUser demo = m_server->user();
        const QString check = checkValue(m_server->checkText());
        // Each case is one GET that the service must refuse with HTTP 200, "error" true and the
        // given error_code.
        struct Case {
            const char* name;
            QString path;
            int code;
        } cases[] = {
            {"wrong password", tokenPath({demo.user, demo.password + "x", {}, {}}), 90},
            {"unknown OTP", tokenPath(demo, QStringLiteral("999999")), 90},
            {"check value of another day",
             registerPath("utente_nuovo", "Pw1!abcd", "n@esempio.it",
                          checkValue(m_server->checkText(), QDate(2020, 1, 1))),
             96},
            {"check value of another text",
             registerPath("utente_nuovo", "Pw1!abcd", "n@esempio.it",
                          checkValue("00000000-0000-0000-0000-000000000000")),
             96},
            {"user already present", registerPath(demo.user, "Pw1!abcd", "n@esempio.it", check), 93},
            {"e-mail already present", registerPath("utente_nuovo", "Pw1!abcd", demo.email, check), 93},
            {"e-mail missing", registerPath("utente_nuovo", "Pw1!abcd", "", check), 94},
            {"user code malformed", registerPath("a b", "Pw1!abcd", "n@esempio.it", check), 92},
        };
        // Each failure message names its case and shows curl's report and the body.
        for (const Case& c : cases) {
            const Exchange answer = get(c.path);
            QVERIFY2(answer.httpCode == 200, c.name);
            QVERIFY2(answer.json().value("error").toBool() && answer.json().value("error_code").toInt() == c.code,
                     qPrintable(QString::fromLatin1(c.name) + QLatin1Char('\n') + answer.describe));
        }
        // An OTP gives one token only.
        const QString otp = m_server->nextOtp();
        // The first use of the OTP gets a token, and the second use of the same OTP is refused
        // with 90.
        QCOMPARE(get(tokenPath(demo, otp)).json().value("error").toBool(true), false);
        QCOMPARE(get(tokenPath(demo, otp)).json().value("error_code").toInt(), 90);

        // An expired token: the upload is stored but refused with the token code.
        const QString tokenId = token();
        // The token was valid when fetched. Expiring it makes the upload be stored but refused
        // with 91, while token() afterwards shows a fresh one works.
        QVERIFY(m_server->expireTokens());
        const QByteArray key(32, '\x22');
        const Exchange refused =
            post("/telvarclient/postuploadsinglefilev3", uploadBody(upload(tokenId, m_signedPdf, key, sha256Hex("x"))));
        QCOMPARE(refused.json().value("error").toBool(), true);
        QCOMPARE(refused.json().value("error_code").toInt(), 91);
        QVERIFY(!token().isEmpty()); // a new one is valid again

        const ArchiveStats stats = m_server->stats();
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        // The refusals are the 8 table cases plus the reused OTP and the expired-token upload: 8 +
        // 2 = 10.
        QCOMPARE(stats.refusals.size(), int(std::size(cases)) + 2);
        QCOMPARE(stats.uploads.size(), 1);
        QVERIFY(!stats.uploads.at(0).accepted);
    }

    void failureModesAnswerAsDesigned_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("curlExit");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("bodyHas");

        // Each service code from 92 to 96 is expected in a 200 answer whose body contains
        // "error_code": followed by that code.
        for (int code = 92; code <= 96; ++code)
            QTest::addRow("error %d", code)
                << "register"
                << "error" << code << 0 << 200 << QByteArray("\"error_code\": ") + QByteArray::number(code);
        for (int status : {401, 403, 404, 413, 500, 503})
            QTest::addRow("status %d", status) << "upload"
                                               << "status" << status << 0 << status << QByteArray("errore");
        QTest::newRow("not JSON") << "token"
                                  << "not-json" << 0 << 0 << 200 << QByteArray("<html>");
        // For "raw", the expected body text is also the body the server is told to send, and 201
        // is its status.
        QTest::newRow("raw answer") << "token"
                                    << "raw" << 201 << 0 << 201 << QByteArray("{\"token\": \"lower\"}");
        QTest::newRow("huge") << "software-list"
                              << "huge" << 0 << 0 << 200 << QByteArray("AAAA");
        // curl's exit 52 means the server closed the connection without an answer, so no status is
        // read and httpCode is 0.
        QTest::newRow("dropped") << "token"
                                 << "drop" << 0 << 52 << 0 << QByteArray();
    }

    void failureModesAnswerAsDesigned()
    {
        QFETCH(QString, operation);
        QFETCH(QString, mode);
        QFETCH(int, code);
        QFETCH(int, curlExit);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, bodyHas);

        QJsonObject extra;
        // The status or service code is sent only when nonzero. The not-JSON, huge and drop modes
        // take none.
        if (code)
            extra.insert("code", code);
        if (mode == "raw")
            extra.insert("body", QString::fromLatin1(bodyHas));
        // 2 megabytes are requested; the size check below expects 2 << 20 = 2,097,152 bytes
        // exactly.
        if (mode == "huge")
            extra.insert("megabytes", 2);
        QVERIFY(m_server->setFailure(mode, operation, 1, extra));

        const ArchiveUser demo = m_server->user();
        const QString check = checkValue(m_server->checkText());
        // Every branch returns an Exchange. For uploads each call fetches a new token first, and
        // that request is not hit because the rule is set on "upload".
        const auto send = [&]() {
            if (operation == "token")
                return get(tokenPath(demo));
            if (operation == "register")
                return get(registerPath("utente_prova", "Pw1!abcd", "prova@esempio.it", check));
            if (operation == "software-list")
                return run(m_server->softwareListUrl(), nullptr);
            const QByteArray key(32, '\x33');
            return post("/telvarclient/postuploadsinglefilev3",
                        uploadBody(upload(token(), m_signedPdf, key, sha256Hex("y"))));
        };
        const Exchange failed = send();
        QVERIFY2(failed.curlExit == curlExit && failed.httpCode == httpCode, qPrintable(failed.describe));
        QVERIFY2(failed.body.contains(bodyHas), qPrintable(failed.describe));
        // 2 << 20 is 2,097,152, so the oversized answer must arrive whole and neither cut nor
        // padded.
        if (mode == "huge")
            QCOMPARE(failed.body.size(), 2 << 20);

        // The rule was for one request: the next one is served normally.
        const Exchange next = send();
        QVERIFY2(next.curlExit == 0 && next.httpCode == 200, qPrintable(next.describe));
        // The software list is plain text, and its empty json() would make toBool(true) true, so
        // only JSON answers are checked.
        if (operation != "software-list")
            QVERIFY2(!next.json().value("error").toBool(true), qPrintable(next.describe));
        const ArchiveStats stats = m_server->stats();
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        // The failed upload comes first and is kept but not accepted. The normal one after it is
        // accepted.
        if (operation == "upload") { // the failed upload is kept for inspection but not archived
            QCOMPARE(stats.uploads.size(), 2);
            QVERIFY(!stats.uploads.at(0).accepted);
            QVERIFY(stats.uploads.at(1).accepted);
        }
    }

    // A slow answer outlasts the client's time-out once; the retry gets the normal answer.
    void slowAnswerThenRetry()
    {
        // An answer delayed 4 seconds outlasts "--max-time 1", so curl exits with 28. The retry
        // allows 3 seconds, and since the rule held for one request it gets the normal answer.
        // Both requests reached the server, hence the count of 2.
        QVERIFY(m_server->setFailure("slow", "token", 1, {{"seconds", 4}}));
        const QString path = tokenPath(m_server->user());
        const Exchange slow = get(path, {"--max-time", "1"});
        QCOMPARE(slow.curlExit, 28); // operation timed out
        const Exchange retry = get(path, {"--max-time", "3"});
        QVERIFY2(retry.curlExit == 0 && !retry.json().value("TOKEN").toString().isEmpty(), qPrintable(retry.describe));
        QCOMPARE(m_server->stats().count("token"), 2);
    }

    // A redirect to https is served after it; one to plain http is a downgrade that curl, told to
    // follow https only (as the client must), refuses.
    void redirects()
    {
        const QString path = tokenPath(m_server->user());
        // -L follows redirects, and --proto-redir =https allows only https as a redirect target.
        const QStringList follow{"-L", "--proto-redir", "=https"};
        QVERIFY(m_server->setFailure("redirect", "token", 1, {{"scheme", "https"}}));
        const Exchange followed = get(path, follow);
        QVERIFY2(followed.curlExit == 0 && !followed.json().value("TOKEN").toString().isEmpty(),
                 qPrintable(followed.describe));
        // Without a scheme the redirect goes to plain http, which curl refuses with exit 1 after
        // seeing the 302. The count is 3: the followed redirect took two requests and this one
        // took one.
        QVERIFY(m_server->setFailure("redirect", "token", 1));
        const Exchange downgraded = get(path, follow);
        QVERIFY2(downgraded.curlExit == 1 && downgraded.httpCode == 302, qPrintable(downgraded.describe));
        QCOMPARE(m_server->stats().count("token"), 3);
    }

    // A body over the configured limit is refused with 413 (announced with 100-continue or not, chunked or not).
    void oversizedUploadIsRefused()
    {
        // A separate server with a 1 MB limit. The body is 2 << 20 'A's inside a small object, so
        // it is over the limit in all three ways of sending it.
        ArchiveTestServer::Options options;
        options.configJson = QStringLiteral("{\"max_upload_megabytes\": 1}");
        ArchiveTestServer small(options);
        QVERIFY2(small.ok(), qPrintable(small.error()));
        const QByteArray body = "{\"UserID\": \"" + QByteArray(2 << 20, 'A') + "\"}";
        // An empty "Expect:" header stops curl from announcing the body with 100-continue. The
        // chunked header sends it without a length.
        for (const QStringList& extra :
             {QStringList{}, QStringList{"-H", "Expect:"}, QStringList{"-H", "Transfer-Encoding: chunked"}}) {
            // The small server's authority is passed as an extra --cacert, which replaces the
            // shared server's one that run puts first.
            const Exchange refused = run(small.baseUrl() + "/telvarclient/postuploadsinglefilev3", &body,
                                         QStringList{"--cacert", small.caFile()} + extra);
            QVERIFY2(refused.httpCode == 413, qPrintable(refused.describe));
        }
        // No refused body may be recorded as an upload.
        QCOMPARE(small.stats().uploads.size(), 0);
    }

    void closedPortAndWrongHostFail()
    {
        // Nothing listens on the closed base, so curl cannot connect (exit 7). The wrong-host base
        // presents a certificate for another name, which curl rejects with 60 or 51.
        const Exchange closed = run(m_server->closedBase() + "/telvarclient/getregisteruserpassword/a/41", nullptr);
        QVERIFY2(closed.curlExit == 7, qPrintable(closed.describe)); // could not connect
        const Exchange wrong = run(m_server->wrongHostBase() + "/telvarclient/getregisteruserpassword/a/41", nullptr);
        QVERIFY2(wrong.curlExit == 60 || wrong.curlExit == 51, qPrintable(wrong.describe)); // peer name refused
        // Neither attempt may reach the shared server.
        QCOMPARE(m_server->stats().total(), 0);
    }

    // The demo archive of scripts/run.sh, beside the demo remote service: the deployment settings
    // beside the program point at it with the one demo authority, the printed account gets a token,
    // a new account is confirmed at once, the software list names this program, and stopping both
    // removes what they wrote. Started alone it writes the deployment file itself.
    void demoArchive()
    {
        // The scripts run with XDG_DATA_HOME pointing into a temporary home. The program path is
        // only a location under bin, which decides where the deployment file is written.
        QTemporaryDir home;
        const QString program = home.filePath("bin/telvarsign");
        QVERIFY(QDir().mkpath(home.filePath("bin")));
        const QString scripts = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/scripts/";
        auto demo = [&](const QString& script, const QStringList& args) {
            return RunTool("env",
                           QStringList{"XDG_DATA_HOME=" + home.filePath("data"), "bash", scripts + script} + args);
        };
        const QString ini = home.filePath("bin/telvarsign-deployment.ini");
        const QString pidFile = home.filePath("data/TelvarSign/demo-archive/server.pid");
        // The first round starts the demo remote service before the archive and the second starts
        // the archive alone, so the deployment file is written by both paths.
        for (const bool withRemote : {true, false}) {
            if (withRemote)
                QCOMPARE(demo("demo-remote.sh", {"start", program}).exitCode, 0);
            const ToolResult started = demo("demo-archive.sh", {"start", program});
            QVERIFY2(started.exitCode == 0, qPrintable(started.describe()));
            QVERIFY2(started.out().contains("user code TELVARDEMO, password Demo-2026a"),
                     qPrintable(started.describe()));

            const telvar::DeploymentSettings settings = telvar::DeploymentSettings::fromFile(ini);
            // The settings the script wrote must point both archive addresses, the software list
            // and the internet check at the local demo archive. They must also name a CA bundle
            // that exists.
            QVERIFY2(settings.archiveDefaultUrl.startsWith("https://localhost:"),
                     qPrintable(settings.archiveDefaultUrl));
            QCOMPARE(settings.archiveAlternativeUrl, settings.archiveDefaultUrl);
            QCOMPARE(settings.softwareListUrl, settings.archiveDefaultUrl + "/download/new_software_list.txt");
            QVERIFY(QFileInfo::exists(settings.extraCaBundle));
            // The internet check asks for the demo archive, so the Telvar type can be tried offline.
            QCOMPARE(settings.internetCheckHost, QStringLiteral("localhost"));
            QCOMPARE(QStringLiteral("https://localhost:%1").arg(settings.internetCheckPort),
                     settings.archiveDefaultUrl);
            if (withRemote) // one authority for both demo services
                QVERIFY(settings.arssProviderUrl.startsWith("https://localhost:"));

            // Every request trusts only the bundle the deployment file names.
            auto fetch = [&](const QString& path) {
                return RunTool("curl", {"-sS", "--cacert", settings.extraCaBundle, settings.archiveDefaultUrl + path});
            };
            const QJsonObject token =
                QJsonDocument::fromJson(
                    fetch("/telvarclient/getregisteruserpassword/TELVARDEMO/" + hexPassword("Demo-2026a")).output)
                    .object();
            QVERIFY(!token.value("TOKEN").toString().isEmpty());
            // Each round registers under its own name.
            const QString fresh = withRemote ? "NuovoUtente1" : "NuovoUtente2";
            QCOMPARE(QJsonDocument::fromJson(
                         fetch(registerPath(fresh, "Pw1!abcd", fresh + "@esempio.it",
                                            checkValue(telvar::DeploymentSettings{}.registrationCheckText)))
                             .output)
                         .object()
                         .value("error")
                         .toBool(true),
                     false);
            // A new demo account gets a token at once, with no confirm() step.
            QVERIFY(!QJsonDocument::fromJson(fetch(tokenPath({fresh, "Pw1!abcd", {}, {}})).output)
                         .object()
                         .value("TOKEN")
                         .toString()
                         .isEmpty());
            // The version macro is a string literal, joined at compile time into the expected
            // first line of the list.
            QVERIFY(
                fetch("/download/new_software_list.txt").output.startsWith("TelvarClient|" TELVAR_VERSION_SHORT "||"));

            // The demo archive must be a live process while it runs, checked through /proc, and
            // gone after stop. Its deployment file must be removed as well.
            const QString pid = QString::fromLatin1(ReadAll(pidFile)).trimmed();
            QVERIFY(QFileInfo::exists("/proc/" + pid));
            QCOMPARE(demo("demo-archive.sh", {"stop", program}).exitCode, 0);
            if (withRemote)
                QCOMPARE(demo("demo-remote.sh", {"stop", program}).exitCode, 0);
            QVERIFY(!QFileInfo::exists(ini));
            QVERIFY(!QFileInfo::exists("/proc/" + pid));
        }
    }

    // The guard covers an initTestCase that failed before the server was created. Stopping the
    // server must end with status 0.
    void cleanupTestCase()
    {
        if (m_server)
            QCOMPARE(m_server->stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestArchiveServer)
#include "tst_archive_server.moc"
