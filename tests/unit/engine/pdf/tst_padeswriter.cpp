/*
 * Exercises SignPdf, the PAdES incremental writer: each case builds a PadesSignRequest, directly
 * or through sign(), with a callback that turns the byte-range digest into a CMS blob from the
 * test PKI, then checks the result with pdfsig, qpdf, OpenSSL, page rendering and ReadPdfFacts.
 * The temporary directory and PKI are made once in initTestCase and shared, and output names come
 * from data tags so rows do not collide. Failure cases check that the input is unchanged and no
 * output or stray file remains. SetInputCheckedHookForTests injects a change between the writer's
 * input checks and its update, and is reset right after the call.
 */
#include "PdfTestSupport.h"
#include "signing/engine/pdf/PadesWriter.h"
#include "signing/engine/pdf/PdfFacts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace telvar::engine;
using namespace telvar::engine::pdf;
using namespace telvar::test;

namespace {

// Copies a QByteArray, such as the stamp's JPEG, into the engine's Bytes type element by element.
Bytes ToBytes(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

} // namespace

class TstPadesWriter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signsEveryKindOfFile_data();
    void signsEveryKindOfFile();
    void secondSignatureKeepsTheFirst_data();
    void secondSignatureKeepsTheFirst();
    void stampStandsAtItsPlace_data();
    void stampStandsAtItsPlace();
    void userSpacePlacement();
    void pageChosenFromTheSignersParse();
    void keepsTheFormAndSharedAnnotations();
    void refusesBadInput_data();
    void refusesBadInput();
    void signatureFailuresLeaveNoFile_data();
    void signatureFailuresLeaveNoFile();
    void refusesToOverwriteTheInput();
    void replacedByRenameWhileSigning();
    void writtenToWhileSigning();

private:
    Result<SignedPdf> sign(const QString& input, const QString& output, int page, std::optional<VisibleStamp> stamp);

    // Shared by all tests; every output file and the PKI live here until the run ends.
    QTemporaryDir m_dir;
    TestPki m_pki;
};

void TstPadesWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_pki.create(m_dir.filePath("pki"), &error), qPrintable(error));
}

// Signs with the current time and a signer name containing non-ASCII letters; contentsReserve
// keeps its default, and the callback returns the test PKI's CMS for the digest it is given.
Result<SignedPdf> TstPadesWriter::sign(const QString& input, const QString& output, int page,
                                       std::optional<VisibleStamp> stamp)
{
    PadesSignRequest request;
    request.inputPath = input.toStdString();
    request.outputPath = output.toStdString();
    request.pageIndex = page;
    request.stamp = std::move(stamp);
    request.signingTime = std::time(nullptr);
    request.signerName = "ROSSI MARIO àèì";
    return SignPdf(request, [this](std::span<const std::uint8_t> digest) { return m_pki.cmsForDigest(digest); });
}

// Page indexes are zero-based; the rows cover xref tables, xref streams with object streams, a
// linearized file, indirect Annots/AcroForm, page-level Rotate and CropBox, and a 270-degree
// rotation.
void TstPadesWriter::signsEveryKindOfFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("visible");
    QTest::newRow("table, visible") << "classic.pdf" << 0 << true;
    QTest::newRow("table, invisible") << "classic.pdf" << 1 << false;
    QTest::newRow("xref stream + object streams") << "xrefstream.pdf" << 1 << true;
    QTest::newRow("xref stream, invisible") << "xrefstream.pdf" << 0 << false;
    QTest::newRow("linearized") << "linearized.pdf" << 0 << true;
    QTest::newRow("indirect Annots, AcroForm and Fields") << "rotated.pdf" << 0 << true;
    QTest::newRow("own Rotate and CropBox") << "rotated.pdf" << 1 << true;
    QTest::newRow("rotate 270") << "landscape.pdf" << 0 << true;
}

