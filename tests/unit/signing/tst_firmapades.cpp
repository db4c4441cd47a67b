/*
 * Tests PAdES signing, first through its pure helpers (page and coordinate placement, page-format
 * comparison, stamp height, the checks before signing, the messages) and then through whole
 * signings that are checked with pdfsig, qpdf, rendering and openssl. initTestCase must run first:
 * it copies the HSM tokens, builds an NSS database from their CA, logs in and opens the signature
 * device of the first signing certificate. The signing slots share that one device and the
 * temporary folder. cleanupTestCase releases the device before it closes the storage it came from.
 */
#include "HsmFixture.h"
#include "PdfTestSupport.h"
#include "QrDecode.h"
#include "foundation/DataFolder.h"
#include "signing/batch/uFirmaPAdES.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "signing/stamp/StampPlacement.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using telvar::test::DecodeQr;

using namespace telvar;
using namespace telvar::test;
namespace pdf = telvar::engine::pdf;

class TstFirmaPAdES : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void configuredPage_data();
    void configuredPage();
    void configuredCoordinate_data();
    void configuredCoordinate();
    void pageFormatComparison_data();
    void pageFormatComparison();
    void widgetPage_data();
    void widgetPage();
    void stampHeightFollowsThePicture();
    void checksBeforeSigning_data();
    void checksBeforeSigning();
    void messages();
    void telvarStampOnARotatedPage();
    void invisibleSignatureOnTheLastPage();
    void secondSignatureWithTheToken();

private:
    // Holds the HSM copy, the NSS database and every signed output, and lives for the whole run so
    // later slots can reuse what earlier ones wrote.
    QTemporaryDir m_dir;
    test::HsmTokens m_hsm;
    std::unique_ptr<engine::CertificateStorage> m_storage;
    // Made by m_storage in initTestCase and shared by every signing slot; it is reset before
    // m_storage is closed.
    std::unique_ptr<engine::SignatureDevice> m_device;
    QString m_nss;
};

void TstFirmaPAdES::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(EnsureDataFolder());
    m_hsm = test::CopyHsmTokens(m_dir.filePath("hsm"), "FIRMA");
    QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
    QString error;
    m_nss = CreateNssDatabase(m_dir.filePath("nss"), m_hsm.ca(), &error);
    QVERIFY2(!m_nss.isEmpty(), qPrintable(error));

    // The qualified certificate of the FIRMA token (the only token of the copy: its first slot).
    m_storage = std::make_unique<engine::CertificateStorage>();
    // The steps must follow this order: open the module, list its stores, choose the slot, then
    // log in, and only after that look for the signing certificate.
    QVERIFY(m_storage->Open("pkcs11:///" + m_hsm.module.toStdString() + "?slot=-1").ok());
    QVERIFY(m_storage->ListStores().ok());
    QVERIFY(m_storage->Config("PKCS11Slot=0").ok());
    QVERIFY(m_storage->Login(1, m_hsm.pin.toStdString(), true).ok());
    const std::optional<std::size_t> qualified = m_storage->FirstSigningCertificate();
    QVERIFY(qualified.has_value());
    auto device = m_storage->CreateSignatureDevice(*qualified);
    // error() is read only in the failing branch of the ternary; on success the message is an
    // empty string.
    QVERIFY2(device.ok(), device.ok() ? "" : device.error().message.c_str());
    m_device = std::move(device.value());
}

void TstFirmaPAdES::cleanupTestCase()
{
    // Releases the device first, because it was created by the storage that is closed next.
    m_device.reset();
    if (m_storage)
        m_storage->Close();
}

// Zero and positive positions count from the first page and wrap by the page count, so with 5
// pages 7 gives 7 mod 5 = 2, i.e. page 3. Negative positions count back from the last page: -1
// gives 5, and -6 wraps to 5 again. With a single page every position gives 1.
void TstFirmaPAdES::configuredPage_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("page");
    QTest::newRow("0 is the first") << 0 << 5 << 1;
    QTest::newRow("-1 is the last") << -1 << 5 << 5;
    QTest::newRow("-2 the one before") << -2 << 5 << 4;
    QTest::newRow("7 wraps to 3") << 7 << 5 << 3;
    QTest::newRow("5 wraps to 1") << 5 << 5 << 1;
    QTest::newRow("-6 wraps to the last") << -6 << 5 << 5;
    QTest::newRow("-7 wraps to 4") << -7 << 5 << 4;
    QTest::newRow("one page") << -3 << 1 << 1;
}

