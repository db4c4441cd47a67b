/*
 * Checks the PDF verifier on files signed by PadesWriter and by pdfsig, then signed again,
 * countersigned inside a signature's CMS, altered byte by byte, updated incrementally, truncated
 * or garbled. The helpers edit PDFs as raw bytes and read objects back through qpdf. AppendUpdate
 * appends a classic cross-reference section chained to the previous one with /Prev, and Changes
 * flattens a report's laterChanges so they can be compared with a row's list. initTestCase must
 * run first: it creates the PKI whose CA is the only trust anchor and fixes the signing time each
 * signature writes as /M.
 */
#include "CountersignatureTestSupport.h"
#include "PdfTestSupport.h"
#include "TestTools.h"
#include "signing/engine/pdf/PadesWriter.h"
#include "signing/engine/verify/FileVerifier.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace telvar::engine;
using namespace telvar::engine::pdf;
using namespace telvar::engine::verify;
using namespace telvar::test;

// Lets PdfCoverage serve as a QTest data column and a QFETCH target.
Q_DECLARE_METATYPE(PdfCoverage)

namespace {

QString Describe(const FileReport& report)
{
    // Builds the text for QVERIFY2 messages: the file-level failure, if any, then one line per
    // signature with enum values printed as integers.
    QString text = report.failure ? "failure: " + QString::fromStdString(report.failure->message) : QString();
    for (const SignatureReport& s : report.signatures)
        text += QStringLiteral("\n#%1 [%2] verdict %3 reason %4 coverage %5 %6")
                    .arg(s.number)
                    .arg(QString::fromStdString(s.location))
                    .arg(int(s.verdict))
                    .arg(int(s.reason))
                    .arg(int(s.coverage))
                    .arg(QString::fromStdString(s.detail));
    return text;
}

Bytes ToBytes(const QByteArray& data)
{
    return Bytes(data.begin(), data.end());
}

// Appends an incremental update to `pdf` (classic cross-reference table) that replaces objects or
// adds new ones: `objects` maps object numbers to their new text. `pointers` are entries of the new
// table only, pointing object numbers at bodies already in the file; `trailerKeys` go into the trailer.
bool AppendUpdate(const QString& pdf, const QMap<int, QByteArray>& objects, const QMap<int, qsizetype>& pointers = {},
                  const QByteArray& trailerKeys = {})
{
    QByteArray file = ReadAll(pdf);
    // The last /Size in the file belongs to the newest trailer. The first /Root found is kept for
    // the new trailer.
    const auto size = QRegularExpression(R"(/Size\s+(\d+))").globalMatch(QString::fromLatin1(file));
    int oldSize = 0;
    for (auto it = size; it.hasNext();)
        oldSize = it.next().captured(1).toInt();
    const auto root = QRegularExpression(R"(/Root\s+(\d+\s+\d+\s+R))").match(QString::fromLatin1(file));
    const qsizetype startxref = file.lastIndexOf("startxref");
    // Returns false, writing nothing, when the file has no /Size, no /Root or no startxref.
    if (oldSize == 0 || !root.hasMatch() || startxref < 0)
        return false;
    // 9 is the length of "startxref". The first line after it is the offset of the newest
    // cross-reference section, which becomes /Prev.
    const QByteArray prev = file.mid(startxref + 9).trimmed().split('\n').first().trimmed();
    // The new objects must start on a line of their own.
    if (!file.endsWith('\n'))
        file += '\n';
    QMap<int, qsizetype> offsets;
    int newSize = oldSize;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        // Each offset is the file size just before "N 0 obj", which is the position a
        // cross-reference entry must hold.
        offsets[it.key()] = file.size();
        file += QByteArray::number(it.key()) + " 0 obj\n" + it.value() + "\nendobj\n";
        // /Size must be one past the highest object number; pointer entries do not raise it.
        newSize = std::max(newSize, it.key() + 1);
    }
    // Pointers are applied after objects, so a pointer overrides a new body given for the same
    // number.
    for (auto it = pointers.begin(); it != pointers.end(); ++it)
        offsets[it.key()] = it.value();
    const qsizetype xref = file.size();
    // Subsection "0 1" re-lists the free head, then each object gets a one-entry subsection "N 1"
    // in the QMap's ascending order, so numbers need not be contiguous. Each entry is 20 bytes: a
    // ten-digit offset, generation 00000, n, then CR LF.
    file += "xref\n0 1\n0000000000 65535 f\r\n";
    for (auto it = offsets.begin(); it != offsets.end(); ++it)
        file += QByteArray::number(it.key()) + " 1\n" + QByteArray::number(it.value()).rightJustified(10, '0') +
                " 00000 n\r\n";
    // trailerKeys go in before the closing >>, so a caller can add keys such as /Info.
    file += "trailer\n<< /Size " + QByteArray::number(newSize) + " /Root " + root.captured(1).toLatin1() + " /Prev " +
            prev + " " + trailerKeys + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return WriteAll(pdf, file);
}