void TstPadesWriter::signsEveryKindOfFile()
{
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(bool, visible);

    const QString input = FixturePdf(file);
    const QByteArray original = ReadAll(input);
    const QString output = m_dir.filePath(QTest::currentDataTag() + QString(".pdf"));
    std::optional<VisibleStamp> stamp;
    if (visible)
        stamp = VisibleStamp{
            60, 80, 150, 70, PlacementSpace::Displayed, ToBytes(TwoColourJpeg(300, 140, Qt::red, Qt::blue))};

    auto signedPdf = sign(input, output, page, stamp);
    QVERIFY2(signedPdf.ok(), signedPdf.ok() ? "" : signedPdf.error().message.c_str());
    // A file without signatures gets its first free field name, "Signature1".
    QCOMPARE(QString::fromStdString(signedPdf->fieldName), QString("Signature1"));

    QCOMPARE(ReadAll(input), original);
    const QByteArray out = ReadAll(output);
    // The update is incremental: the input stays as it was and the output begins with all of its
    // bytes.
    QVERIFY(out.startsWith(original));
    // byteRange is offset/length pairs around the Contents hex string: the second range must end
    // at the file's end, byteRange[1] must point at the opening '<' and byteRange[2] - 1 at the
    // closing '>', so the digest covers everything except the signature itself.
    QCOMPARE(signedPdf->byteRange[2] + signedPdf->byteRange[3], quint64(out.size()));
    QCOMPARE(out.at(qsizetype(signedPdf->byteRange[1])), '<');
    QCOMPARE(out.at(qsizetype(signedPdf->byteRange[2] - 1)), '>');

    // Exactly one signature, valid, trusted against the test CA and covering the whole document.
    const PdfsigReport report = RunPdfsig(m_pki, output);
    QVERIFY2(report.signatures == 1 && report.valid == 1 && report.trusted == 1 && report.totalDocument == 1,
             qPrintable(report.text));
    QString check;
    QVERIFY2(QpdfCheckClean(output, &check), qPrintable(check));

    auto before = ReadPdfFacts(input.toStdString());
    auto after = ReadPdfFacts(output.toStdString());
    QVERIFY(after.ok());
    QCOMPARE(after->signatureCount, 1);
    QVERIFY(!after->needsRepair);
    QCOMPARE(int(after->lastXref), int(before->lastXref));
    QCOMPARE(after->pageCount(), before->pageCount());
}

void TstPadesWriter::secondSignatureKeepsTheFirst_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("table") << "classic.pdf";
    QTest::newRow("xref stream") << "xrefstream.pdf";
    QTest::newRow("indirect form objects") << "rotated.pdf";
}

// The second signature goes on page index 1 with its stamp higher up; it must be named
// "Signature2", and the first signed file must stay a byte prefix of the second.
void TstPadesWriter::secondSignatureKeepsTheFirst()
{
    QFETCH(QString, file);
    const QString once = m_dir.filePath(QTest::currentDataTag() + QString("-1.pdf"));
    const QString twice = m_dir.filePath(QTest::currentDataTag() + QString("-2.pdf"));
    const Bytes jpeg = ToBytes(TwoColourJpeg(200, 100, Qt::red, Qt::blue));
    QVERIFY(sign(FixturePdf(file), once, 0, VisibleStamp{40, 40, 100, 50, PlacementSpace::Displayed, jpeg}).ok());
    auto second = sign(once, twice, 1, VisibleStamp{40, 200, 100, 50, PlacementSpace::Displayed, jpeg});
    QVERIFY2(second.ok(), second.ok() ? "" : second.error().message.c_str());
    QCOMPARE(QString::fromStdString(second->fieldName), QString("Signature2"));

    QVERIFY(ReadAll(twice).startsWith(ReadAll(once)));
    const PdfsigReport report = RunPdfsig(m_pki, twice);
    // Only the later signature covers the whole file; the earlier one reports "Not total document
    // signed", which is expected and still valid.
    QVERIFY2(report.signatures == 2 && report.valid == 2 && report.totalDocument == 1 &&
                 report.text.contains("Not total document signed"),
             qPrintable(report.text));
    // Each CMS is verified on its own with OpenSSL against the test CA, working in a directory
    // named after the row.
    const CadesCheck cades =
        VerifySignaturesWithOpenssl(twice, m_pki.caCert(), m_dir.filePath(QTest::currentDataTag()));
    QCOMPARE(cades.signatures, 2);
    QVERIFY2(cades.verified == 2, qPrintable(cades.log));
    QString check;
    QVERIFY2(QpdfCheckClean(twice, &check), qPrintable(check));
    auto facts = ReadPdfFacts(twice.toStdString());
    QVERIFY(facts.ok());
    QCOMPARE(facts->signatureCount, 2);
}

