// From card to signature: a card in the only reader whose ATR the table maps to SoftHSM's module is
// detected at start-up, the process-wide record names that module, and a signature made through it
// verifies with openssl against the token's certificate.

#include "HsmFixture.h"
#include "PcscTestSupport.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <p11-kit/pkcs11.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

#include <memory>
#include <vector>

using namespace telvar;
using telvar::test::VirtualCard;

namespace {

// The test runs detection once against the process-wide Rec_SmartCard, loads the module whose path
// that record names through Module, signs with SignOnToken, and checks the signature with openssl
// outside the program. Module ties the library's lifetime to its PKCS#11 initialisation.
// ModuleCloser closes the handle only after the destructor has finalized, because members are
// destroyed after the destructor body runs. SignOnToken needs a ready Module, since otherwise
// operator-> returns a null function list.
struct ModuleCloser {
    void operator()(void* h) const
    {
        if (h)
            dlclose(h);
    }
};

// The PKCS#11 module named by the record, initialised for the life of the object.
class Module {
public:
    // RTLD_NOW resolves every symbol at load, so a module with unresolved symbols makes dlopen
    // fail here rather than on a later call.
    explicit Module(const QString& path) : m_lib(dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_lib)
            return;
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_lib.get(), "C_GetFunctionList"));
        // The module is ready only when the library loaded, the function list was obtained and
        // C_Initialize succeeded; otherwise the destructor skips C_Finalize.
        if (getList && getList(&m_f) == CKR_OK && m_f->C_Initialize(nullptr) == CKR_OK)
            m_ready = true;
    }
    ~Module()
    {
        if (m_ready)
            m_f->C_Finalize(nullptr);
    }
    // Copying is deleted so that each initialisation is matched by exactly one finalize.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool ready() const { return m_ready; }
    CK_FUNCTION_LIST* operator->() const { return m_f; }

private:
    std::unique_ptr<void, ModuleCloser> m_lib;
    CK_FUNCTION_LIST* m_f = nullptr;
    bool m_ready = false;
};

// Signs data with SHA256-RSA-PKCS on the token with that label, key id 01.
QByteArray SignOnToken(const Module& p11, const QByteArray& label, const QByteArray& pin, const QByteArray& data)
{
    CK_ULONG count = 0;
    // Two calls: the first, with a null buffer, only gets the count of slots that hold a token,
    // and the second fills slotIds.
    if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK)
        return {};
    std::vector<CK_SLOT_ID> slotIds(count);
    if (p11->C_GetSlotList(CK_TRUE, slotIds.data(), &count) != CKR_OK)
        return {};
    for (CK_SLOT_ID slot : slotIds) {
        CK_TOKEN_INFO info{};
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK)
            continue;
        // The label field is fixed-width and padded with spaces, so it is trimmed before
        // comparing. Only the first slot with that label is tried, and any failure after that
        // point returns an empty array.
        if (QByteArray(reinterpret_cast<const char*>(info.label), sizeof info.label).trimmed() != label)
            continue;
        CK_SESSION_HANDLE session = 0;
        if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return {};
        QByteArray signature;
        // C_Login takes a non-const pointer, so the PIN is copied first; message is copied for
        // C_Sign for the same reason.
        QByteArray pinCopy = pin;
        if (p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pinCopy.data()),
                         static_cast<CK_ULONG>(pinCopy.size())) == CKR_OK) {
            CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
            unsigned char id[] = {0x01};
            CK_ATTRIBUTE query[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id, sizeof id}};
            CK_OBJECT_HANDLE key = 0;
            CK_ULONG found = 0;
            if (p11->C_FindObjectsInit(session, query, 2) == CKR_OK) {
                // At most one key handle is asked for, and signing goes on only when exactly one
                // key matched.
                p11->C_FindObjects(session, &key, 1, &found);
                p11->C_FindObjectsFinal(session);
            }
            CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
            QByteArray message = data;
            if (found == 1 && p11->C_SignInit(session, &mechanism, key) == CKR_OK) {
                // 512 bytes is the buffer offered; C_Sign writes the real length back, which is
                // 256 for the token used below.
                CK_ULONG length = 512;
                signature.resize(static_cast<qsizetype>(length));
                if (p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(message.data()),
                                static_cast<CK_ULONG>(message.size()), reinterpret_cast<CK_BYTE_PTR>(signature.data()),
                                &length) == CKR_OK)
                    signature.resize(static_cast<qsizetype>(length));
                else
                    signature.clear();
            }
            // Logout and session close run whether or not signing worked.
            p11->C_Logout(session);
        }
        p11->C_CloseSession(session);
        return signature;
    }
    return {};
}

} // namespace

