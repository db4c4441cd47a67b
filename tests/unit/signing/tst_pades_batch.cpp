// The PAdES batch routine through the driver's contract, on a copy of the SoftHSM FIRMA token,
// with the prompts answered from a script. Every signed PDF is checked with pdfsig and rendered.
#include "DataFolder.h"
#include "HsmFixture.h"
#include "PdfFacts.h"
#include "PdfTestSupport.h"
#include "SigningTestSupport.h"
#include "uFirmaPAdES.h"
#include "uFirmaPAdESBatch.h"
#include "uGlobalDefinitions.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;
using telvar::test::ListHost;
using telvar::test::ScriptedPrompts;
using telvar::testing::FixturePdf;
using telvar::testing::RunPdfsig;

namespace {

QString Marks(const ListHost& host)
{
    QString text;
    for (int i = 0; i < host.NumeroRighe(); ++i)
        text += host.marks.contains(i) ? (host.marks.value(i) ? QChar('S') : QChar('N')) : QChar('-');
    return text;
}

bool AnyDark(const QImage& img, const QRect& area)
{
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                return true;
    return false;
}

} // namespace

class TstPadesBatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signsEveryFileWithItsStamp();
    void refusedFilesKeepTheBatchGoing_data();
    void refusedFilesKeepTheBatchGoing();
    void alreadySignedAsksFirst_data();
    void alreadySignedAsksFirst();
    void invisibleSignature();
    void cancelledStampLinesSkipTheFile();

private:
    QStringList copies(const QStringList& fixtures);
    void run(ListHost& host) { DoFirmaPAdES(TipoFirmaCode::PAdES, TipoSSCDCode::SmartCard, host); }

    ScriptedPrompts m_prompts;
    std::unique_ptr<QTemporaryDir> m_dir;
    test::HsmTokens m_hsm;
    QString m_nss;
};

void TstPadesBatch::initTestCase()
{
    QVERIFY(EnsureDataFolder());
    SetPrompts(&m_prompts);
    RegisterPAdESSigner();
    QVERIFY(BatchFirma(TipoFirmaCode::PAdES));
    QFile::remove(DataFilePath("PAdESSeal.png"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/PAdESSeal.png",
                        DataFilePath("PAdESSeal.png")));
}

void TstPadesBatch::init()
{
    m_prompts = ScriptedPrompts();
    m_dir = std::make_unique<QTemporaryDir>();
    m_hsm = test::CopyHsmTokens(m_dir->path(), QStringLiteral("FIRMA"));
    QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
    QString error;
    m_nss = testing::CreateNssDatabase(m_dir->filePath("nss"), m_hsm.ca(), &error);
    QVERIFY2(!m_nss.isEmpty(), qPrintable(error));
    GV.SC_DriverPKCS11 = m_hsm.orderedModule;
    m_prompts.pins = {m_hsm.pin};

    GV.PadesVisibileSignature = 2; // visible, at the configured position
    GV.PadesPagePos = -1;          // last page
    GV.PadesPositionX = -100;      // from the right edge
    GV.PadesPositionY = 60;
    GV.PadesDimensionX = 200;
    GV.PadesDimensionY = 100;
    GV.PadesMultifirma = false;
    GV.PadesAllertMultifirma = false;
    GV.GetDataFromCert = true;
    GV.GetDataFromForm = false;
    GV.GetDataFromImmage = false;
    GV.Disclaimer = QStringLiteral("Copia conforme");
}

void TstPadesBatch::cleanup()
{
    m_dir.reset();
}

QStringList TstPadesBatch::copies(const QStringList& fixtures)
{
    QDir().mkpath(m_dir->filePath("docs"));
    QStringList out;
    for (const QString& name : fixtures) {
        const QString to = m_dir->filePath("docs/" + name);
        QFile::copy(FixturePdf(name), to);
        out << to;
    }
    return out;
}

void TstPadesBatch::signsEveryFileWithItsStamp()
{
    const QStringList inputs = copies({"classic.pdf", "xrefstream.pdf", "rotated.pdf"});
    ListHost host(inputs);
    run(host);
    QCOMPARE(Marks(host), QString("SSS"));
    QCOMPARE(m_prompts.pinRequests, 1);
    QVERIFY2(!m_prompts.messages.contains(QString::fromUtf8("La firma non è riscita.")),
             qPrintable(m_prompts.messages.join('\n')));

    for (int i = 0; i < inputs.size(); ++i) {
        const QString output = host.rows[std::size_t(i)].NomeFilePdfSigned;
        QVERIFY2(QFileInfo::exists(output), qPrintable(output));
        QCOMPARE(QFileInfo(output).fileName(), QFileInfo(inputs[i]).completeBaseName() + "_Signed.pdf");
        const auto report = RunPdfsig(m_nss, output);
        QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));

        // The stamp on the last page: X from the right edge (|-100| < 200 gives width - 200), Y 60,
        // 200 points wide and as high as the picture's proportions give (261 x 300 seal).
        auto facts = engine::pdf::ReadPdfFacts(output.toStdString());
        const int lastPage = facts->pageCount();
        const auto& page = facts->pages.back();
        const QImage shown = testing::RenderPage(output, lastPage, m_dir->path());
        const int x = page.displayedWidth() - 200;
        const int height = AltezzaTimbro(200, 600, 689);
        const int top = shown.height() - 60 - height;
        QVERIFY2(AnyDark(shown, QRect(x, top, 200, height)), qPrintable(output));
        QVERIFY(!AnyDark(shown, QRect(x, top - 30, 200, 25)));
        QVERIFY(!AnyDark(shown, QRect(x - 60, top, 55, height)));
    }
}