void TstPadesWriter::stampStandsAtItsPlace_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("stamp"); // as shown, origin at the shown lower-left corner
    QTest::newRow("upright") << "classic.pdf" << 0 << QRect(100, 500, 160, 80);
    QTest::newRow("inherited rotate 90") << "rotated.pdf" << 0 << QRect(300, 100, 200, 90);
    QTest::newRow("rotate 180, CropBox off the origin") << "rotated.pdf" << 1 << QRect(50, 400, 160, 80);
    QTest::newRow("rotate 270") << "landscape.pdf" << 0 << QRect(500, 300, 200, 100);
}

void TstPadesWriter::stampStandsAtItsPlace()
{
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(QRect, stamp);
    const QString output = m_dir.filePath(QString("place-") + QTest::currentDataTag() + ".pdf");
    auto done = sign(FixturePdf(file), output, page,
                     VisibleStamp{double(stamp.x()), double(stamp.y()), double(stamp.width()), double(stamp.height()),
                                  PlacementSpace::Displayed, ToBytes(TwoColourJpeg(400, 200, Qt::red, Qt::blue))});
    QVERIFY2(done.ok(), done.ok() ? "" : done.error().message.c_str());

    // RenderPage takes a one-based page number, hence page + 1; the rendered size must equal the
    // displayed (rotated and cropped) page size, so one pixel stands for one PDF unit.
    const QImage shown = RenderPage(output, page + 1, m_dir.path());
    QVERIFY(!shown.isNull());
    auto facts = ReadPdfFacts(output.toStdString());
    const PageFacts& pf = facts->pages[std::size_t(page)];
    QCOMPARE(shown.width(), pf.displayedWidth());
    QCOMPARE(shown.height(), pf.displayedHeight());

    // Pixel rows run down from the top; PDF y runs up from the bottom.
    auto at = [&](double x, double y) { return shown.pixelColor(int(x), int(shown.height() - y)); };
    // Probes: left quarter red and right quarter blue at mid-height, corners 5 units inside, and
    // white 4 units outside each edge. For "upright" (100, 500, 160 x 80) midY is 540: red at x
    // 140, blue at x 220, white at x 96 and 264.
    const double midY = stamp.y() + stamp.height() / 2.0;
    QVERIFY(Near(at(stamp.x() + stamp.width() * 0.25, midY), Qt::red));
    QVERIFY(Near(at(stamp.x() + stamp.width() * 0.75, midY), Qt::blue));
    QVERIFY(Near(at(stamp.x() + 5, stamp.y() + 5), Qt::red));
    QVERIFY(Near(at(stamp.x() + stamp.width() - 5, stamp.y() + stamp.height() - 5), Qt::blue));
    // Just outside the rectangle the page is blank.
    QVERIFY(Near(at(stamp.x() - 4, midY), Qt::white));
    QVERIFY(Near(at(stamp.x() + stamp.width() + 4, midY), Qt::white));
    QVERIFY(Near(at(stamp.x() + 10, stamp.y() - 4), Qt::white));
    QVERIFY(Near(at(stamp.x() + 10, stamp.y() + stamp.height() + 4), Qt::white));
}