void TstFirmaPAdES::configuredPage()
{
    QFETCH(int, pos);
    QFETCH(int, pages);
    QFETCH(int, page);
    QCOMPARE(PaginaConfigurata(pos, pages), page);
}

// A positive position is kept unless the stamp would pass the far edge, and then it becomes size -
// dim. A negative one is measured from the far edge and is clamped the same way: -100 gives 595 -
// 100 = 495, above 595 - 144 = 451, so it becomes 451, while -200 gives 395 unchanged. Zero
// behaves like the far edge.
void TstFirmaPAdES::configuredCoordinate_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("dim");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::newRow("-100 from the right, narrower than the stamp") << -100 << 144 << 595 << 451;
    QTest::newRow("-200 from the right") << -200 << 144 << 595 << 395;
    QTest::newRow("from the left") << 100 << 144 << 595 << 100;
    QTest::newRow("from the left, past the edge") << 500 << 144 << 595 << 451;
    QTest::newRow("exactly at the edge") << 451 << 144 << 595 << 451;
    QTest::newRow("zero counts from the far edge") << 0 << 144 << 595 << 451;
    QTest::newRow("-595 reaches the near edge") << -595 << 144 << 595 << 0;
    QTest::newRow("-144 is exactly the stamp") << -144 << 144 << 842 << 698;
}

void TstFirmaPAdES::configuredCoordinate()
{
    QFETCH(int, pos);
    QFETCH(int, dim);
    QFETCH(int, size);
    QFETCH(int, result);
    QCOMPARE(CoordinataConfigurata(pos, dim, size), result);
}

// Height and width may each differ by up to 20 points and the format still counts as the same; 21
// points makes it different. Any change of rotation makes it different, whatever the sizes.
void TstFirmaPAdES::pageFormatComparison_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("different");
    // Remembered: A4 portrait, not rotated.
    QTest::newRow("same") << 0 << 842 << 595 << false;
    QTest::newRow("20 points taller") << 0 << 862 << 595 << false;
    QTest::newRow("21 points taller") << 0 << 863 << 595 << true;
    QTest::newRow("21 points narrower") << 0 << 842 << 574 << true;
    QTest::newRow("A4 landscape") << 0 << 595 << 842 << true;
    QTest::newRow("rotated") << 1 << 842 << 595 << true;
}

void TstFirmaPAdES::pageFormatComparison()
{
    QFETCH(int, rotation);
    QFETCH(int, height);
    QFETCH(int, width);
    QFETCH(bool, different);
    TStatoPosizionamento remembered;
    remembered.RotazionePagina = 0;
    remembered.AltezzaPagina = 842;
    remembered.LarghezzaPagina = 595;
    QCOMPARE(FormatoPaginaDiverso(remembered, rotation, height, width), different);
}

// Turns a 1-based page into a 0-based index for 3 pages. Page 0, or a page past the count, gives
// the index of the last page.
void TstFirmaPAdES::widgetPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("index");
    QTest::newRow("first") << 1 << 0;
    QTest::newRow("last") << 3 << 2;
    QTest::newRow("0 gives the last") << 0 << 2;
    QTest::newRow("beyond gives the last") << 4 << 2;
}

void TstFirmaPAdES::widgetPage()
{
    QFETCH(int, page);
    QFETCH(int, index);
    QCOMPARE(IndicePaginaWidget(page, 3), index);
}

void TstFirmaPAdES::stampHeightFollowsThePicture()
{
    QCOMPARE(AltezzaTimbro(144, 600, 274), 65); // 144 / (600 / 274) = 65.76
    // The height is width · picture height / picture width with the fraction dropped rather than
    // rounded: 200·274/874 = 62.70 gives 62, and 100·689/600 = 114.83 gives 114.
    QCOMPARE(AltezzaTimbro(200, 874, 274), 62);
    QCOMPARE(AltezzaTimbro(100, 600, 689), 114);
}