void TstPadesBatch::refusedFilesKeepTheBatchGoing_data()
{
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("message");
    QTest::newRow("restricted permissions")
        << "encrypted.pdf" << QString::fromUtf8("Il file \"encrypted.pdf\" è protetto. Non è possibile firmarlo.");
    QTest::newRow("opening password") << "password.pdf" << QString::fromUtf8("La firma non è riscita.");
    QTest::newRow("damaged") << "truncated.pdf" << QString::fromUtf8("La firma non è riscita.");
}

void TstPadesBatch::refusedFilesKeepTheBatchGoing()
{
    QFETCH(QString, bad);
    QFETCH(QString, message);
    const QStringList inputs = copies({"classic.pdf", bad, "landscape.pdf"});
    const QByteArray original = testing::ReadAll(inputs[1]);
    ListHost host(inputs);
    run(host);
    QCOMPARE(Marks(host), QString("SNS"));
    QVERIFY2(m_prompts.messages.contains(message), qPrintable(m_prompts.messages.join('\n')));
    QCOMPARE(testing::ReadAll(inputs[1]), original);
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/" + QFileInfo(bad).completeBaseName() + "_Signed.pdf")));
}

void TstPadesBatch::alreadySignedAsksFirst_data()
{
    QTest::addColumn<bool>("multi");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("message");
    const QString question = QString::fromUtf8("Il file è già firmato. Si vuole procedere con la firma?");
    QTest::newRow("multi-signature off")
        << false << int(mrYes) << "N"
        << QString::fromUtf8("Il documento \"once.pdf\" è gia firmato e l'opzione di multi firma è disattiva.\r\n"
                             "Non posso firmarlo nuovamente.");
    QTest::newRow("asked, no") << true << int(mrNo) << "N" << question;
    QTest::newRow("asked, yes") << true << int(mrYes) << "S" << question;
}

void TstPadesBatch::alreadySignedAsksFirst()
{
    QFETCH(bool, multi);
    QFETCH(int, answer);
    QFETCH(QString, marks);
    QFETCH(QString, message);
    // First a signed copy, then a batch over it.
    const QStringList first = copies({"classic.pdf"});
    ListHost host1(first);
    run(host1);
    QCOMPARE(Marks(host1), QString("S"));
    const QString once = m_dir->filePath("docs/once.pdf");
    QVERIFY(QFile::rename(host1.rows[0].NomeFilePdfSigned, once));

    GV.PadesMultifirma = multi;
    GV.PadesAllertMultifirma = true;
    m_prompts = ScriptedPrompts();
    m_prompts.pins = {m_hsm.pin};
    m_prompts.answers[QString::fromUtf8("Il file è già firmato. Si vuole procedere con la firma?")] = answer;
    ListHost host(QStringList{once});
    run(host);
    QCOMPARE(Marks(host), marks);
    QVERIFY2(m_prompts.messages.contains(message), qPrintable(m_prompts.messages.join('\n')));
    if (marks == "S") {
        const auto report = RunPdfsig(m_nss, host.rows[0].NomeFilePdfSigned);
        QVERIFY2(report.signatures == 2 && report.valid == 2 && report.totalDocument == 1, qPrintable(report.text));
    }
}

void TstPadesBatch::invisibleSignature()
{
    GV.PadesVisibileSignature = 0;
    const QStringList inputs = copies({"classic.pdf"});
    ListHost host(inputs);
    run(host);
    QCOMPARE(Marks(host), QString("S"));
    const QString output = host.rows[0].NomeFilePdfSigned;
    const auto report = RunPdfsig(m_nss, output);
    QVERIFY2(report.valid == 1 && report.totalDocument == 1, qPrintable(report.text));
    const QImage shown = testing::RenderPage(output, 2, m_dir->path());
    QVERIFY(!AnyDark(shown, QRect(100, 100, 495, 742)));
    // The stamp picture is still composed.
    QVERIFY(QFileInfo::exists(DataFilePath("TMP/PAdESEvidence.jpg")));
}

void TstPadesBatch::cancelledStampLinesSkipTheFile()
{
    GV.GetDataFromCert = false;
    GV.GetDataFromForm = true; // the stamp-lines window, which the script cancels
    const QStringList inputs = copies({"classic.pdf"});
    ListHost host(inputs);
    run(host);
    QCOMPARE(Marks(host), QString("-"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/classic_Signed.pdf")));
}

QTEST_MAIN(TstPadesBatch)
#include "tst_pades_batch.moc"