// The caller that knows a page only relative to the document's length ("the last") lets the writer
// choose it from its own parse: the stamp lands on the page chosen from the real count.
void TstPadesWriter::pageChosenFromTheSignersParse()
{
    // Passing the check needs more than one page, otherwise "last" and "first" would be the same
    // page.
    const QString input = FixturePdf("classic.pdf");
    const auto facts = ReadPdfFacts(input.toStdString());
    QVERIFY(facts.ok());
    const int pages = facts->pageCount();
    QVERIFY(pages > 1);
    const QString output = m_dir.filePath("page-chosen.pdf");
    PadesSignRequest request;
    request.inputPath = input.toStdString();
    request.outputPath = output.toStdString();
    request.pageIndex = 0; // overridden
    int countSeen = -1;
    // The writer calls pageFor with the page count from its own parse and uses the returned index
    // in place of pageIndex; the lambda records the count so the test can compare it.
    request.pageFor = [&countSeen](int pageCount) {
        countSeen = pageCount;
        return pageCount - 1;
    };
    request.stamp =
        VisibleStamp{100, 100, 160, 80, PlacementSpace::Displayed, ToBytes(TwoColourJpeg(400, 200, Qt::red, Qt::red))};
    request.signingTime = std::time(nullptr);
    auto done = SignPdf(request, [this](std::span<const std::uint8_t> digest) { return m_pki.cmsForDigest(digest); });
    QVERIFY2(done.ok(), done.ok() ? "" : done.error().message.c_str());
    QCOMPARE(countSeen, pages);
    const QImage last = RenderPage(output, pages, m_dir.path());
    const QImage first = RenderPage(output, 1, m_dir.path());
    QVERIFY(!last.isNull() && !first.isNull());
    // The all-red stamp spans (100..260, 100..180), so (180, 140) lies inside it: red on the last
    // page, white at the same spot on the first.
    QVERIFY(Near(last.pixelColor(180, last.height() - 140), Qt::red));
    QVERIFY(Near(first.pixelColor(180, first.height() - 140), Qt::white));
}

void TstPadesWriter::userSpacePlacement()
{
    // A caller that turned the picture itself gives user-space coordinates: on a page turned a
    // quarter clockwise the user-space rectangle (100, 200, 50 x 150) shows at (200, 445, 150 x 50).
    const QString output = m_dir.filePath("user-space.pdf");
    // A 100 x 300 picture fits the upright 50 x 150 user-space rectangle without distortion.
    auto done = sign(
        FixturePdf("rotated.pdf"), output, 0,
        VisibleStamp{100, 200, 50, 150, PlacementSpace::User, ToBytes(TwoColourJpeg(100, 300, Qt::red, Qt::blue))});
    QVERIFY(done.ok());
    const QImage shown = RenderPage(output, 1, m_dir.path());
    // Shown x = user y; shown y (from the bottom) = 595 - user x.
    auto at = [&](double ux, double uy) { return shown.pixelColor(int(uy), int(shown.height() - (595 - ux))); };
    // The picture's left half (red) is the low user x half, which shows as the upper half.
    QVERIFY(Near(at(112, 275), Qt::red));
    QVERIFY(Near(at(138, 275), Qt::blue));
    QVERIFY(Near(at(125, 195), Qt::white));
}

