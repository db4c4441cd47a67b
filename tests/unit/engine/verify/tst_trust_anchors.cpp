/*
 * Tests TrustAnchors in two ways: building a leaf's chain through an intermediate passed as an
 * untrusted certificate, and refusing anchor files it cannot use. initTestCase builds a small PKI
 * once in a temporary folder: a root, an intermediate issued by the root, a leaf issued by the
 * intermediate, and an unrelated second root. Each slot reads those PEM files back, fills a fresh
 * TrustAnchors and calls Check at a chosen time. The loaded certificates are owned by X509Ptr
 * values, while the untrusted list only borrows them, so they must stay alive until Check returns.
 */
#include "TestTools.h"
#include "VerifyTestPki.h"
#include "signing/engine/crypto/X509Certificate.h"
#include "signing/engine/verify/TrustAnchors.h"

#include <QTemporaryDir>
#include <QTest>

#include <openssl/pem.h>

using namespace telvar::engine;
using namespace telvar::engine::verify;
using namespace telvar::test;

namespace {

// Returns the first certificate in the PEM file at `path`. A missing or unreadable file gives an
// empty buffer and so a null pointer rather than an error, which the tests catch with QVERIFY(leaf
// && intermediate).
X509Ptr LoadPem(const QString& path)
{
    const QByteArray pem = ReadAll(path);
    // The memory BIO reads `pem` in place, so `pem` must outlive `bio`; it does, since both are
    // locals of this call.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// A stack that does not own its certificates.
struct StackFree {
    // sk_X509_free releases only the stack and not the certificates pushed onto it. The X509Ptr
    // holders stay their owners, so pushing intermediate.get() causes no double free.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using CertificateList = std::unique_ptr<STACK_OF(X509), StackFree>;

} // namespace

class TestTrustAnchors : public QObject {
    Q_OBJECT
private:
    // One folder for the whole run: initTestCase writes the PKI here, and
    // bundleWithSeveralCertificates adds bundle.pem beside it.
    QTemporaryDir m_dir;
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.path();
        // Every helper returns an empty string on success, so comparing with QString() shows the
        // helper's error text when it fails.
        QCOMPARE(MakeRootCa(dir, "root", "/C=IT/O=Radice/CN=Root CA"), QString());
        QCOMPARE(IssueCertificate(dir, "intermediate", "/C=IT/O=Radice/CN=Issuing CA", Path("root.pem"),
                                  Path("root.key"), "ca", 3000, "ec"),
                 QString());
        QCOMPARE(IssueCertificate(dir, "leaf", "/C=IT/CN=ROSSI MARIO", Path("intermediate.pem"),
                                  Path("intermediate.key"), "leaf", 30, "ec"),
                 QString());
        // An unrelated root with no link to the leaf, used as the wrong anchor in the "unknown CA"
        // row.
        QCOMPARE(MakeRootCa(dir, "stranger", "/C=IT/O=Altro/CN=Unknown CA"), QString());
    }

    // The chain of a leaf issued by an intermediate, the intermediate carried by the signature.
    void chainAtClaimedTime_data()
    {
        QTest::addColumn<QString>("anchor"); // "" for an empty store
        QTest::addColumn<int>("daysFromNow");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("chainLength");
        // Chain lengths count the leaf. With the root as anchor the chain is leaf, intermediate,
        // root (3); with the intermediate as anchor it stops at the intermediate (2).
        QTest::newRow("anchor is the root") << "root.pem" << 0 << Verdict::Valid << Reason::None << 3;
        QTest::newRow("anchor is the intermediate") << "intermediate.pem" << 0 << Verdict::Valid << Reason::None << 2;
        // With no usable anchor the chain holds only the leaf and the intermediate taken from the
        // untrusted list, hence 2.
        QTest::newRow("unknown CA") << "stranger.pem" << 0 << Verdict::Indeterminate << Reason::NoTrustAnchor << 2;
        QTest::newRow("empty store") << "" << 0 << Verdict::Indeterminate << Reason::NoTrustAnchor << 2;
        // The chain still reaches the root (3), but 60 days ahead lies outside the leaf's
        // validity.
        QTest::newRow("expired at the claimed time")
            << "root.pem" << 60 << Verdict::Indeterminate << Reason::CertificateExpired << 3;
        // Two days back is also outside the validity window, and it is reported with the same
        // CertificateExpired reason as the future case.
        QTest::newRow("not yet valid at the claimed time")
            << "root.pem" << -2 << Verdict::Indeterminate << Reason::CertificateExpired << 3;
    }
    void chainAtClaimedTime()
    {
        QFETCH(QString, anchor);
        QFETCH(int, daysFromNow);
        QFETCH(Verdict, verdict);
        QFETCH(Reason, reason);
        QFETCH(int, chainLength);

        TrustAnchors anchors;
        if (!anchor.isEmpty()) {
            const Status added = anchors.AddFile(Path(anchor).toStdString());
            QVERIFY2(added, added ? "" : added.error().message.c_str());
        }
        // Empty() must follow exactly whether a file was added, so the "empty store" row really
        // checks against no anchors at all.
        QCOMPARE(anchors.Empty(), anchor.isEmpty());
        X509Ptr leaf = LoadPem(Path("leaf.pem"));
        X509Ptr intermediate = LoadPem(Path("intermediate.pem"));
        QVERIFY(leaf && intermediate);
        CertificateList untrusted(sk_X509_new_null());
        // The stack only borrows the intermediate, which `intermediate` keeps alive for the Check
        // call below.
        sk_X509_push(untrusted.get(), intermediate.get());

        // The time of the check is now plus the row's days in seconds. For example, 60 gives 60 ×
        // 86400 = 5,184,000 seconds ahead, and -2 gives 172,800 seconds back.
        const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(daysFromNow) * 86400;
        const TrustAnchors::ChainCheck check = anchors.Check(leaf.get(), untrusted.get(), at);
        QCOMPARE(check.verdict, verdict);
        QCOMPARE(check.reason, reason);
        // Even a failed check must return a partial chain whose first element is the leaf.
        QVERIFY(!check.chain.empty());
        QCOMPARE(QString::fromStdString(check.chain.front().Subject), QString("ROSSI MARIO"));
        // Without an anchor the chain is only what could be built from the signature's certificates.
        if (verdict == Verdict::Valid || reason == Reason::CertificateExpired)
            QCOMPARE(int(check.chain.size()), chainLength);
        // Every verdict other than Valid has to carry a text saying why.
        if (verdict != Verdict::Valid)
            QVERIFY(!check.detail.empty());
    }

    void unusableBundleIsRefused_data()
    {
        // Each row names a file in m_dir and the bytes to put there before AddFile reads it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: the file does not exist
        QTest::newRow("missing") << "missing.pem" << QByteArray();
        QTest::newRow("no certificate") << "text.pem" << QByteArray("nessun certificato qui\n");
        // The PEM markers are present, but the body between them is not a certificate.
        QTest::newRow("damaged PEM") << "broken.pem"
                                     << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    }
    void unusableBundleIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        // isNull rather than isEmpty, so only the "missing" row skips writing; both other rows
        // create their file.
        if (!content.isNull())
            QVERIFY(WriteAll(Path(name), content));
        TrustAnchors anchors;
        // A refused file must not leave a partly loaded store behind, which Empty() confirms.
        QVERIFY(!anchors.AddFile(Path(name).toStdString()));
        QVERIFY(anchors.Empty());
    }

    void bundleWithSeveralCertificates()
    {
        // The stranger root comes first in the bundle, so a Valid result shows that certificates
        // after the first one are loaded too.
        QVERIFY(WriteAll(Path("bundle.pem"), ReadAll(Path("stranger.pem")) + ReadAll(Path("root.pem"))));
        TrustAnchors anchors;
        QVERIFY(anchors.AddFile(Path("bundle.pem").toStdString()));
        X509Ptr leaf = LoadPem(Path("leaf.pem"));
        X509Ptr intermediate = LoadPem(Path("intermediate.pem"));
        CertificateList untrusted(sk_X509_new_null());
        sk_X509_push(untrusted.get(), intermediate.get());
        QCOMPARE(anchors.Check(leaf.get(), untrusted.get(), std::time(nullptr)).verdict, Verdict::Valid);
        // Without the intermediate the chain cannot reach the root.
        QCOMPARE(anchors.Check(leaf.get(), nullptr, std::time(nullptr)).reason, Reason::NoTrustAnchor);
    }
};

// QTEST_GUILESS_MAIN runs the slots without creating a GUI application object.
QTEST_GUILESS_MAIN(TestTrustAnchors)
#include "tst_trust_anchors.moc"
