/*
 * Tests the crypto helpers against known answers or against the openssl command-line tool. Covered
 * are the hex and Base64 codecs, UTF-8 validation, AtomicFileWriter in both temporary-file modes,
 * SHA-256 over buffers and files, AES-256-CBC over buffers and files, ECDSA signature conversion,
 * the SHA-256 DigestInfo prefix and certificate parsing. The certificate tests read fixture files
 * from the folder named by TELVAR_HSM_DIR, and initTestCase requires that folder to hold ca.pem.
 * The atomicWriter test changes a process-wide writer setting and restores it with a scope guard,
 * so later tests see the default again.
 */
#include "EngineTestSupport.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/SignatureValue.h"
#include "signing/engine/crypto/SymmetricCrypto.h"
#include "signing/engine/crypto/X509Certificate.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace telvar::engine;
using telvar::test::ReadAll;
using telvar::test::RunTool;
using telvar::test::WriteAll;

// Lets QFETCH carry Bytes in the ecdsaForms data rows.
Q_DECLARE_METATYPE(telvar::engine::Bytes)

namespace {

// umask can only be read by setting it, so it is set to 0 and the old mask is put straight back.
mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

Bytes B(const QByteArray& data)
{
    return Bytes(data.begin(), data.end());
}

// Bad hex gives an empty Bytes instead of failing, so the fixed hex strings below must be valid.
Bytes H(const char* hex)
{
    return FromHex(hex).value_or(Bytes{});
}

} // namespace

class TestEngineCrypto : public QObject {
    Q_OBJECT
private:
    QString m_hsmDir;

    // Reads a DER file from the certs folder. On failure it warns and returns a default
    // Certificate, so the field comparisons that follow fail instead of reaching an empty
    // optional.
    Certificate Describe(const QString& name)
    {
        const QByteArray der = ReadAll(m_hsmDir + "/certs/" + name);
        auto described = DescribeCertificate(B(der));
        if (!described)
            qWarning("%s", described.error().message.c_str());
        return described ? described.value() : Certificate{};
    }

private slots:
    void initTestCase()
    {
        m_hsmDir = qEnvironmentVariable("TELVAR_HSM_DIR");
        QVERIFY2(QFile::exists(m_hsmDir + "/ca.pem"), "the hsm fixture has not run");
    }