void TstPadesWriter::keepsTheFormAndSharedAnnotations()
{
    // A direct /AcroForm with a text field already named "Signature1", and one /Annots array object
    // shared by both pages: the new widget goes on page 1 only and gets a free name.
    const QString output = m_dir.filePath("forms-signed.pdf");
    auto done = sign(
        FixturePdf("forms.pdf"), output, 0,
        VisibleStamp{50, 50, 100, 50, PlacementSpace::Displayed, ToBytes(TwoColourJpeg(200, 100, Qt::red, Qt::blue))});
    QVERIFY2(done.ok(), done.ok() ? "" : done.error().message.c_str());
    QCOMPARE(QString::fromStdString(done->fieldName), QString("Signature2"));
    const PdfsigReport report = RunPdfsig(m_pki, output);
    QVERIFY2(report.signatures == 1 && report.valid == 1 && report.totalDocument == 1, qPrintable(report.text));
    QString check;
    QVERIFY2(QpdfCheckClean(output, &check), qPrintable(check));

    // Every widget with its page: the text field stays on both pages, the signature is on page 1 only.
    const telvar::test::ToolResult json = telvar::test::RunTool("qpdf", {"--json=2", "--json-key=acroform", output});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(json.output).object();
    QStringList widgets;
    for (const QJsonValue& f : root["acroform"].toObject()["fields"].toArray())
        widgets << f.toObject()["fullname"].toString() + "@" + QString::number(f.toObject()["pageposfrom1"].toInt());
    widgets.sort();
    QCOMPARE(widgets, (QStringList{"Signature1@1", "Signature1@2", "Signature2@1"}));
    // The form keeps its other entries.
    const QByteArray bytes = ReadAll(output);
    // The last /AcroForm occurs past the original file's length, so it belongs to the appended
    // update; its next 200 bytes must still hold /DR and /DA, plus /SigFlags 3 (SignaturesExist
    // and AppendOnly).
    const qsizetype lastCatalog = bytes.lastIndexOf("/AcroForm");
    QVERIFY(lastCatalog > ReadAll(FixturePdf("forms.pdf")).size());
    const QByteArray form = bytes.mid(lastCatalog, 200);
    QVERIFY2(form.contains("/DR") && form.contains("/DA") && form.contains("/SigFlags 3"), form.constData());
}

void TstPadesWriter::refusesBadInput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("code");
    // classic.pdf has two pages (indexes 0 and 1), so index 2 is past the last.
    QTest::newRow("encrypted, restricted") << "encrypted.pdf" << 0 << int(ErrorCode::NotSupported);
    QTest::newRow("opening password") << "password.pdf" << 0 << int(ErrorCode::NotSupported);
    QTest::newRow("truncated") << "truncated.pdf" << 0 << int(ErrorCode::InvalidInput);
    QTest::newRow("page beyond the last") << "classic.pdf" << 2 << int(ErrorCode::InvalidInput);
    QTest::newRow("negative page") << "classic.pdf" << -1 << int(ErrorCode::InvalidInput);
}