// The object number and dictionary text of the first page, from qpdf.
bool FirstPage(const QString& pdf, int& number, QByteArray& dictionary)
{
    // qpdf --show-pages lists each page with its object, and only a generation-0 reference for
    // page 1 is matched.
    const ToolResult pages = RunTool("qpdf", {"--show-pages", pdf});
    const auto match = QRegularExpression(R"(page 1: (\d+) 0 R)").match(pages.out());
    if (!match.hasMatch())
        return false;
    number = match.captured(1).toInt();
    const ToolResult object = RunTool("qpdf", {"--show-object=" + QString::number(number), pdf});
    dictionary = object.output.trimmed();
    // Success needs qpdf to exit cleanly and print a dictionary.
    return object.exitCode == 0 && dictionary.startsWith("<<");
}

// A stream object's text: `keys` of its dictionary, then `data`.
QByteArray StreamObject(const QByteArray& keys, const QByteArray& data)
{
    // /Length counts the data only; the newline before endstream is not included.
    return "<< " + keys + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// "PageContent 1", "FormField Firma2": what a report says changed, to compare with a row's list.
QStringList Changes(const SignatureReport& report)
{
    // The name is looked up by the integer value of change.part, so this list follows the order of
    // that enum.
    static const char* const parts[] = {
        "PageContent",       "Page",      "PageTree",         "Annotation",   "AnnotationAppearance",
        "AnnotationRemoved", "FormField", "FormFieldRemoved", "FormSettings", "Catalog",
        "SignatureData"};
    QStringList list;
    for (const PdfChange& change : report.laterChanges) {
        QString text = parts[int(change.part)];
        // A page of 0 is left out, as is an empty field name.
        if (change.page > 0)
            text += ' ' + QString::number(change.page);
        if (!change.field.empty())
            text += ' ' + QString::fromStdString(change.field);
        list << text;
    }
    return list;
}

int NextObjectNumber(const QString& pdf)
{
    int size = 0;
    // Finds the highest /Size in any trailer, which is the first object number no revision uses
    // yet.
    for (auto it = QRegularExpression(R"(/Size\s+(\d+))").globalMatch(QString::fromLatin1(ReadAll(pdf))); it.hasNext();)
        size = std::max(size, it.next().captured(1).toInt());
    return size;
}

} // namespace