// A protected file is refused even when it is already signed and multi-signing is on. A signed
// file with multi-signing off gets its own refusal. With multi-signing on, the alert flag decides
// between asking for confirmation and going ahead. A permission value of -1 stands for an
// unencrypted file.
void TstFirmaPAdES::checksBeforeSigning_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<int>("signatures");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<bool>("alert");
    QTest::addColumn<int>("outcome");
    const int ok = int(EsitoControlliPdf::Firmabile);
    const int prot = int(EsitoControlliPdf::Protetto);
    const int signedNoMulti = int(EsitoControlliPdf::GiaFirmatoSenzaMultifirma);
    const int ask = int(EsitoControlliPdf::ChiediConferma);
    QTest::newRow("plain") << -1 << 0 << false << false << ok;
    QTest::newRow("restricted") << -4 << 0 << true << true << prot;
    QTest::newRow("restricted and signed, multi on") << -4 << 1 << true << false << prot;
    QTest::newRow("signed, multi off") << -1 << 1 << false << true << signedNoMulti;
    QTest::newRow("signed, multi on, alert") << -1 << 2 << true << true << ask;
    QTest::newRow("signed, multi on, no alert") << -1 << 1 << true << false << ok;
}

void TstFirmaPAdES::checksBeforeSigning()
{
    QFETCH(int, permissions);
    QFETCH(int, signatures);
    QFETCH(bool, multi);
    QFETCH(bool, alert);
    QFETCH(int, outcome);
    pdf::PdfFacts facts;
    facts.encrypted = permissions != -1;
    facts.permissions = permissions;
    facts.signatureCount = signatures;
    QCOMPARE(int(ControllaPdf(facts, multi, alert)), outcome);
}

// Only the file name appears in the messages, without its folders. The second message breaks its
// line with CRLF.
void TstFirmaPAdES::messages()
{
    QCOMPARE(MessaggioFileProtetto("/a/b/Contratto.pdf"),
             QString::fromUtf8("Il file \"Contratto.pdf\" è protetto. Non è possibile firmarlo."));
    QCOMPARE(
        MessaggioGiaFirmato("/a/b/Contratto.pdf"),
        QString::fromUtf8("Il documento \"Contratto.pdf\" è gia firmato e l'opzione di multi firma è disattiva.\r\n"
                          "Non posso firmarlo nuovamente."));
}

void TstFirmaPAdES::telvarStampOnARotatedPage()
{
    // The real seal of the program, a Telvar stamp with its QR code, placed on a page shown turned
    // a quarter clockwise (inherited /Rotate 90).
    QFile::remove(DataFilePath("TelvarSeal.png"));
    // Any earlier copy is removed first because QFile::copy does not overwrite an existing target.
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/TelvarSeal.png",
                        DataFilePath("TelvarSeal.png")));
    const QString input = FixturePdf("rotated.pdf");
    auto qr = CostrisciDatiPerQR_Code(input);
    QVERIFY(qr.has_value());
    const QString stampFile = m_dir.filePath("PAdESEvidence.jpg");
    TContestoTimbro context;
    context.certificato.Subject = "ROSSI MARIO";
    TStampComposer().CostruisciEvidenzaGrafica(false, 1, qr->testoQR, DatiDaCertificato, 0, 0, stampFile, context);

    TStatoPosizionamento placement;
    placement.Pagina = 1;
    placement.Larghezza = 360;
    // On the turned page, seen as 842 wide, -40 gives 802, past 842 - 360 = 482, so X becomes 482.
    // For Y, 164 is the stamp height AltezzaTimbro(360, 600, 274) = 164.4 with the fraction
    // dropped, and 60 fits within 595 - 164, so Y stays 60.
    placement.X = CoordinataConfigurata(-40, placement.Larghezza, 842); // shown width of the turned page
    placement.Y = CoordinataConfigurata(60, 164, 595);
    const QString output = m_dir.filePath("rotated_Signed.pdf");
    // The third argument is true here, with a stamp file, and false in the invisible signing
    // below, which passes no stamp file.
    auto done = FirmaPdf(input, output, true, placement, stampFile, QDateTime::currentDateTime(), *m_device);
    QVERIFY2(done.ok(), done.ok() ? "" : done.error().message.c_str());

    const PdfsigReport report = RunPdfsig(m_nss, output);
    // Exactly one signature must be valid and trusted, and it must cover the whole document.
    QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));
    QString check;
    QVERIFY2(QpdfCheckClean(output, &check), qPrintable(check));

    // The stamp stands upright at its place on the shown page, and its QR code reads back.
    const QImage shown = RenderPage(output, 1, m_dir.path());
    // The rendered page is landscape, 842 by 595, which confirms that the rotation was applied.
    QCOMPARE(shown.size(), QSize(842, 595));
    const int height = AltezzaTimbro(360, 600, 274);
    // PDF Y counts up from the bottom while image rows count down from the top, so the top of the
    // area is 595 - 60 - 164 = 371. The area read back is 482,371 with size 360×164, widened by 4
    // pixels on each side.
    const QRect area(placement.X, shown.height() - placement.Y - height, placement.Larghezza, height);
    QCOMPARE(DecodeQr(shown.copy(area.adjusted(-4, -4, 4, 4))), qr->testoQR);
    // A strip left of the stamp must decode no QR code, so the code is drawn only at the placed
    // spot on that side of the page.
    QVERIFY(DecodeQr(shown.copy(QRect(0, 0, placement.X - 2, shown.height()))).isEmpty());
}