    void hex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hex");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("serial") << QByteArray("\x01\xA2\x0F", 3) << "01A20F";
        QTest::newRow("all nibbles") << QByteArray("\x00\x9f\xe0\xff", 4) << "009FE0FF";
    }
    void hex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hex);
        QCOMPARE(QString::fromStdString(ToHex(B(bytes))), hex);
        // The decoder accepts the uppercase text produced by ToHex and, on the next line,
        // lowercase too.
        QCOMPARE(FromHex(hex.toStdString()), std::optional<Bytes>(B(bytes)));
        QCOMPARE(FromHex(hex.toLower().toStdString()), std::optional<Bytes>(B(bytes)));
    }

    void hexRejectsMalformed()
    {
        // Rejects an odd length, a non-hex digit and a space.
        QVERIFY(!FromHex("ABC"));
        QVERIFY(!FromHex("0G"));
        QVERIFY(!FromHex("0 "));
    }

    void base64_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // Inputs of 1, 2 and 3 bytes cover two padding characters, one padding character and none.
        QTest::newRow("one") << QByteArray("f");
        QTest::newRow("two") << QByteArray("fo");
        QTest::newRow("three") << QByteArray("foo");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x10\x80", 5);
        // These bytes encode to '+' and '/' in standard Base64, so the URL form must give '-' and
        // '_'.
        QTest::newRow("both URL letters") << QByteArray("\xfb\xff\xbf\xfb\xef", 5);
        // 3 MiB is a multiple of 3, so the extra 2 bytes leave a remainder of two and one '=' of
        // padding.
        QByteArray large(3 * 1024 * 1024 + 2, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>((i * 7919) >> 3);
        QTest::newRow("large, remainder of two") << large;
    }
    void base64()
    {
        QFETCH(QByteArray, bytes);
        const std::string encoded = ToBase64(B(bytes));
        QCOMPARE(QByteArray::fromStdString(encoded), bytes.toBase64());
        QCOMPARE(FromBase64(encoded), std::optional<Bytes>(B(bytes)));

        // Base64url: whole, and from pieces cut at multiples of 3 with the text buffer reused.
        const QByteArray url = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // The buffer starts with text in it, so the check shows ToBase64UrlInto replaces the
        // content rather than appending.
        std::string text = "left over";
        ToBase64UrlInto(B(bytes), text);
        QCOMPARE(QByteArray::fromStdString(text), url);
        std::string joined;
        // Pieces of 3000 bytes, a multiple of 3, encode without padding, so joining their
        // encodings gives the encoding of the whole.
        for (qsizetype at = 0; at < bytes.size(); at += 3 * 1000) {
            ToBase64UrlInto(B(bytes.mid(at, 3 * 1000)), text);
            joined += text;
        }
        QCOMPARE(QByteArray::fromStdString(joined), url);
    }

    void base64RejectsMalformed()
    {
        // "Zm9" is not a multiple of four characters, and '!' is outside the alphabet.
        QVERIFY(!FromBase64("Zm9"));
        QVERIFY(!FromBase64("Z!9v"));
    }

    void utf8Validation_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("plain.txt") << true;
        QTest::newRow("accents") << QByteArray("caff\xc3\xa8.pdf") << true;
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x93\x84") << true;
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9.txt") << false;
        // Rejected rows: the overlong two-byte form of '/', a surrogate, a code point above
        // U+10FFFF and a three-byte sequence cut after two bytes.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("cut short") << QByteArray("\xe2\x82") << false;
    }

    void utf8Validation()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(IsUtf8(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))), valid);
    }

    // Both ways of writing an output: the unnamed file and, where a file system has none, the hidden
    // temporary name. Either leaves nothing when not committed, never replaces a file, keeps the mode
    // it was given and works for a name at the file system's length limit.
    void atomicWriter_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed file") << true;
        QTest::newRow("hidden temporary name") << false;
    }

    void atomicWriter()
    {
        QFETCH(bool, unnamed);
        // A process-wide switch; the guard turns it back on whatever the outcome, so later tests
        // use the default.
        SetUnnamedTemporaryFiles(unnamed);
        auto restore = qScopeGuard([] { SetUnnamedTemporaryFiles(true); });
        QTemporaryDir dir;
        // 251 characters plus ".p7m" makes a 255-character name.
        const std::filesystem::path target = dir.filePath(QString(251, 'n') + ".p7m").toStdString();
        const Bytes data = B(QByteArray(3 * 1024 * 1024 + 17, 'x'));
        {
            AtomicFileWriter writer;
            QVERIFY(writer.Open(target, 0600));
            // In unnamed mode there is no temporary path at all.
            QCOMPARE(writer.temporaryPath().empty(), unnamed);
            QVERIFY(writer.Write(data));
        }
        // The writer was destroyed without Commit, and the folder is empty.
        QCOMPARE(telvar::test::FolderEntries(dir.path()), QStringList{});

        AtomicFileWriter writer;
        QVERIFY(writer.Open(target, 0640));
        QVERIFY(writer.Write(data));
        QVERIFY(writer.Commit());
        QCOMPARE(ReadAll(QString::fromStdString(target.string())).size(), qsizetype(data.size()));
        // The mode passed to Open, reduced by the process umask.
        QCOMPARE(PermissionBits(target), mode_t(0640) & ~CurrentUmask());
        QCOMPARE(telvar::test::FolderEntries(dir.path()).size(), 1);

        AtomicFileWriter second;
        // Open succeeds even though the target exists; the refusal comes only at Commit.
        QVERIFY(second.Open(target));
        QVERIFY(second.Write(B("other")));
        const auto refused = second.Commit();
        QVERIFY(!refused);
        QVERIFY2(refused.error().message.find("already exists") != std::string::npos, refused.error().message.c_str());
        // Discard after the refused Commit leaves the earlier file at its full size and adds
        // nothing.
        second.Discard();
        QCOMPARE(ReadAll(QString::fromStdString(target.string())).size(), qsizetype(data.size()));
        QCOMPARE(telvar::test::FolderEntries(dir.path()).size(), 1);
    }

    // Small pieces are gathered and large ones written straight through: the file holds every piece
    // in order whatever the mix.
    void atomicWriterKeepsOrder()
    {
        QTemporaryDir dir;
        const std::filesystem::path target = dir.filePath("ordine.bin").toStdString();
        QByteArray expected;
        AtomicFileWriter writer;
        QVERIFY(writer.Open(target));
        int piece = 0;
        // Sizes around 65536 mix small pieces with large ones, and each piece has its own letter,
        // so any reordering shows in the comparison.
        for (const int size : {10, 70000, 5, 65536, 65530, 6, 1, 1 << 20, 3, 65535, 2}) {
            const QByteArray bytes(size, static_cast<char>('a' + piece++ % 26));
            QVERIFY(writer.Write(B(bytes)));
            expected += bytes;
        }
        QVERIFY(writer.Commit());
        QVERIFY(ReadAll(QString::fromStdString(target.string())) == expected);
    }

    void sha256KnownValue()
    {
        // The digest of "abc" is compared with the widely published SHA-256 test value.
        auto digest = Sha256(AsBytes("abc"));
        QVERIFY(digest);
        QCOMPARE(QString::fromStdString(ToHex(digest.value())),
                 QStringLiteral("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    }

    void hashFileMatchesOpenssl()
    {
        // Larger than one read chunk, and not a multiple of it.
        QTemporaryDir dir;
        QByteArray data(2 * 1024 * 1024 + 12345, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
        const QString path = dir.filePath("big.bin");
        QVERIFY(WriteAll(path, data));

        HashFunction hash("SHA256");
        auto digest = hash.HashFile(path.toStdString());
        QVERIFY(digest);
        // -r prints the hex digest before the file name; left(64) keeps the hex, and toUpper
        // matches ToHex.
        const auto tool = RunTool("openssl", {"dgst", "-sha256", "-r", path});
        QCOMPARE(tool.exitCode, 0);
        QCOMPARE(QString::fromStdString(ToHex(digest.value())), QString::fromUtf8(tool.output.left(64)).toUpper());

        // The same object hashes again after Finish, piece by piece.
        QVERIFY(hash.Reset());
        QVERIFY(hash.Update(B(data.left(1000))));
        QVERIFY(hash.Update(B(data.mid(1000))));
        QCOMPARE(hash.Finish().value(), digest.value());
    }

    void hashFileMissing()
    {
        auto digest = Sha256File("/nonexistent/file.bin");
        QVERIFY(!digest);
        // A missing file is reported as ErrorCode::Io.
        QCOMPARE(digest.error().code, ErrorCode::Io);
    }

    void aesKnownAnswer()
    {
        // NIST SP 800-38A, F.2.5 CBC-AES256 encryption, first block.
        SymmetricCrypto aes;
        QVERIFY(aes.SetKey(H("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4"),
                           H("000102030405060708090A0B0C0D0E0F")));
        auto cipher = aes.Encrypt(H("6BC1BEE22E409F96E93D7E117393172A"));
        QVERIFY(cipher);
        // The input is exactly one block, so padding adds a whole second block: 16 bytes in, 32
        // out.
        QCOMPARE(cipher->size(), std::size_t(32)); // one block of padding follows
        QCOMPARE(QString::fromStdString(ToHex({cipher->data(), 16})),
                 QStringLiteral("F58C4C04D6E5F1BA779EABFB5F7BFBD6"));
        auto plain = aes.Decrypt(cipher.value());
        QVERIFY(plain);
        QCOMPARE(plain.value(), H("6BC1BEE22E409F96E93D7E117393172A"));
    }

    void aesRejectsBadKeys()
    {
        SymmetricCrypto aes;
        // A 31-byte key and a 15-byte IV are refused, and encrypting before any key is set fails.
        QVERIFY(!aes.SetKey(Bytes(31, 1), Bytes(16, 0)));
        QVERIFY(!aes.SetKey(Bytes(32, 1), Bytes(15, 0)));
        QVERIFY(!aes.Encrypt(Bytes(3, 0))); // no key yet
    }

    void aesFileMatchesOpenssl_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one block") << 16;
        QTest::newRow("three chunks and a bit") << 3 * 1024 * 1024 + 5;
    }
    void aesFileMatchesOpenssl()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 31 + 7);
        const QString in = dir.filePath("in.bin");
        const QString out = dir.filePath("out.bin");
        QVERIFY(WriteAll(in, data));
        // EncryptFile writes these 16 zero bytes ahead of the file data, as the openssl input
        // below reproduces.
        const Bytes prefix(16, 0);

        const char* keyHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
        const char* ivHex = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
        SymmetricCrypto aes;
        QVERIFY(aes.SetKey(H(keyHex), H(ivHex)));
        QVERIFY(aes.EncryptFile(in.toStdString(), out.toStdString(), prefix));

        // openssl enc on the same plaintext (prefix then data) must give the same bytes.
        const QString plain = dir.filePath("plain.bin");
        QVERIFY(WriteAll(plain, QByteArray(16, '\0') + data));
        // openssl enc uses PKCS padding by default and writes the ciphertext to standard output.
        const auto tool = RunTool("openssl", {"enc", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", plain});
        QCOMPARE(tool.exitCode, 0);
        QCOMPARE(ReadAll(out), tool.output);

        const QString back = dir.filePath("back.bin");
        QVERIFY(aes.DecryptFile(out.toStdString(), back.toStdString()));
        // Decrypting gives back the prefix and the data together.
        QCOMPARE(ReadAll(back), QByteArray(16, '\0') + data);
        // in, out, plain and back are the only files.
        QCOMPARE(telvar::test::FolderEntries(dir.path()).size(), 4); // no temporary files left
    }

    void aesDecryptWithWrongKeyFails()
    {
        SymmetricCrypto aes;
        QVERIFY(aes.SetKey(Bytes(32, 1), Bytes(16, 2)));
        auto cipher = aes.Encrypt(AsBytes("riservato"));
        QVERIFY(cipher);
        SymmetricCrypto other;
        QVERIFY(other.SetKey(Bytes(32, 3), Bytes(16, 2)));
        // The other key must give a failure, not some decrypted bytes.
        QVERIFY(!other.Decrypt(cipher.value()));
    }

    void ecdsaForms_data()
    {
        QTest::addColumn<Bytes>("raw");
        QTest::addColumn<Bytes>("der");
        // Raw is r followed by s in equal halves: 0001 and 0002 become INTEGER 02 01 01 and 02 01
        // 02 inside SEQUENCE 30 06.
        QTest::newRow("small") << H("0001"
                                    "0002")
                               << H("3006020101020102");
        // A high bit gets a leading zero in DER; leading zeros of raw halves are dropped.
        QTest::newRow("high bit and zero") << H("8001"
                                                "0003")
                                           << H("300802030080010201"
                                                "03");
    }
    void ecdsaForms()
    {
        QFETCH(Bytes, raw);
        QFETCH(Bytes, der);
        auto toDer = EcdsaRawToDer(raw);
        QVERIFY(toDer);
        QCOMPARE(toDer.value(), der);
        // The half length tells the converter how far to pad each integer back to its raw size.
        auto toRaw = EcdsaDerToRaw(der, raw.size() / 2);
        QVERIFY(toRaw);
        QCOMPARE(toRaw.value(), raw);
        // A three-byte raw value cannot be split into equal halves, and raw bytes are not valid
        // DER.
        QVERIFY(!EcdsaRawToDer(Bytes{1, 2, 3}));
        QVERIFY(!EcdsaDerToRaw(raw, raw.size() / 2));
    }

    void digestInfoPrefix()
    {
        const Bytes info = Sha256DigestInfo(Bytes(32, 0xAB));
        // 19 bytes of DER DigestInfo header plus the 32-byte digest make 51.
        QCOMPARE(info.size(), std::size_t(51));
        QCOMPARE(QString::fromStdString(ToHex({info.data(), 19})),
                 QStringLiteral("3031300D060960864801650304020105000420"));
    }

    void qualifiedCertificateFacts()
    {
        const Certificate c = Describe("firma_qes.der");
        QCOMPARE(c.KeyUsage, int(KeyUsageNonRepudiation));
        QCOMPARE(c.KeyAlgorithm, std::string("RSA"));
        QCOMPARE(c.KeyBits, 2048);
        QVERIFY(c.Curve.empty());
        QCOMPARE(c.SerialNumber, H("1001"));
        QCOMPARE(c.SubjectRDN, std::string("/C=IT/S=ROSSI/G=MARIO/SN=TINIT-RSSMRA80A01H501U/2.5.4.46=#"
                                           "130B3230323431323334353637/CN=ROSSI MARIO"));
        QCOMPARE(c.IssuerRDN, std::string("/C=IT/O=Telvar Test/CN=Telvar Test Qualified CA"));
        QCOMPARE(c.Issuer, std::string("Telvar Test Qualified CA"));
        QCOMPARE(c.Subject, std::string("ROSSI MARIO"));
        QVERIFY(!c.CA);
        QVERIFY(!c.SelfSigned);
        QVERIFY(c.KeyValid);
        QCOMPARE(c.HashAlgorithm, std::string("SHA256"));
        // The signature algorithm belongs to the issuing CA, so it is ECDSA even though the
        // subject key is RSA.
        QCOMPARE(c.SigAlgorithm, std::string("ecdsa-with-SHA256"));
        QVERIFY(QString::fromStdString(c.PolicyIDs).contains("0.4.0.194112.1.2"));
        QCOMPARE(c.SubjectKeyID.size(), std::size_t(20));

        const auto fp =
            RunTool("openssl", {"x509", "-in", m_hsmDir + "/certs/firma_qes.pem", "-noout", "-fingerprint", "-sha256"});
        QCOMPARE(fp.exitCode, 0);
        // The openssl line reads "name=AA:BB:..."; the part after '=' is kept and the colons are
        // removed.
        QString expected = QString::fromUtf8(fp.output).trimmed().section('=', 1).remove(':');
        QCOMPARE(QString::fromStdString(c.Fingerprint), expected);
    }

    void validityLayout()
    {
        // Year, month, day, hour, minute and second are read at fixed positions by the device window.
        const Certificate c = Describe("firma_qes.der");
        // Matches "YYYY-MM-DD hh:mm:ss" with nothing before or after.
        static const QRegularExpression layout("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
        QVERIFY(layout.match(QString::fromStdString(c.ValidTo)).hasMatch());
        QVERIFY(layout.match(QString::fromStdString(c.ValidFrom)).hasMatch());

        const auto end = RunTool("openssl", {"x509", "-in", m_hsmDir + "/certs/firma_qes.pem", "-noout", "-enddate",
                                             "-dateopt", "iso_8601"});
        QCOMPARE(end.exitCode, 0);
        // "notAfter=2029-12-12 23:02:27Z"
        QCOMPARE(QString::fromStdString(c.ValidTo), QString::fromUtf8(end.output).trimmed().section('=', 1).chopped(1));
    }

    void authenticationCertificateFacts()
    {
        const Certificate c = Describe("firma_aut.der");
        // The authentication certificate has digital signature as its only usage, with its own
        // serial.
        QCOMPARE(c.KeyUsage, int(KeyUsageDigitalSignature));
        QCOMPARE(c.SerialNumber, H("1002"));
    }

    void organisationCertificateFacts()
    {
        const Certificate c = Describe("firmaec_qes.der");
        QCOMPARE(c.KeyAlgorithm, std::string("EC"));
        QCOMPARE(c.Curve, std::string("P-256"));
        QCOMPARE(c.KeyBits, 256);
        const QString rdn = QString::fromStdString(c.SubjectRDN);
        // The organisation identifier as OID and UTF8String DER: 0C, length 0x11, the 17 characters.
        const QString orgId =
            "/2.5.4.97=#0C11" + QString::fromLatin1(QByteArray("VATIT-12345678901").toHex().toUpper());
        QVERIFY2(rdn.contains(orgId), qPrintable(rdn));
        // Non-ASCII characters appear as text in the RDN string, not as a hex dump.
        QVERIFY2(rdn.contains(QStringLiteral("/G=NICOLÒ/")), qPrintable(rdn));
        QVERIFY(rdn.contains("/T=Amministratore/"));
        QVERIFY(rdn.contains("/O=ACME S.p.A./OU=Ufficio Legale/"));
        QVERIFY(rdn.endsWith(QStringLiteral("/CN=NICOLÒ D'AMICO")));
    }

    void caCertificateFacts()
    {
        auto certs = ReadCertificates(B(ReadAll(m_hsmDir + "/ca.pem")));
        QVERIFY(certs);
        QCOMPARE(certs->size(), std::size_t(1));
        auto c = DescribeCertificate(certs->front());
        QVERIFY(c);
        // The CA file holds exactly one certificate; it is a CA, self-signed, and may only sign
        // certificates and CRLs.
        QVERIFY(c->CA);
        QVERIFY(c->SelfSigned);
        QCOMPARE(c->KeyUsage, int(KeyUsageKeyCertSign | KeyUsageCrlSign));
    }

    void readCertificatesForms()
    {
        const QByteArray two = ReadAll(m_hsmDir + "/certs/firma_qes.pem") + ReadAll(m_hsmDir + "/certs/firma_aut.pem");
        // Two PEM certificates placed one after the other are read as two DER certificates in file
        // order.
        auto pem = ReadCertificates(B(two));
        QVERIFY(pem);
        QCOMPARE(pem->size(), std::size_t(2));
        QCOMPARE(pem->at(1), B(ReadAll(m_hsmDir + "/certs/firma_aut.der")));
        // A bare DER file is accepted as well, giving one certificate.
        auto der = ReadCertificates(B(ReadAll(m_hsmDir + "/certs/firma_qes.der")));
        QVERIFY(der);
        QCOMPARE(der->size(), std::size_t(1));
        auto garbage = ReadCertificates(AsBytes("not a certificate"));
        QVERIFY(!garbage);
        // Text that is neither PEM nor DER is reported as InvalidInput.
        QCOMPARE(garbage.error().code, ErrorCode::InvalidInput);
    }
};

// Builds main() around a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestEngineCrypto)
#include "tst_engine_crypto.moc"