class TestVerifyPdf : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    TestPki m_pki;
    TrustAnchors m_anchors;
    std::time_t m_signingTime = 0; // after the certificates were made: they are not valid before
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Deletes any earlier output so a failed signing cannot leave a stale file behind, and gives a
    // visible signature a stamp with a two-colour JPEG. The CMS comes from m_pki.cmsForDigest over
    // the digest SignPdf hands in. The result is an error message, or empty on success.
    QString Sign(const QString& input, const QString& output, bool visible, int page = 0)
    {
        QFile::remove(output);
        PadesSignRequest request;
        request.inputPath = input.toStdString();
        request.outputPath = output.toStdString();
        request.pageIndex = page;
        if (visible)
            request.stamp = VisibleStamp{
                60, 80, 150, 70, PlacementSpace::Displayed, ToBytes(TwoColourJpeg(300, 140, Qt::red, Qt::blue))};
        request.signingTime = m_signingTime; // written as /M
        request.signerName = "ROSSI MARIO";
        auto done =
            SignPdf(request, [this](std::span<const std::uint8_t> digest) { return m_pki.cmsForDigest(digest); });
        return done ? QString() : QString::fromStdString(done.error().message);
    }

    FileReport Verify(const QString& file) { return VerifyFile(file.toStdString(), m_anchors); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        // The PKI is created under m_dir, and its CA file is the only anchor that every Verify
        // call uses.
        QVERIFY2(m_pki.create(m_dir.filePath("pki"), &error), qPrintable(error));
        QVERIFY(m_anchors.AddFile(m_pki.caCert().toStdString()));
        // One second past now, so /M does not fall before the certificates just created.
        m_signingTime = std::time(nullptr) + 1;
    }

    void ownSignatures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("visible");
        QTest::newRow("invisible, table") << "classic.pdf" << false;
        QTest::newRow("visible, table") << "classic.pdf" << true;
        QTest::newRow("visible, xref stream") << "xrefstream.pdf" << true;
        QTest::newRow("indirect Annots, AcroForm and Fields") << "rotated.pdf" << true;
    }
    void ownSignatures()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, visible);
        const QString output = Path("own.pdf");
        QCOMPARE(Sign(FixturePdf(fixture), output, visible), QString());
        const FileReport report = Verify(output);
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        const SignatureReport& s = report.signatures[0];
        QCOMPARE(QString::fromStdString(s.format), QString("PAdES"));
        QCOMPARE(QString::fromStdString(s.location), QString("Signature1"));
        QCOMPARE(QString::fromStdString(s.signerName), QString("ROSSI MARIO"));
        QCOMPARE(QString::fromStdString(s.fiscalCode), QString("RSSMRA80A01H501U"));
        QCOMPARE(s.coverage, PdfCoverage::WholeDocument);
        // No signing-time in a PAdES CMS: the claimed time is the dictionary's /M.
        QCOMPARE(QString::fromStdString(s.claimedSigningTime),
                 QDateTime::fromSecsSinceEpoch(m_signingTime, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss"));

        // Signed again: the first signature now covers an earlier revision followed by a signature only.
        const QString twice = Path("twice.pdf");
        // The second signature flips visibility and lands on page 0, so each row stacks both
        // kinds. Afterwards the first reports LaterSignatures and the second covers the whole
        // document.
        QCOMPARE(Sign(output, twice, !visible, 0), QString());
        const FileReport both = Verify(twice);
        QVERIFY2(both.AllValid(), qPrintable(Describe(both)));
        QCOMPARE(both.signatures.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(both.signatures[0].location), QString("Signature1"));
        QCOMPARE(both.signatures[0].coverage, PdfCoverage::LaterSignatures);
        QCOMPARE(both.signatures[1].number, 2);
        QCOMPARE(both.signatures[1].coverage, PdfCoverage::WholeDocument);
    }

    // A countersignature in the CMS of a PDF signature: reported after it, before the next field's
    // signature; it covers the countersigned value only, not the document.
    QString Countersign(const QString& pdfPath, bool lastSignature, const QString& output)
    {
        QByteArray pdf = ReadAll(pdfPath);
        // 11 is the length of "/Contents <", so open is the first hex digit of the first signature
        // value or, with lastSignature, the last. When the text is missing, indexOf gives -1 and
        // open becomes 10, which the check below catches.
        const qsizetype open = (lastSignature ? pdf.lastIndexOf("/Contents <") : pdf.indexOf("/Contents <")) + 11;
        const qsizetype close = pdf.indexOf('>', open);
        if (open <= 11 || close <= open)
            return "no signature value";
        QByteArray cms;
        CountersignatureLevel level;
        level.certificate = m_pki.signerCert();
        level.key = m_pki.signerKey();
        // The hex between the brackets is decoded to DER, and one countersignature level by the
        // test signer is added to it.
        if (QString e = AddCountersignatures(QByteArray::fromHex(pdf.mid(open, close - open)), cms, {level});
            !e.isEmpty())
            return e;
        const QByteArray hex = cms.toHex().toUpper();
        if (hex.size() > close - open)
            return "the countersigned CMS does not fit the reserved space";
        // The new CMS is padded with '0' digits to the exact length of the old hex, so every byte
        // offset in /ByteRange stays right.
        pdf.replace(open, close - open, hex + QByteArray(close - open - hex.size(), '0'));
        return WriteAll(output, pdf) ? QString() : "cannot write " + output;
    }
    void countersignedSignature()
    {
        const QString once = Path("cs-once.pdf");
        const QString twice = Path("cs-twice.pdf");
        QCOMPARE(Sign(FixturePdf("classic.pdf"), once, false), QString());
        QCOMPARE(Sign(once, twice, false), QString());

        // Countersigning the last signature changes only its /Contents, which its own byte range
        // leaves out and no later signature covers, so all three entries stay valid.
        QCOMPARE(Countersign(twice, true, Path("cs.pdf")), QString());
        FileReport report = Verify(Path("cs.pdf"));
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(3));
        QCOMPARE(report.signatures[0].coverage, PdfCoverage::LaterSignatures);
        QCOMPARE(report.signatures[1].coverage, PdfCoverage::WholeDocument);
        const SignatureReport& countersignature = report.signatures[2];
        // The countersignature is numbered after the signature it countersigns, shares its field
        // name and covers no part of the PDF.
        QCOMPARE(countersignature.number, 3);
        QCOMPARE(countersignature.countersigns, std::optional<int>(2));
        QCOMPARE(QString::fromStdString(countersignature.location), QString("Signature2"));
        QCOMPARE(countersignature.coverage, PdfCoverage::NotPdf);

        // Countersigning the first signature afterwards changes bytes the second one signed.
        QCOMPARE(Countersign(twice, false, Path("cs-first.pdf")), QString());
        report = Verify(Path("cs-first.pdf"));
        QCOMPARE(report.signatures.size(), std::size_t(3));
        // The first signature's /Contents lies outside its own range but inside the second's. The
        // first therefore still verifies, with its countersignature as entry 1, while the second
        // now fails.
        QCOMPARE(report.signatures[0].verdict, Verdict::Valid);
        QCOMPARE(report.signatures[1].countersigns, std::optional<int>(1));
        QCOMPARE(report.signatures[1].verdict, Verdict::Valid);
        QCOMPARE(QString::fromStdString(report.signatures[2].location), QString("Signature2"));
        QCOMPARE(report.signatures[2].reason, Reason::ContentDigestMismatch);
    }

    // pdfsig (poppler with NSS) as the independent signer (adbe.pkcs7.detached: this poppler cannot
    // add the ETSI kind).
    // Signs `input` into `output` with pdfsig; an error message, or empty.
    QString SignWithPdfsig(const QString& input, const QString& output)
    {
        // The key is exported to PKCS#12 and imported into the NSS database only on the first
        // call, both steps with an empty password.
        if (!QFile::exists(Path("pki/signer.p12"))) {
            const ToolResult exported =
                RunTool("openssl", {"pkcs12", "-export", "-inkey", m_pki.signerKey(), "-in", m_pki.signerCert(),
                                    "-name", "firmatario", "-passout", "pass:", "-out", Path("pki/signer.p12")});
            if (exported.exitCode != 0)
                return exported.describe();
            const ToolResult imported =
                RunTool("pk12util", {"-i", Path("pki/signer.p12"), "-d", m_pki.nssDir(), "-W", ""});
            if (imported.exitCode != 0)
                return imported.describe();
        }
        QFile::remove(output);
        // The nickname is the one given to the key on import.
        QStringList args{"-nssdir", m_pki.nssDir(), "-add-signature", "-nick", "firmatario", "-reason", "Approvato"};
        args << input << output;
        const ToolResult signedByPdfsig = RunTool("pdfsig", args);
        return signedByPdfsig.exitCode == 0 ? QString() : signedByPdfsig.describe();
    }
    void pdfsigSignature()
    {
        const QString output = Path("pdfsig.pdf");
        QCOMPARE(SignWithPdfsig(FixturePdf("classic.pdf"), output), QString());
        const FileReport report = Verify(output);
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        QCOMPARE(report.signatures[0].coverage, PdfCoverage::WholeDocument);
        // A claimed signing time must be found in pdfsig's signature too.
        QVERIFY(!report.signatures[0].claimedSigningTime.empty());
    }

    void tamperedBytes_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("document byte") << "content" << Reason::ContentDigestMismatch;
        QTest::newRow("signature value") << "signature" << Reason::SignatureValueMismatch;
        QTest::newRow("byte range") << "range" << Reason::Malformed;
    }
    void tamperedBytes()
    {
        QFETCH(QString, where);
        QFETCH(Reason, reason);
        const QString output = Path("tamper.pdf");
        QCOMPARE(Sign(FixturePdf("classic.pdf"), output, false), QString());
        QByteArray pdf = ReadAll(output);
        if (where == "content") {
            const qsizetype at = pdf.indexOf("/MediaBox");
            QVERIFY(at > 0);
            pdf[at + 3] = 'D'; // "/MediaBox" -> "/MeDiaBox": one byte of the signed revision
        } else if (where == "signature") {
            // The last hex digits of the RSA signature value sit just before the zero padding.
            const qsizetype open = pdf.lastIndexOf("/Contents <") + 11;
            qsizetype end = pdf.indexOf('>', open) - 1;
            // Walks back over the zero padding to the last non-zero digit, then 8 more, so the
            // flip lands inside the signature value.
            while (pdf[end] == '0')
                --end;
            end -= 8;
            pdf[end] = pdf[end] == 'A' ? 'B' : 'A';
        } else {
            // /ByteRange reads "[0 len1 off2 len2]", and at is the first digit of len1. Swapping
            // '1' and '2' there changes the range, which the verifier reports as Malformed.
            const qsizetype at = pdf.indexOf("[0 ", pdf.lastIndexOf("/ByteRange")) + 3;
            QVERIFY(at > 3);
            pdf[at] = pdf[at] == '1' ? '2' : '1'; // the first range's length
        }
        QVERIFY(WriteAll(Path("tampered.pdf"), pdf));
        const FileReport report = Verify(Path("tampered.pdf"));
        QVERIFY(!report.AllValid());
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
        QCOMPARE(report.signatures[0].reason, reason);
    }

    // Updates appended by hand after the signature: the signature still holds for its revision, and
    // what came after is told.
    void laterUpdates_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<PdfCoverage>("coverage");
        // The coverage names the kind of update that followed. An added annotation is its own
        // category, while turning a page, changing the catalog or adding an object nothing
        // references all count as other changes.
        QTest::newRow("an annotation") << "annotation" << PdfCoverage::LaterAnnotations;
        QTest::newRow("the page turned") << "page" << PdfCoverage::LaterOtherChanges;
        QTest::newRow("the catalog changed") << "catalog" << PdfCoverage::LaterOtherChanges;
        QTest::newRow("a new object only") << "unreferenced" << PdfCoverage::LaterOtherChanges;
    }
    void laterUpdates()
    {
        QFETCH(QString, update);
        QFETCH(PdfCoverage, coverage);
        const QString output = Path("updated.pdf");
        QCOMPARE(Sign(FixturePdf("classic.pdf"), output, true), QString());
        int page = 0;
        QByteArray dictionary;
        QVERIFY(FirstPage(output, page, dictionary));
        // A number above every existing object, used for the added annotation or the loose object.
        const int added = NextObjectNumber(output);
        QMap<int, QByteArray> objects;
        if (update == "annotation") {
            objects[added] = "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Nota a margine) >>";
            QVERIFY(dictionary.contains("/Annots ["));
            // The annotation reference goes first in the page's existing /Annots array, and the
            // page is rewritten in the update.
            dictionary.replace("/Annots [", "/Annots [ " + QByteArray::number(added) + " 0 R ");
            objects[page] = dictionary;
        } else if (update == "page") {
            // /Rotate 90 goes in just before the dictionary's final >>.
            dictionary.insert(dictionary.lastIndexOf(">>"), " /Rotate 90 ");
            objects[page] = dictionary;
        } else if (update == "catalog") {
            const auto root =
                QRegularExpression(R"(/Root\s+(\d+)\s+0\s+R)").match(QString::fromLatin1(ReadAll(output)));
            QVERIFY(root.hasMatch());
            const int catalog = root.captured(1).toInt();
            QByteArray text = RunTool("qpdf", {"--show-object=" + QString::number(catalog), output}).output.trimmed();
            // The catalog, read back through qpdf, gains an /OpenAction pointing at the first
            // page.
            text.insert(text.lastIndexOf(">>"), " /OpenAction [ " + QByteArray::number(page) + " 0 R /Fit ] ");
            objects[catalog] = text;
        } else {
            objects[added] = "(appended)";
        }
        QVERIFY(AppendUpdate(output, objects));
        QString check;
        // qpdf must find the updated file sound, so the verdict reflects the update's content and
        // not a broken structure.
        QVERIFY2(QpdfCheckClean(output, &check), qPrintable(check));
        const FileReport report = Verify(output);
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].verdict, Verdict::Valid);
        QCOMPARE(report.signatures[0].coverage, coverage);
    }

    // Updates made to pass for later signatures: an empty signature field beside them, a field whose
    // value is a copy of the first signature's, and content changed through the cross-reference table,
    // a stream that declares itself metadata, or a trailer whose /Info names the page. The document
    // signed shows "EUR 9.000,00" on page 1; each update makes it show another amount.
    void updatesPassingForSignatures_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<PdfCoverage>("coverage");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("nothing after the signature") << "none" << PdfCoverage::WholeDocument << QStringList();
        QTest::newRow("a second signature") << "signature" << PdfCoverage::LaterSignatures << QStringList();
        QTest::newRow("a second signature by pdfsig")
            << "pdfsig signature" << PdfCoverage::LaterSignatures << QStringList();
        QTest::newRow("an empty signature field")
            << "field" << PdfCoverage::LaterAnnotations << QStringList{"FormField Firma2"};
        QTest::newRow("an empty signature field drawing an amount over page 1")
            << "overlay" << PdfCoverage::LaterAnnotations << QStringList{"AnnotationAppearance 1"};
        QTest::newRow("a field with a copy of the first signature's value, drawing an amount")
            << "copied value" << PdfCoverage::LaterAnnotations << QStringList{"AnnotationAppearance 1"};
        QTest::newRow("the page pointed back at its older body by the cross-reference table")
            << "older body" << PdfCoverage::LaterOtherChanges << QStringList{"PageContent 1", "FormField Firma2"};
        QTest::newRow("the page's content rewritten as a stream of type Metadata")
            << "metadata" << PdfCoverage::LaterOtherChanges << QStringList{"PageContent 1", "FormField Firma2"};
        QTest::newRow("the page rewritten and named as the document information")
            << "info" << PdfCoverage::LaterOtherChanges << QStringList{"PageContent 1", "FormField Firma2"};
    }
    void updatesPassingForSignatures()
    {
        QFETCH(QString, update);
        QFETCH(PdfCoverage, coverage);
        QFETCH(QStringList, changes);
        // classic.pdf (page 1 is object 3, its first body showing the stroke of object 5) updated to
        // show an amount; signed on page 2, so the signature leaves page 1's objects alone.
        const QString base = Path("amount.pdf");
        QFile::remove(base);
        QVERIFY(QFile::copy(FixturePdf("classic.pdf"), base));
        const QByteArray page1 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 8 "
                                 "0 R >> >> /Contents ";
        const QByteArray helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        // Before signing, an update gives page 3 the new content stream 7 and the Helvetica font
        // 8, which page1 names as /F1.
        QVERIFY(AppendUpdate(base, {{3, page1 + "7 0 R >>"},
                                    {7, StreamObject({}, "BT /F1 24 Tf 60 700 Td (EUR 9.000,00) Tj ET")},
                                    {8, helvetica}}));
        const QString output = Path("passing.pdf");
        QCOMPARE(Sign(base, output, true, 1), QString());
        // The first "3 0 obj" in the file is page 1's original body from classic.pdf, before the
        // amount was added; the "older body" row points back at it.
        const qsizetype firstPageBody = ReadAll(output).indexOf("3 0 obj");
        QVERIFY(firstPageBody > 0);

        // Each update that adds something puts a field under this number and lists it in the
        // catalog's /Fields. The rows that add nothing clear objects.
        const int field = NextObjectNumber(output);
        const QByteArray fieldRef = QByteArray::number(field) + " 0 R";
        // Object 1 is taken as classic.pdf's catalog, and it must already have /Fields.
        QByteArray catalog = RunTool("qpdf", {"--show-object=1", output}).output.trimmed();
        QVERIFY2(catalog.contains("/Fields ["), catalog.constData());
        catalog.replace("/Fields [", "/Fields [ " + fieldRef + " ");
        const QByteArray amount = "BT /F1 24 Tf 60 700 Td (EUR 900.000,00) Tj ET";
        QMap<int, QByteArray> objects{{1, catalog}};
        QMap<int, qsizetype> pointers;
        QByteArray trailerKeys;
        // A signature widget named Firma2 on page 3 with no /V. Each row finishes it with /Rect
        // and, for the overlays, an appearance.
        const QByteArray emptyField = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Firma2) /F 4 /P 3 0 R ";
        if (update == "none") {
            objects.clear();
        } else if (update == "signature") {
            objects.clear();
            const QString twice = Path("passing-twice.pdf");
            QCOMPARE(Sign(output, twice, true, 0), QString());
            // The twice-signed file replaces output, so the checks below read it under the same
            // name.
            QVERIFY(QFile::remove(output) && QFile::rename(twice, output));
        } else if (update == "pdfsig signature") {
            objects.clear();
            const QString twice = Path("passing-twice.pdf");
            QCOMPARE(SignWithPdfsig(output, twice), QString());
            QVERIFY(QFile::remove(output) && QFile::rename(twice, output));
        } else if (update == "field") {
            objects[field] = emptyField + "/Rect [0 0 0 0] >>";
        } else if (update == "overlay" || update == "copied value") {
            QByteArray value;
            if (update == "copied value") {
                // Signature1's /V reference is copied into Firma2, so both fields point at the
                // same signature dictionary.
                const auto signature = QRegularExpression(R"(/T\s*\(Signature1\)\s*/V\s*(\d+ 0 R))")
                                           .match(QString::fromLatin1(ReadAll(output)));
                QVERIFY(signature.hasMatch());
                value = "/V " + signature.captured(1).toLatin1() + " ";
            }
            // The widget's appearance paints a white box over page 1 where the amount is drawn (60
            // 700), then draws the new amount there. Page 3 gets an /Annots array that lists the
            // widget.
            objects[field] =
                emptyField + value + "/Rect [50 690 350 740] /AP << /N " + QByteArray::number(field + 1) + " 0 R >> >>";
            objects[field + 1] = StreamObject("/Type /XObject /Subtype /Form /BBox [50 690 350 740] /Resources << "
                                              "/Font << /F1 8 0 R >> >>",
                                              "1 g 50 690 300 50 re f 0 g " + amount);
            objects[3] = page1 + "7 0 R /Annots [ " + fieldRef + " ] >>";
        } else if (update == "older body") {
            objects[field] = emptyField + "/Rect [0 0 0 0] >>";
            pointers[3] = firstPageBody; // a table entry only: the first page's first body
        } else if (update == "metadata") {
            objects[field] = emptyField + "/Rect [0 0 0 0] >>";
            // Stream 7 stays page 3's content but now declares itself XML metadata while carrying
            // the new amount.
            objects[7] = StreamObject("/Type /Metadata /Subtype /XML", amount);
        } else {
            objects[field] = emptyField + "/Rect [0 0 0 0] >>";
            objects[3] = page1 + QByteArray::number(field + 1) + " 0 R >>";
            objects[field + 1] = StreamObject({}, amount);
            // Page 3 gets a new content stream, and the trailer's /Info names the page object.
            trailerKeys = "/Info 3 0 R";
        }
        if (!objects.isEmpty())
            QVERIFY(AppendUpdate(output, objects, pointers, trailerKeys));
        QString check;
        QVERIFY2(QpdfCheckClean(output, &check), qPrintable(check));

        const FileReport report = Verify(output);
        QVERIFY2(!report.signatures.empty(), qPrintable(Describe(report)));
        const SignatureReport& first = report.signatures[0];
        QCOMPARE(QString::fromStdString(first.location), QString("Signature1"));
        QCOMPARE(first.verdict, Verdict::Valid);
        // If the coverage differs, the first signature's changes are printed with the report; they
        // are then compared with the row's list, in order.
        QVERIFY2(first.coverage == coverage, qPrintable(Describe(report) + "\n" + Changes(first).join(", ")));
        QCOMPARE(Changes(first), changes);
        // A field holding a copy of the first value is checked as a signature of its own, over the
        // same revision: it too does not cover the field added.
        for (const SignatureReport& s : report.signatures)
            if (s.location == "Firma2") {
                QCOMPARE(s.coverage, coverage);
                QCOMPARE(Changes(s), changes);
            }
        // Matches both the "signature" and "pdfsig signature" rows, and the added signature must
        // cover the whole file.
        if (update.endsWith("signature")) {
            QCOMPARE(report.signatures.size(), std::size_t(2));
            QCOMPARE(report.signatures[1].coverage, PdfCoverage::WholeDocument);
        }
    }

    void damagedPdf_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut in half") << "half";
        QTest::newRow("not a PDF after the header") << "garbage";
        QTest::newRow("byte range past the end") << "range";
    }
    void damagedPdf()
    {
        QFETCH(QString, damage);
        const QString output = Path("damaged-src.pdf");
        QCOMPARE(Sign(FixturePdf("classic.pdf"), output, false), QString());
        QByteArray pdf = ReadAll(output);
        if (damage == "half")
            pdf.truncate(pdf.size() / 2);
        else if (damage == "garbage")
            pdf = "%PDF-1.7\n" + QByteArray(5000, 'x');
        else
            pdf.chop(pdf.size() - pdf.lastIndexOf("%%EOF") - 3); // ByteRange now reaches past the end
        QVERIFY(WriteAll(Path("damaged.pdf"), pdf));
        const FileReport report = Verify(Path("damaged.pdf"));
        QVERIFY2(!report.AllValid(), qPrintable(Describe(report)));
        // Any signature reported at all must be Invalid, whichever damage the row made.
        for (const SignatureReport& s : report.signatures)
            QCOMPARE(s.verdict, Verdict::Invalid);
    }
};

QTEST_GUILESS_MAIN(TestVerifyPdf)
#include "tst_verify_pdf.moc"