class TstSmartCardE2E : public QObject {
    Q_OBJECT

private slots:
    void cardToVerifiedSignature()
    {
        QTemporaryDir tmp;
        // FIRMA is the same label that SignOnToken searches for later.
        const telvar::test::HsmTokens hsm = telvar::test::CopyHsmTokens(tmp.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));

        // The table names the driver the way a Windows table would; the Linux folders resolve it.
        DeploymentSettings settings;
        // The first folder does not exist, so the table's softhsm2.dll is expected to resolve to
        // the module in the second folder, with the path cleaned as QDir::cleanPath does.
        settings.pkcs11DriverFolders = {tmp.filePath(QStringLiteral("no-drivers-here")),
                                        QFileInfo(hsm.module).absolutePath()};
        SetDeployment(settings);
        QVERIFY(EnsureDataFolder());
        // Of the two entries, only the second matches the ATR inserted below.
        QVERIFY(telvar::test::WriteAll(DataFilePath(QStringLiteral("ATR.txt")),
                                       "1.0.4\r\n3b7d96000080318065b0830201f383009000;personal.dll\r\n"
                                       "3B88800154454C564152303110;softhsm2.dll\r\n"));

        VirtualCard card;
        QVERIFY(card.Insert(0, QStringLiteral("3B 88 80 01 54 45 4C 56 41 52 30 31 10")));
        // Detection fills the process-wide Rec_SmartCard directly, and the module path is read
        // from it below.
        TSmartCardInterface sci(DataFolder(), Rec_SmartCard, telvar::test::PumpEvents);

        QVERIFY(Rec_SmartCard.SC_TrovatoLettore);
        QVERIFY(Rec_SmartCard.SC_TrovataSC);
        QCOMPARE(Rec_SmartCard.SC_ATR, QStringLiteral("3B88800154454C564152303110"));
        QCOMPARE(Rec_SmartCard.SC_DriverPKCS11, QDir::cleanPath(hsm.module));
        QVERIFY(Rec_SmartCard.SC_TrovatoDriver);
        QVERIFY(!Rec_SmartCard.SC_UnknowATR);
        // PC/SC is released before the module is loaded; signing never goes through the interface
        // again.
        sci.PCSCFree();

        const QByteArray document = "Contratto di prova firmato con la carta rilevata\n";
        Module p11(Rec_SmartCard.SC_DriverPKCS11);
        QVERIFY(p11.ready());
        const QByteArray signature = SignOnToken(p11, "FIRMA", hsm.pin.toUtf8(), document);
        // 256 bytes is one RSA block for a 2048-bit key.
        QCOMPARE(signature.size(), 256);

        const QString doc = tmp.filePath(QStringLiteral("doc.txt"));
        const QString sig = tmp.filePath(QStringLiteral("doc.sig"));
        const QString pub = tmp.filePath(QStringLiteral("pub.pem"));
        QVERIFY(telvar::test::WriteAll(doc, document));
        QVERIFY(telvar::test::WriteAll(sig, signature));
        using telvar::test::RunTool;
        // The public key is taken from the token's certificate, so the check ties the signature to
        // that certificate.
        QCOMPARE(RunTool(QStringLiteral("openssl"),
                         {QStringLiteral("x509"), QStringLiteral("-in"), hsm.cert(QStringLiteral("firma_qes.pem")),
                          QStringLiteral("-pubkey"), QStringLiteral("-noout"), QStringLiteral("-out"), pub})
                     .exitCode,
                 0);
        const QStringList verify = {QStringLiteral("dgst"),
                                    QStringLiteral("-sha256"),
                                    QStringLiteral("-verify"),
                                    pub,
                                    QStringLiteral("-signature"),
                                    sig,
                                    doc};
        const telvar::test::ToolResult verified = RunTool(QStringLiteral("openssl"), verify);
        QCOMPARE(verified.exitCode, 0);
        QVERIFY(verified.output.contains("Verified OK"));

        // A changed document does not verify: the check above is a real one.
        QVERIFY(telvar::test::WriteAll(doc, document + "x"));
        QVERIFY(RunTool(QStringLiteral("openssl"), verify).exitCode != 0);
    }
};

TELVAR_PCSC_TEST_MAIN(TstSmartCardE2E)
#include "tst_smartcard_e2e.moc"
