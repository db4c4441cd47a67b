/*
 * Qt tests for CertificateStorage, run against SoftHSM tokens that CopyHsmTokens copies into a
 * fresh temporary directory for each test. Most tests follow the storage's call order: Open with a
 * pkcs11 URI, select a slot through Config("PKCS11Slot=n") or the OpenTokenByLabel helper, Login,
 * then read Certificates and ask CreateSignatureDevice for a device that signs digests. Devices
 * made from a session stop working after Logout or Close. ErrorLog records the device codes the
 * storage reports through its error callback. Signatures are checked independently with the
 * openssl command-line tool, and the last test checks how Pkcs11Error maps return values to
 * ErrorCode and message text.
 */
#include "EngineTestSupport.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/SignatureValue.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace telvar::engine;
using namespace telvar::test;

// Declaring these enums as metatypes lets them serve as QTest columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(telvar::engine::SignatureEncoding)
Q_DECLARE_METATYPE(telvar::engine::ErrorCode)

namespace {

// Copies the bytes of a QByteArray into the engine's Bytes type.
Bytes B(const QByteArray& data)
{
    return Bytes(data.begin(), data.end());
}

// Wraps Bytes as a QByteArray; the size is cast because QByteArray counts in qsizetype.
QByteArray Q(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The callback captures `this`, so the log must stay alive while the storage can report errors;
// message texts are dropped and only codes are kept.
struct ErrorLog {
    QList<unsigned long> codes;
    void attach(CertificateStorage& storage)
    {
        storage.SetOnError([this](unsigned long code, const std::string&) { codes << code; });
    }
};

} // namespace

class TestEnginePkcs11 : public QObject {
    Q_OBJECT
private:
    // Verifies with the openssl tool that `signature` (as the device returned it) signs `digest`.
    static void VerifyWithOpenssl(const QString& dir, const Bytes& certDer, SignatureEncoding encoding,
                                  const Bytes& digest, const Bytes& signature)
    {
        // Raw ECDSA output is r and s side by side, while openssl expects DER, so the value is
        // converted first.
        Bytes value = signature;
        if (encoding == SignatureEncoding::EcdsaRaw)
            value = EcdsaRawToDer(signature).value();
        QVERIFY(WriteAll(dir + "/cert.der", Q(certDer)));
        QVERIFY(WriteAll(dir + "/digest.bin", Q(digest)));
        QVERIFY(WriteAll(dir + "/sig.bin", Q(value)));
        // The certificate's public key is extracted as PEM so pkeyutl can use it as the
        // verification key.
        const auto pub = RunTool("openssl", {"x509", "-inform", "DER", "-in", dir + "/cert.der", "-pubkey", "-noout"});
        QCOMPARE(pub.exitCode, 0);
        QVERIFY(WriteAll(dir + "/pub.pem", pub.output));
        // The input file holds the digest itself, and the digest option tells pkeyutl which hash
        // produced it, so nothing is hashed again.
        const auto verify =
            RunTool("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", dir + "/pub.pem", "-in", dir + "/digest.bin",
                                "-sigfile", dir + "/sig.bin", "-pkeyopt", "digest:sha256"});
        // On failure the tool's output becomes the test message.
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
    }

private slots:
    void slotsAndPresence()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path());
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        CertificateStorage storage;
        QVERIFY(storage.Open(StorageUri(hsm)));
        QVERIFY(storage.Opened());
        auto stores = storage.ListStores();
        QVERIFY(stores);
        const QStringList lines = QString::fromStdString(stores.value()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4); // three tokens and SoftHSM's blank slot, which is last

        QSet<QString> labels;
        // Slots 0 to 2 hold the three tokens; Config answers indexed keys with TRUE or FALSE text,
        // and each of these slots must also have a description.
        for (int n = 0; n < 3; ++n) {
            QCOMPARE(storage.Config("PKCS11SlotTokenPresent[" + std::to_string(n) + "]").value(), std::string("TRUE"));
            labels << QString::fromStdString(storage.Config("PKCS11SlotTokenLabel[" + std::to_string(n) + "]").value());
            QVERIFY(!storage.Config("PKCS11SlotDescription[" + std::to_string(n) + "]")->empty());
        }
        QCOMPARE(labels, QSet<QString>({"FIRMA", "FIRMAEC", "FIRMAPPS"}));
        // A blank token is not a token for signing; a slot that does not exist has none.
        QCOMPARE(storage.Config("PKCS11SlotTokenPresent[3]").value(), std::string("FALSE"));
        // A slot index past the end answers FALSE instead of failing, unlike an out-of-range
        // description query, which the settings test expects to fail.
        QCOMPARE(storage.Config("PKCS11SlotTokenPresent[42]").value(), std::string("FALSE"));
        storage.Close();
        QVERIFY(!storage.Opened());
    }

    void emptyFirstSlot()
    {
        // A reader without a card before the one holding the token: slot 1 has the token.
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        // The variable is set before Open and removed when the scope ends, including when a failed
        // check returns early from the test.
        struct EmptySlotSwitch {
            EmptySlotSwitch() { qputenv("TELVAR_P11ORDER_EMPTY_FIRST_SLOT", "1"); }
            ~EmptySlotSwitch() { qunsetenv("TELVAR_P11ORDER_EMPTY_FIRST_SLOT"); }
        } emptySlot;
        CertificateStorage storage;
        QVERIFY(storage.Open(OrderedStorageUri(hsm)));
        auto stores = storage.ListStores();
        QVERIFY(stores);
        QVERIFY(QString::fromStdString(stores.value()).startsWith("Empty test reader\n"));
        QCOMPARE(storage.Config("PKCS11SlotTokenPresent[0]").value(), std::string("FALSE"));
        QCOMPARE(storage.Config("PKCS11SlotTokenPresent[1]").value(), std::string("TRUE"));
        // Selecting a slot that has no token fails with TokenNotPresent, while the next slot is
        // accepted.
        const auto selectEmpty = storage.Config("PKCS11Slot=0");
        QVERIFY(!selectEmpty);
        QCOMPARE(selectEmpty.error().code, ErrorCode::TokenNotPresent);
        QVERIFY(storage.Config("PKCS11Slot=1"));
        QVERIFY(storage.Login(1, hsm.pin.toStdString(), true));
        // After login the qualified certificate is found at index 1 of this token.
        QCOMPARE(QualifiedIndex(storage), 1);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("uri");
        // Each row is a URI that must fail to open: a missing driver file, a library without
        // PKCS#11 support, another scheme and a slot that is not a number.
        QTest::newRow("missing driver") << "pkcs11:////nonexistent/libdriver.so?slot=-1";
        QTest::newRow("not a PKCS#11 library") << "pkcs11:///libz.so.1?slot=-1";
        QTest::newRow("other scheme") << "file:///usr/lib/softhsm/libsofthsm2.so";
        QTest::newRow("bad slot") << "pkcs11:////usr/lib/softhsm/libsofthsm2.so?slot=x";
    }
    void openFailures()
    {
        QFETCH(QString, uri);
        CertificateStorage storage;
        ErrorLog log;
        log.attach(storage);
        QVERIFY(!storage.Open(uri.toStdString()));
        QVERIFY(!storage.Opened());
        // Each failed Open reports exactly one error through the callback, and a storage that did
        // not open cannot list its stores.
        QCOMPARE(log.codes.size(), 1);
        QVERIFY(!storage.ListStores());
    }

    void firstCertificateIsAuthentication()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        CertificateStorage storage;
        QVERIFY(storage.Open(OrderedStorageUri(hsm)));
        QCOMPARE(storage.Config("PKCS11SlotTokenPresent[0]").value(), std::string("TRUE"));
        QVERIFY(storage.Config("PKCS11Slot=0"));

        // Before login the certificates are readable, the private keys are not visible.
        QCOMPARE(storage.Certificates().size(), std::size_t(2));
        QVERIFY(!storage.Certificates()[0].PrivateKeyExists);
        // Without visible private keys no certificate qualifies, so QualifiedIndex answers -1.
        QCOMPARE(QualifiedIndex(storage), -1);

        // After login both certificates have private keys; the authentication one comes first, and
        // the non-repudiation one at index 1 is the qualified one.
        QVERIFY(storage.Login(1, hsm.pin.toStdString(), true));
        const auto& certs = storage.Certificates();
        QCOMPARE(certs.size(), std::size_t(2));
        QCOMPARE(certs[0].FriendlyName, std::string("Autenticazione"));
        QCOMPARE(certs[0].KeyUsage, int(KeyUsageDigitalSignature));
        QVERIFY(certs[0].PrivateKeyExists);
        QCOMPARE(certs[1].FriendlyName, std::string("Firma qualificata"));
        QCOMPARE(certs[1].KeyUsage, int(KeyUsageNonRepudiation));
        QVERIFY(certs[1].PrivateKeyExists);
        QVERIFY(!certs[1].PrivateKeyExtractable);
        QCOMPARE(certs[1].Origin, int(OriginToken));
        QCOMPARE(certs[1].Pkcs11Id, Bytes{0x01});
        // The stored DER must match the certificate file byte for byte.
        QCOMPARE(certs[1].Der, B(ReadAll(hsm.cert("firma_qes.der"))));
        QCOMPARE(QualifiedIndex(storage), 1);
    }

    void wrongPin()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        CertificateStorage storage;
        ErrorLog log;
        log.attach(storage);
        QVERIFY(storage.Open(StorageUri(hsm)));
        QVERIFY(storage.Config("PKCS11Slot=0"));
        // A wrong PIN maps to PinIncorrect, keeps the raw device code and reaches the callback
        // exactly once.
        const Status login = storage.Login(1, "00000000", true);
        QVERIFY(!login);
        QCOMPARE(login.error().code, ErrorCode::PinIncorrect);
        QCOMPARE(login.error().deviceCode, static_cast<unsigned long>(CKR_PIN_INCORRECT));
        QCOMPARE(log.codes, QList<unsigned long>{CKR_PIN_INCORRECT});
        QVERIFY(!storage.LoggedIn());
        // Without a login no signature device can be made.
        QVERIFY(!storage.CreateSignatureDevice(1));
        // The storage stays usable: the right PIN works afterwards.
        QVERIFY(storage.Login(1, hsm.pin.toStdString(), true));
        QVERIFY(storage.LoggedIn());
    }

    void loginNeedsSlot()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        CertificateStorage storage;
        // Login fails before Open; after Open it fails with TokenNotPresent because no slot was
        // selected with Config.
        QVERIFY(!storage.Login(1, "12345678", true)); // not open
        QVERIFY(storage.Open(StorageUri(hsm)));
        const Status login = storage.Login(1, hsm.pin.toStdString(), true);
        QVERIFY(!login);
        QCOMPARE(login.error().code, ErrorCode::TokenNotPresent);
    }

    void settings_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<ErrorCode>("code");
        // An unknown key is NotSupported, a slot index past the end is TokenNotPresent, and both a
        // non-numeric slot and an out-of-range description index are InvalidInput.
        QTest::newRow("unknown") << "PKCS11Whatever=1" << ErrorCode::NotSupported;
        QTest::newRow("slot out of range") << "PKCS11Slot=9" << ErrorCode::TokenNotPresent;
        QTest::newRow("slot not a number") << "PKCS11Slot=a" << ErrorCode::InvalidInput;
        QTest::newRow("description out of range") << "PKCS11SlotDescription[9]" << ErrorCode::InvalidInput;
    }
    void settings()
    {
        QFETCH(QString, setting);
        QFETCH(ErrorCode, code);
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        CertificateStorage storage;
        QVERIFY(storage.Open(StorageUri(hsm)));
        auto answer = storage.Config(setting.toStdString());
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, code);
    }

    void signWithTokenKey_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<SignatureEncoding>("encoding");
        QTest::addColumn<bool>("alwaysAuthenticate");
        // One row per token: an RSA key, an EC key whose signatures come back raw, and an RSA key
        // that needs the PIN for every signature.
        QTest::newRow("RSA") << "FIRMA" << SignatureEncoding::RsaPkcs1 << false;
        QTest::newRow("EC P-256") << "FIRMAEC" << SignatureEncoding::EcdsaRaw << false;
        QTest::newRow("PIN per signature") << "FIRMAPPS" << SignatureEncoding::RsaPkcs1 << true;
    }
    void signWithTokenKey()
    {
        QFETCH(QString, label);
        QFETCH(SignatureEncoding, encoding);
        QFETCH(bool, alwaysAuthenticate);
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), label);
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        CertificateStorage storage;
        // The helper returns an empty string on success and error text otherwise.
        QCOMPARE(OpenTokenByLabel(storage, hsm, label, hsm.pin), QString());
        const int index = QualifiedIndex(storage);
        QVERIFY(index >= 0);
        auto device = storage.CreateSignatureDevice(static_cast<std::size_t>(index));
        QVERIFY2(device, device ? "" : device.error().message.c_str());
        QCOMPARE((*device)->signatureEncoding(), encoding);
        // The cast relies on a device made from a token being a TokenSignatureDevice, so its
        // per-signature PIN flag can be read.
        QCOMPARE(static_cast<TokenSignatureDevice*>(device->get())->alwaysAuthenticate(), alwaysAuthenticate);
        QCOMPARE((*device)->certificate(), storage.Certificates()[static_cast<std::size_t>(index)].Der);

        // Two signatures in a row: a PIN-per-signature key needs the PIN again for the second.
        for (const char* text : {"primo documento", "secondo documento"}) {
            // Each text is hashed with SHA-256, and only the digest is given to the device.
            const Bytes digest = Sha256(AsBytes(text)).value();
            auto signature = (*device)->signDigest(DigestAlgorithm::Sha256, digest);
            QVERIFY2(signature, signature ? "" : signature.error().message.c_str());
            if (encoding == SignatureEncoding::EcdsaRaw)
                QCOMPARE(signature->size(), std::size_t(64));
            // A failed check inside the helper returns only from the helper, but it still marks
            // this test as failed.
            VerifyWithOpenssl(dir.path(), (*device)->certificate(), encoding, digest, signature.value());
        }
    }

    void deviceEndsWithTheSession()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        CertificateStorage storage;
        QCOMPARE(OpenTokenByLabel(storage, hsm, "FIRMA", hsm.pin), QString());
        auto device = storage.CreateSignatureDevice(1);
        QVERIFY(device);
        // Any 32 bytes will do, because that is the length of a SHA-256 digest.
        const Bytes digest(32, 0x5A);
        QVERIFY((*device)->signDigest(DigestAlgorithm::Sha256, digest));
        QVERIFY(storage.Logout());
        QVERIFY(!storage.LoggedIn());
        // The device made before Logout now refuses to sign, and the same holds for a new device
        // after Close, which also empties the certificate list.
        QVERIFY(!(*device)->signDigest(DigestAlgorithm::Sha256, digest));
        QVERIFY(storage.Login(1, hsm.pin.toStdString(), true));
        auto again = storage.CreateSignatureDevice(1);
        QVERIFY(again);
        storage.Close();
        QVERIFY(!(*again)->signDigest(DigestAlgorithm::Sha256, digest));
        QVERIFY(storage.Certificates().empty());
    }

    void authenticationKeyWithoutLoginHasNoDevice()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        CertificateStorage storage;
        QVERIFY(storage.Open(StorageUri(hsm)));
        QVERIFY(storage.Config("PKCS11Slot=0"));
        auto device = storage.CreateSignatureDevice(1);
        // Without login, index 1 gives no device, and neither does the out-of-range index 7.
        QVERIFY(!device);
        QVERIFY(!storage.CreateSignatureDevice(7));
    }

    void twoStoragesShareTheDriver_data()
    {
        // The link row opens the driver through a second path that resolves to the same file.
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("same path") << false;
        QTest::newRow("path through a link") << true;
    }
    void twoStoragesShareTheDriver()
    {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        QString secondModule = hsm.module;
        if (throughLink) {
            secondModule = dir.filePath("driver-link.so");
            QVERIFY(QFile::link(hsm.module, secondModule));
        }
        // The storage that loads the driver first is closed first, under the other one.
        CertificateStorage opener;
        // The slot is chosen in the URI, so certificates are listed without any Config call.
        QVERIFY(opener.Open("pkcs11:///" + secondModule.toStdString() + "?slot=0"));
        QCOMPARE(opener.Certificates().size(), std::size_t(2));
        CertificateStorage user;
        QCOMPARE(OpenTokenByLabel(user, hsm, "FIRMA", hsm.pin), QString());
        // Closing the first storage must leave the driver usable for the second one, which proves
        // it by signing afterwards.
        opener.Close();
        auto device = user.CreateSignatureDevice(1);
        QVERIFY(device);
        QVERIFY((*device)->signDigest(DigestAlgorithm::Sha256, Bytes(32, 1)));
    }

    void tokenRemoved()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        CertificateStorage storage;
        QCOMPARE(OpenTokenByLabel(storage, hsm, "FIRMA", hsm.pin), QString());
        auto device = storage.CreateSignatureDevice(1);
        QVERIFY(device);
        // SoftHSM notices a token whose folder vanished at the next operation.
        QVERIFY(QDir(dir.path() + "/tokens").removeRecursively());
        auto signature = (*device)->signDigest(DigestAlgorithm::Sha256, Bytes(32, 1));
        QVERIFY(!signature);
        // The failure on the vanished token is reported as TokenNotPresent.
        QCOMPARE(signature.error().code, ErrorCode::TokenNotPresent);
    }

    void importFromStream()
    {
        QTemporaryDir dir;
        const HsmTokens hsm = CopyHsmTokens(dir.path(), "FIRMA");
        CertificateStorage storage;
        ErrorLog log;
        log.attach(storage);
        // Two PEM certificates in one stream, with the qualified one first, so index 0 carries
        // non-repudiation usage.
        const QByteArray pem = ReadAll(hsm.cert("firma_qes.pem")) + ReadAll(hsm.cert("firma_aut.pem"));
        QVERIFY(storage.ImportFromStream(B(pem)));
        QVERIFY(storage.Opened());
        QCOMPARE(storage.Certificates().size(), std::size_t(2));
        QCOMPARE(storage.Certificates()[0].Origin, int(OriginStream));
        QVERIFY(!storage.Certificates()[0].PrivateKeyExists);
        QCOMPARE(storage.Certificates()[0].KeyUsage, int(KeyUsageNonRepudiation));
        // A certificate imported from a stream has no private key, so no device is made and one
        // error is logged.
        QVERIFY(!storage.CreateSignatureDevice(0));
        // A failed import leaves the two certificates already imported in place.
        QVERIFY(!storage.ImportFromStream(AsBytes("garbage")));
        QCOMPARE(storage.Certificates().size(), std::size_t(2));
        QCOMPARE(log.codes.size(), 2); // the device refusal and the garbage
        // Clear empties the certificate list and Close then marks the storage as not opened.
        storage.Clear();
        QVERIFY(storage.Certificates().empty());
        storage.Close();
        QVERIFY(!storage.Opened());
    }

    void errorCodes_data()
    {
        QTest::addColumn<qulonglong>("rv");
        QTest::addColumn<ErrorCode>("code");
        QTest::addColumn<QString>("name");
        // Each row maps one PKCS#11 return value to an ErrorCode and the name that appears in the
        // message.
        QTest::newRow("wrong PIN") << qulonglong(CKR_PIN_INCORRECT) << ErrorCode::PinIncorrect << "CKR_PIN_INCORRECT";
        QTest::newRow("PIN too short") << qulonglong(CKR_PIN_LEN_RANGE) << ErrorCode::PinIncorrect
                                       << "CKR_PIN_LEN_RANGE";
        QTest::newRow("locked") << qulonglong(CKR_PIN_LOCKED) << ErrorCode::PinLocked << "CKR_PIN_LOCKED";
        QTest::newRow("removed") << qulonglong(CKR_DEVICE_REMOVED) << ErrorCode::TokenNotPresent
                                 << "CKR_DEVICE_REMOVED";
        QTest::newRow("absent") << qulonglong(CKR_TOKEN_NOT_PRESENT) << ErrorCode::TokenNotPresent
                                << "CKR_TOKEN_NOT_PRESENT";
        QTest::newRow("session gone") << qulonglong(CKR_SESSION_HANDLE_INVALID) << ErrorCode::TokenNotPresent
                                      << "CKR_SESSION_HANDLE_INVALID";
        QTest::newRow("cancelled") << qulonglong(CKR_FUNCTION_CANCELED) << ErrorCode::Cancelled
                                   << "CKR_FUNCTION_CANCELED";
        QTest::newRow("other") << qulonglong(CKR_GENERAL_ERROR) << ErrorCode::Device << "CKR_GENERAL_ERROR";
        // A value in the vendor range has no name, so the message shows it in hex and the code
        // falls back to Device.
        QTest::newRow("vendor") << qulonglong(0x80000001UL) << ErrorCode::Device << "CKR 0x80000001";
    }
    void errorCodes()
    {
        QFETCH(qulonglong, rv);
        QFETCH(ErrorCode, code);
        QFETCH(QString, name);
        // The message has the form "<function> failed: <name>", and the raw value is kept in
        // deviceCode.
        const Error error = Pkcs11Error(static_cast<CK_RV>(rv), "C_Test");
        QCOMPARE(error.code, code);
        QCOMPARE(error.deviceCode, static_cast<unsigned long>(rv));
        QCOMPARE(QString::fromStdString(error.message), "C_Test failed: " + name);
    }
};

QTEST_GUILESS_MAIN(TestEnginePkcs11)
#include "tst_engine_pkcs11.moc"