void TstPadesWriter::refusesBadInput()
{
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(int, code);
    QTemporaryDir out;
    const QByteArray original = ReadAll(FixturePdf(file));
    bool called = false;
    PadesSignRequest request;
    request.inputPath = FixturePdf(file).toStdString();
    request.outputPath = out.filePath("signed.pdf").toStdString();
    request.pageIndex = page;
    // The callback only records that it ran; each refusal must come before any digest is asked
    // for.
    auto result = SignPdf(request, [&](std::span<const std::uint8_t>) -> Result<Bytes> {
        called = true;
        return Bytes(100, 1);
    });
    QVERIFY(!result.ok());
    QCOMPARE(int(result.error().code), code);
    QVERIFY(!called);
    // The output directory must stay empty, with no temporary file either, and the fixture must be
    // unchanged.
    QVERIFY(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QCOMPARE(ReadAll(FixturePdf(file)), original);
}

void TstPadesWriter::signatureFailuresLeaveNoFile_data()
{
    // 0 makes the callback fail with a Device error, which must pass through; 5000 bytes exceed
    // the 4096-byte contentsReserve, giving NotSupported.
    QTest::addColumn<int>("cmsSize"); // 0: the builder fails
    QTest::addColumn<int>("code");
    QTest::newRow("device error") << 0 << int(ErrorCode::Device);
    QTest::newRow("CMS larger than the room") << 5000 << int(ErrorCode::NotSupported);
}

void TstPadesWriter::signatureFailuresLeaveNoFile()
{
    QFETCH(int, cmsSize);
    QFETCH(int, code);
    QTemporaryDir out;
    PadesSignRequest request;
    request.inputPath = FixturePdf("classic.pdf").toStdString();
    request.outputPath = out.filePath("signed.pdf").toStdString();
    request.contentsReserve = 4096;
    auto result = SignPdf(request, [&](std::span<const std::uint8_t>) -> Result<Bytes> {
        if (cmsSize == 0)
            return Error{ErrorCode::Device, "token removed"};
        // Filler of the requested size; only its length matters for the reserve check.
        return Bytes(std::size_t(cmsSize), 0x30);
    });
    QVERIFY(!result.ok());
    QCOMPARE(int(result.error().code), code);
    QVERIFY(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TstPadesWriter::refusesToOverwriteTheInput()
{
    const QString copy = m_dir.filePath("self.pdf");
    QVERIFY(QFile::copy(FixturePdf("classic.pdf"), copy));
    const QByteArray original = ReadAll(copy);
    // Same path for input and output, with no stamp; the file's bytes must be unchanged
    // afterwards.
    auto result = sign(copy, copy, 0, std::nullopt);
    QVERIFY(!result.ok());
    QCOMPARE(ReadAll(copy), original);
}

// A sync client or an editor saving by rename gives the name to another file between the checks and
// the plan of the update: the signed output is still the checked file, whole and unmixed.
void TstPadesWriter::replacedByRenameWhileSigning()
{
    // The replacement is a different fixture, checked to differ, so mixing in its bytes would show
    // up in the signed output.
    const QString input = m_dir.filePath("renamed.pdf");
    const QString replacement = m_dir.filePath("replacement.pdf");
    const QString output = m_dir.filePath("renamed_Signed.pdf");
    QVERIFY(QFile::copy(FixturePdf("classic.pdf"), input));
    QVERIFY(QFile::copy(FixturePdf("xrefstream.pdf"), replacement));
    const QByteArray original = ReadAll(input);
    const QByteArray other = ReadAll(replacement);
    QVERIFY(original != other);

    bool replaced = false;
    // The hook renames the replacement over the input once the writer's checks are done; the hook
    // is cleared right after the call, before any check could fail, so later tests run without it.
    SetInputCheckedHookForTests([&] { replaced = std::rename(qPrintable(replacement), qPrintable(input)) == 0; });
    const auto result = sign(input, output, 0, std::nullopt);
    SetInputCheckedHookForTests({});
    QVERIFY(replaced);
    QVERIFY2(result.ok(), result.ok() ? "" : result.error().message.c_str());
    // The name now holds the replacement, yet the output starts with the original bytes and
    // verifies, so the writer kept working on the file it had checked.
    QCOMPARE(ReadAll(input), other);
    const QByteArray signedPdf = ReadAll(output);
    QVERIFY(signedPdf.startsWith(original));
    const PdfsigReport report = RunPdfsig(m_pki, output);
    QCOMPARE(report.signatures, 1);
    QCOMPARE(report.valid, 1);
    QCOMPARE(report.totalDocument, 1);
    QString qpdf;
    QVERIFY2(QpdfCheckClean(output, &qpdf), qPrintable(qpdf));
}

// Bytes written into the open file itself cannot be told apart afterwards: refused, nothing written.
void TstPadesWriter::writtenToWhileSigning()
{
    const QString input = m_dir.filePath("appended.pdf");
    const QString output = m_dir.filePath("appended_Signed.pdf");
    QVERIFY(QFile::copy(FixturePdf("classic.pdf"), input));
    // QFile::copy keeps the source's permissions, so the copy is made writable for the hook's
    // append.
    QFile::setPermissions(input, QFile::ReadOwner | QFile::WriteOwner);
    SetInputCheckedHookForTests([&] {
        QFile file(input);
        QVERIFY(file.open(QIODevice::Append));
        file.write("% appended while signing\n");
    });
    const auto result = sign(input, output, 0, std::nullopt);
    SetInputCheckedHookForTests({});
    QVERIFY(!result.ok());
    QVERIFY2(QString::fromStdString(result.error().message).contains("changed while it was being signed"),
             result.error().message.c_str());
    QVERIFY(!QFileInfo::exists(output));
    // Among names containing "appended" only the input remains: no output and no temporary file.
    QCOMPARE(FolderEntries(m_dir.path()).filter("appended"), QStringList{"appended.pdf"});
}

QTEST_MAIN(TstPadesWriter)
#include "tst_padeswriter.moc"