void TstFirmaPAdES::invisibleSignatureOnTheLastPage()
{
    TStatoPosizionamento placement;
    placement.Pagina = 0; // gives the last page
    const QString output = m_dir.filePath("invisible_Signed.pdf");
    const QDateTime when = QDateTime::currentDateTime();
    // An empty stamp path with false gives a signature that has no visible stamp.
    auto done = FirmaPdf(FixturePdf("xrefstream.pdf"), output, false, placement, QString(), when, *m_device);
    QVERIFY2(done.ok(), done.ok() ? "" : done.error().message.c_str());
    const PdfsigReport report = RunPdfsig(m_nss, output);
    QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));
    // The signing time is the one handed over, as pdfsig shows it (local time, to the second).
    QVERIFY2(report.text.contains("Signing Time: " + QLocale::c().toString(when, "MMM dd yyyy hh:mm:ss")),
             qPrintable(report.text));
}

void TstFirmaPAdES::secondSignatureWithTheToken()
{
    const QString stampFile = m_dir.filePath("plain.jpg");
    // The pixels of this image are never set and do not matter; the test only needs a stamp
    // picture 300 by 120.
    QVERIFY(QImage(QSize(300, 120), QImage::Format_RGB32).save(stampFile));
    TStatoPosizionamento placement;
    placement.Pagina = 1;
    placement.X = 50;
    placement.Y = 50;
    placement.Larghezza = 150;
    const QString once = m_dir.filePath("once.pdf");
    const QString twice = m_dir.filePath("twice.pdf");
    QVERIFY(
        FirmaPdf(FixturePdf("classic.pdf"), once, true, placement, stampFile, QDateTime::currentDateTime(), *m_device)
            .ok());
    auto facts = pdf::ReadPdfFacts(once.toStdString());
    // After one signing, with multi-signing and the alert both on, the checks ask for
    // confirmation, as in the checksBeforeSigning table.
    QCOMPARE(int(ControllaPdf(*facts, true, true)), int(EsitoControlliPdf::ChiediConferma));
    // The second signature goes on page 2 of the once-signed file, so both stamps stay in the
    // output.
    placement.Pagina = 2;
    QVERIFY(FirmaPdf(once, twice, true, placement, stampFile, QDateTime::currentDateTime(), *m_device).ok());
    // pdfsig 22.12 checks the same certificate's trust only once per run ("Unknown issue with
    // Certificate" for the second), so the chain of each signature is checked with openssl as well.
    const PdfsigReport report = RunPdfsig(m_nss, twice);
    QVERIFY2(report.signatures == 2 && report.valid == 2 && report.trusted >= 1 && report.totalDocument == 1,
             qPrintable(report.text));
    // openssl verifies each CMS signature against the token CA, which covers the trust check that
    // pdfsig skips for the second signature.
    const CadesCheck cades = VerifySignaturesWithOpenssl(twice, m_hsm.ca(), m_dir.filePath("cades"));
    QCOMPARE(cades.signatures, 2);
    QVERIFY2(cades.verified == 2, qPrintable(cades.log));
}

QTEST_MAIN(TstFirmaPAdES)
#include "tst_firmapades.moc"
