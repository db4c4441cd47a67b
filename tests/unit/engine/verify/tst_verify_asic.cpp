// ASiC verification: our own ASiC-S and ASiC-E containers (CAdES, SoftHSM), an ASiC-E with CAdES
// made by openssl and zipped by Python, an ASiC-E with XAdES made by xmlsec1, tampered entries,
// entries that no signature covers (added after signing, look-alike names, folders, META-INF files),
// manifest URIs that name a look-alike, extraction of the data files, and hostile containers.

#include "CountersignatureTestSupport.h"
#include "FormatVerifyHelpers.h"
#include "SoftwareKeyDevice.h"
#include "TokenDevice.h"
#include "signing/engine/cms/ASiCSigner.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;
using namespace telvar::test;

namespace {

// Writes a ZIP from name=path pairs, in order: "mimetype" stored, everything else deflated; names
// are taken as they are (hostile ones included).
const char* kZipScript = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for pair in sys.argv[2:]:
        name, path = pair.split('=', 1)
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_STORED if name == 'mimetype' else zipfile.ZIP_DEFLATED
        with open(path, 'rb') as f:
            z.writestr(info, f.read())
)";

// Every entry of a ZIP into a folder (Python, so no name check of ours is involved): name=path pairs.
const char* kUnzipScript = R"(
import sys, zipfile, os
with zipfile.ZipFile(sys.argv[1]) as z:
    for i, info in enumerate(z.infolist()):
        path = os.path.join(sys.argv[2], 'entry%d' % i)
        with open(path, 'wb') as f:
            f.write(z.read(info))
        print('%s=%s' % (info.filename, path))
)";

// Writes a ZIP from name=path pairs as kZipScript does, then takes the record of the entry at
// position argv[2] (-1: none) out of the central directory: the entry stays in the file, where a
// reader that walks the local headers finds it. argv[3]: "stream" writes as to a pipe (sizes in
// data descriptors after the data), "comment" adds an archive comment.
const char* kHideScript = R"(
import sys, zipfile, struct, io, warnings
warnings.simplefilter('ignore')
out, hide, how = sys.argv[1], int(sys.argv[2]), sys.argv[3]
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): pass
buf = io.BytesIO()
with zipfile.ZipFile(Pipe(buf) if how == 'stream' else buf, 'w') as z:
    for pair in sys.argv[4:]:
        name, path = pair.split('=', 1)
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_STORED if name == 'mimetype' else zipfile.ZIP_DEFLATED
        with open(path, 'rb') as f:
            z.writestr(info, f.read())
    if how == 'comment':
        z.comment = b'archivio PK firmato'
data = buf.getvalue()
if hide >= 0:
    end = data.rindex(b'PK\x05\x06')
    size, offset = struct.unpack('<II', data[end + 12:end + 20])
    records, at = [], offset
    while at < offset + size:
        n, x, c = struct.unpack('<HHH', data[at + 28:at + 34])
        records.append(data[at:at + 46 + n + x + c])
        at += 46 + n + x + c
    del records[hide]
    directory = b''.join(records)
    data = (data[:offset] + directory + data[offset + size:end] + data[end:end + 8] +
            struct.pack('<HHII', len(records), len(records), len(directory), offset) + data[end + 20:])
open(out, 'wb').write(data)
)";

// The text stored in the "mimetype" entry of an ASiC-E container.
const QByteArray kAsicE = "application/vnd.etsi.asic-e+zip";
// The ASiC-S mimetype text; hostileContainers uses it unless a row gives its own text.
const QByteArray kAsicS = "application/vnd.etsi.asic-s+zip";
// One shared content for every data entry that manifestContainer writes, so the manifest digest
// matches any of them and only the entry names differ.
const QByteArray kLookAlikeDoc = "documento firmato\n";

} // namespace

// Each slot builds containers as ZIP files written by Python from name=path pairs, passes them to
// VerifyFile through verify(), and checks the resulting FileReport. Two containers are signed once
// through SoftHSM in initTestCase; the others are signed by openssl or xmlsec1 with the RSA key of
// m_pki.
class TestVerifyAsic : public QObject {
    Q_OBJECT

private:
    // Holds every container, scratch file and unzip folder. Names such as "mt", "tampered.zip" or
    // "uncovered.zip" are reused across slots and simply overwritten.
    QTemporaryDir m_dir;
    // The software PKI from MakeTestPki; rsa.pem and rsa.key sign the openssl and xmlsec1
    // containers, and ca.pem is their anchor.
    QTemporaryDir m_pki;
    // Set by signWithToken to the CA of the token fixture; it is the anchor for m_simple and
    // m_extended.
    QString m_hsmCa;
    // Paths of the ASiC-S and ASiC-E containers signed in initTestCase. QtTest runs the _data
    // functions after initTestCase, so the rows can hold these paths.
    QString m_simple, m_extended;
    // Cache shared by entriesNoSignatureCovers and entryLeftOutOfTheCentralDirectory, so each
    // container is unzipped only once, by whichever slot needs it first.
    QHash<QString, QStringList> m_unzipped; // name=path pairs of a container's entries, by container

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString pki(const QString& name) const { return m_pki.filePath(name); }

    // Builds a new TrustAnchors from the PEM paths on every call and passes extractTo and
    // extractUncovered through as VerifyOptions.
    FileReport verify(const QString& file, const QStringList& anchors, const QString& extractTo = {},
                      bool extractUncovered = false)
    {
        engine::verify::VerifyOptions options;
        options.extractTo = extractTo.toStdString();
        options.extractUncovered = extractUncovered;
        return engine::verify::VerifyFile(file.toStdString(), AnchorsFrom(anchors), options);
    }

    // Opens a token labelled FIRMA in a temporary folder and records its CA in m_hsmCa. It then
    // signs the given files of m_dir into `name` with ASiCSigner and returns that path, or an
    // empty string on any failure.
    QString signWithToken(const QStringList& files, const QString& name)
    {
        QTemporaryDir tokenDir;
        auto token = OpenTokenDevice(tokenDir.path(), "FIRMA");
        if (!token->ok())
            return {};
        m_hsmCa = token->tokens.ca();
        engine::ASiCSigner signer;
        for (const QString& f : files)
            signer.SourceFiles.push_back(path(f).toStdString());
        signer.OutputFile = path(name).toStdString();
        // On failure the signer's message goes to the log, because initTestCase sees only an empty
        // path.
        if (auto s = signer.Sign(*token->device); !s) {
            qWarning("%s", s.error().message.c_str());
            return {};
        }
        return path(name);
    }

    // name=path pairs of every entry of `zip`, the contents copied into a folder of their own.
    QStringList unzip(const QString& zip, const QString& folder)
    {
        // Entries are written as entry0, entry1, … in `folder`, so hostile names never become
        // paths. Each output line pairs the stored name with that file; a failed run gives an
        // empty list.
        QDir().mkpath(folder);
        const ToolResult r = RunTool("python3", {"-c", kUnzipScript, zip, folder});
        return r.exitCode == 0 ? r.out().split('\n', Qt::SkipEmptyParts) : QStringList{};
    }

    bool zip(const QString& out, const QStringList& pairs)
    {
        // The old file is removed first, so that if Python fails the next verify cannot silently
        // read a container left over from an earlier row.
        QFile::remove(out);
        const ToolResult r = RunTool("python3", QStringList{"-c", kZipScript, out} + pairs);
        if (r.exitCode != 0)
            qWarning("%s", qPrintable(r.describe()));
        return r.exitCode == 0;
    }

    // Every file under `folder`, as paths relative to it.
    static QStringList FilesUnder(const QString& folder)
    {
        // Only files are listed, so empty folders are invisible. The list is sorted so that it can
        // be compared with expected lists whatever the order on disk.
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(folder).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    static QStringList Strings(const std::vector<std::string>& names)
    {
        QStringList list;
        for (const std::string& name : names)
            list << QString::fromStdString(name);
        return list;
    }

    // An ASiC-E whose manifest, signed by openssl, lists `uri` with the digest of `kLookAlikeDoc`;
    // every entry of `names` holds that same content (a folder entry none), so only the names tell
    // them apart.
    QString manifestContainer(const QString& out, const QByteArray& uri, const QStringList& names)
    {
        // The base64 SHA-256 of kLookAlikeDoc, which is the only digest the manifest lists.
        const QByteArray digest = QCryptographicHash::hash(kLookAlikeDoc, QCryptographicHash::Sha256).toBase64();
        // The URI is HTML-escaped before it goes into the attribute, so rows with '&', '<' or
        // quotes still give well-formed XML and carry the intended characters after parsing.
        const QString manifest =
            file(out + ".xml", "<asic:ASiCManifest xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\" "
                               "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><asic:SigReference "
                               "URI=\"META-INF/signature001.p7s\"/><asic:DataObjectReference URI=\"" +
                                   QString::fromUtf8(uri).toHtmlEscaped().toUtf8() +
                                   "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                   "<ds:DigestValue>" +
                                   digest + "</ds:DigestValue></asic:DataObjectReference></asic:ASiCManifest>");
        // openssl makes a CAdES signature over the manifest with the RSA key of m_pki, so
        // pki("ca.pem") is the anchor for these containers.
        const ToolResult signedCms = RunTool(
            "openssl", {"cms", "-sign", "-binary", "-cades", "-in", manifest, "-signer", pki("rsa.pem"), "-inkey",
                        pki("rsa.key"), "-outform", "DER", "-out", path(out + ".p7s"), "-md", "sha256"});
        if (signedCms.exitCode != 0) {
            qWarning("%s", qPrintable(signedCms.describe()));
            return {};
        }
        // mimetype is written first and, through kZipScript, stored uncompressed.
        QStringList pairs{"mimetype=" + file("mt", kAsicE)};
        const QString content = file(out + ".doc", kLookAlikeDoc);
        const QString none = file(out + ".none", {});
        // Names ending in "/" are folder entries and get the empty file; every other name gets
        // kLookAlikeDoc.
        for (const QString& name : names)
            pairs << name + "=" + (name.endsWith('/') ? none : content);
        // The manifest and its signature come after the data entries, so the data entries keep the
        // order given by the row.
        pairs << "META-INF/ASiCManifest001.xml=" + manifest << "META-INF/signature001.p7s=" + path(out + ".p7s");
        return zip(path(out), pairs) ? path(out) : QString();
    }

    // Writes `content` into m_dir under `name` and returns the path; a failed write is not
    // reported here.
    QString file(const QString& name, const QByteArray& content)
    {
        WriteAll(path(name), content);
        return path(name);
    }

    // A copy of `container` with entry `name` replaced by `content` (or added, when absent).
    QString withEntry(const QString& container, const QString& name, const QByteArray& content, const QString& out)
    {
        // The copy keeps the original entry order, and a replaced entry stays where it was.
        // Matching on name + "=" avoids catching an entry whose name merely starts with `name`.
        QStringList pairs = unzip(container, path(out + ".d"));
        const QString replacement = file(out + ".new", content);
        bool replaced = false;
        for (QString& pair : pairs)
            if (pair.startsWith(name + "=")) {
                pair = name + "=" + replacement;
                replaced = true;
            }
        // Absent entries are appended at the end, after META-INF.
        if (!replaced)
            pairs << name + "=" + replacement;
        return zip(path(out), pairs) ? path(out) : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_pki.isValid());
        // Only the "rsa" key is requested; the slots use rsa.pem, rsa.key, rsa.der and ca.pem.
        const QString error = MakeTestPki(m_pki.path(), {"rsa"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        file("Contratto.pdf", "%PDF-1.4 contratto\n");
        // A non-ASCII entry name, so that name comparisons, extraction and look-alike rows deal
        // with UTF-8 bytes.
        file("allegato è.txt", "allegato con nome accentato\n");
        // One source file, for which the slots expect an ASiC-S; the two files on the next line
        // are expected to give an ASiC-E.
        m_simple = signWithToken({"Contratto.pdf"}, "simple.asics");
        m_extended = signWithToken({"Contratto.pdf", "allegato è.txt"}, "extended.asice");
        QVERIFY(!m_simple.isEmpty() && !m_extended.isEmpty());
    }

    // Rows give the container, the format name expected in the report, and the entry names its
    // signature must cover.
    void ourContainersAreValid_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("covered");
        QTest::newRow("ASiC-S") << m_simple << "ASiC-S" << QStringList{"Contratto.pdf"};
        QTest::newRow("ASiC-E") << m_extended << "ASiC-E" << QStringList{"Contratto.pdf", "allegato è.txt"};
    }

    void ourContainersAreValid()
    {
        QFETCH(QString, container);
        QFETCH(QString, kind);
        QFETCH(QStringList, covered);
        FileReport report = verify(container, {m_hsmCa});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(QString::fromStdString(report.format), kind);
        QCOMPARE(report.signatures.size(), std::size_t(1));
        const SignatureReport& s = report.signatures[0];
        QCOMPARE(QString::fromStdString(s.format), kind + "/CAdES");
        QStringList entries;
        for (const auto& e : s.coveredEntries)
            entries << QString::fromStdString(e);
        QCOMPARE(entries, covered);
        // The fiscal code comes from the certificate on the token fixture.
        QCOMPARE(s.fiscalCode, std::string("RSSMRA80A01H501U"));
        QVERIFY(!s.claimedSigningTime.empty());
        QVERIFY(s.detail.empty());
        QVERIFY(report.uncoveredContent.empty());

        // The same container against an unrelated anchor: the signature itself still checks, and
        // only the trust step fails, with NoTrustAnchor.
        report = verify(container, {pki("ca.pem")});
        QCOMPARE(report.signatures.at(0).verdict, Verdict::Indeterminate);
        QCOMPARE(report.signatures.at(0).reason, Reason::NoTrustAnchor);
    }

    // One byte of a data file changed, the manifest's digest changed, the signature damaged.
    void tamperedEntries_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Reason>("reason");
        // A one-letter change in the data leaves the signature over it intact, so the failure must
        // be a digest mismatch rather than Malformed.
        QTest::newRow("ASiC-S data") << m_simple << "Contratto.pdf" << QByteArray("%PDF-1.4 contratta\n")
                                     << Reason::ContentDigestMismatch;
        QTest::newRow("ASiC-E data") << m_extended << "allegato è.txt" << QByteArray("allegato con nome accentatO\n")
                                     << Reason::ContentDigestMismatch;
        // The empty content tells tamperedEntries to compute the changed manifest itself, from the
        // container's own manifest.
        QTest::newRow("ASiC-E data removed from manifest's view")
            << m_extended << "META-INF/ASiCManifest001.xml" << QByteArray() << Reason::ContentDigestMismatch;
        // A few bytes that are not a signature, put in place of the ASiC-S signature entry, must
        // be reported as Malformed.
        QTest::newRow("signature") << m_simple << "META-INF/signature.p7s" << QByteArray("\x30\x03\x02\x01\x01")
                                   << Reason::Malformed;
    }

    void tamperedEntries()
    {
        QFETCH(QString, container);
        QFETCH(QString, entry);
        QFETCH(QByteArray, content);
        QFETCH(Reason, reason);
        // Only the manifest row has empty content.
        if (content.isEmpty()) {
            // The manifest with one digest character changed: the signature over it no longer holds.
            const QStringList pairs = unzip(container, path("manifest.d"));
            for (const QString& pair : pairs)
                if (pair.startsWith(entry + "="))
                    content = ReadAll(pair.mid(entry.size() + 1));
            // "<ds:DigestValue>" is 16 bytes long, so +20 points at the fifth character of the
            // first digest value.
            const qsizetype at = content.indexOf("<ds:DigestValue>") + 20;
            // Swapping A and B keeps the value valid base64 but changes the digest the manifest
            // claims.
            content[at] = content[at] == 'A' ? 'B' : 'A';
        }
        // withEntry keeps every other entry, so the container differs from the signed one only in
        // `entry`.
        const QString tampered = withEntry(container, entry, content, "tampered.zip");
        QVERIFY(!tampered.isEmpty());
        const FileReport report = verify(tampered, {m_hsmCa});
        // Exactly one report is expected; a parse failure would give none, and the message then
        // shows the whole report.
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
        QVERIFY2(report.signatures[0].reason == reason, qPrintable(Describe(report)));
    }

    // Entries added to a signed container: the signature still holds for what it covers, but the
    // file is not valid as a whole and names each entry as stored; extraction writes the covered
    // data files only, and every data file when asked (never a folder or a META-INF file).
    void entriesNoSignatureCovers_data()
    {
        // The container each row extends; the first row seen for a container unzips it and fills
        // m_unzipped.
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("added");     // name=content; a name ending in "/" is a folder entry
        // Folders and anything under an upper-case META-INF never appear here; a lower-case
        // meta-inf/ is plain data and does.
        QTest::addColumn<QStringList>("extraData"); // what the extraction of every data file adds
        const QString e = m_extended;
        // The signed name uses a precomposed è, so this name only looks the same; as bytes it is a
        // different entry.
        const QString decomposed = QString::fromUtf8("allegato e\xcc\x80.txt"); // e + combining grave accent
        QTest::newRow("beside the signed files")
            << e << QStringList{"aggiunto.txt=aggiunto dopo la firma"} << QStringList{"aggiunto.txt"};
        QTest::newRow("in a subfolder") << e << QStringList{"copia/Contratto.pdf=%PDF-1.4 altro"}
                                        << QStringList{"copia/Contratto.pdf"};
        QTest::newRow("differing in case")
            << e << QStringList{"contratto.pdf=%PDF-1.4 altro"} << QStringList{"contratto.pdf"};
        // %2E is the encoded form of '.', which would decode to the signed name; the stored name
        // is literal, so it is a new entry.
        QTest::newRow("percent-encoded look-alike")
            << e << QStringList{"Contratto%2Epdf=%PDF-1.4 altro"} << QStringList{"Contratto%2Epdf"};
        QTest::newRow("percent-encoded accent")
            << e << QStringList{"allegato%20%C3%A8.txt=altro"} << QStringList{"allegato%20%C3%A8.txt"};
        QTest::newRow("decomposed accent") << e << QStringList{decomposed + "=altro"} << QStringList{decomposed};
        QTest::newRow("mimetype in a subfolder")
            << e << QStringList{"copia/mimetype=" + kAsicE} << QStringList{"copia/mimetype"};
        QTest::newRow("META-INF in lower case")
            << e << QStringList{"meta-inf/manifest.xml=<manifest/>"} << QStringList{"meta-inf/manifest.xml"};
        QTest::newRow("unknown file in META-INF")
            << e << QStringList{"META-INF/nota.pdf=%PDF-1.4 nota"} << QStringList{};
        QTest::newRow("signature name in a folder of META-INF")
            << e << QStringList{"META-INF/vecchie/signature.p7s=altro"} << QStringList{};
        QTest::newRow("empty folder") << e << QStringList{"vuota/="} << QStringList{};
        // A folder entry that carries bytes under a signed file's name; it is reported as
        // uncovered but never extracted.
        QTest::newRow("folder holding data") << e << QStringList{"Contratto.pdf/=dati nascosti"} << QStringList{};
        // The uncovered list follows container order, so this row expects zeta.txt,
        // META-INF/nota.txt, alfa/ and alfa/beta.txt in that order, while only the two data files
        // are extracted.
        QTest::newRow("several, in container order")
            << e << QStringList{"zeta.txt=z", "META-INF/nota.txt=n", "alfa/=", "alfa/beta.txt=b"}
            << QStringList{"zeta.txt", "alfa/beta.txt"};
        // In an ASiC-S an unknown META-INF file is reported as uncovered too, and it is not
        // extracted.
        QTest::newRow("ASiC-S: file in META-INF")
            << m_simple << QStringList{"META-INF/altro.txt=altro"} << QStringList{};
    }

    void entriesNoSignatureCovers()
    {
        QFETCH(QString, container);
        QFETCH(QStringList, added);
        QFETCH(QStringList, extraData);
        // Unzipped once per container: each row only zips.
        const QString unzipped = path(container == m_simple ? "uncovered-s.d" : "uncovered-e.d");
        if (!m_unzipped.contains(container))
            m_unzipped[container] = unzip(container, unzipped);
        // The container's original entries come first and the row's additions follow, in row
        // order.
        QStringList pairs = m_unzipped[container];
        QStringList names;
        for (const QString& entry : added) {
            const QString name = entry.section('=', 0, 0);
            names << name;
            // The file name carries the count so far (uncovered.new1, uncovered.new2, …), so
            // several additions in one row do not overwrite each other. For "vuota/=" the text
            // after '=' is empty, giving an empty file.
            pairs << name + "=" + file("uncovered.new" + QString::number(names.size()), entry.section('=', 1).toUtf8());
        }
        QVERIFY(zip(path("uncovered.zip"), pairs));

        QTemporaryDir out;
        // Only covered data files are extracted, into a fresh folder per call.
        FileReport report = verify(path("uncovered.zip"), {m_hsmCa}, out.path());
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QVERIFY2(report.signatures[0].verdict == Verdict::Valid, qPrintable(Describe(report)));
        const QStringList covered = Strings(report.signatures[0].coveredEntries);
        const QStringList signedFiles =
            container == m_simple ? QStringList{"Contratto.pdf"} : QStringList{"Contratto.pdf", "allegato è.txt"};
        // The added entries must not change what the signature covers, even when one looks like a
        // signed name.
        QCOMPARE(covered, signedFiles);
        // uncoveredContent lists names as stored, byte for byte, in the order the entries were
        // added.
        QCOMPARE(Strings(report.uncoveredContent), names);
        QVERIFY(!report.AllValid());
        QVERIFY(!report.extractionFailure);
        QCOMPARE(FilesUnder(out.path()), covered);

        QTemporaryDir all;
        // With extractUncovered on, uncovered data files are extracted too, but folders and
        // META-INF files still are not.
        report = verify(path("uncovered.zip"), {m_hsmCa}, all.path(), true);
        QCOMPARE(Strings(report.uncoveredContent), names);
        QStringList everything = covered + extraData;
        everything.sort();
        QCOMPARE(FilesUnder(all.path()), everything);
    }

    // What a container may hold besides its data: folder entries on the path of signed files, and
    // the files of META-INF that the formats define. None of them is content a signature misses.
    void formatFilesAreNotUncovered()
    {
        // The URI decodes to "cartella/doc uno.txt". The folders on that path and the META-INF
        // files a format defines must not count as uncovered, and neither must META-INF/ itself.
        const QString container =
            manifestContainer("folders.asice", "cartella/doc%20uno.txt",
                              {"META-INF/", "cartella/", "cartella/doc uno.txt", "META-INF/manifest.xml",
                               "META-INF/timestamp.tst", "META-INF/evidencerecord.ers"});
        QVERIFY(!container.isEmpty());
        const FileReport report = verify(container, {pki("ca.pem")});
        // On failure the message also names any entries reported as uncovered.
        QVERIFY2(report.AllValid(), qPrintable(Describe(report) + Strings(report.uncoveredContent).join(", ")));
        QCOMPARE(Strings(report.signatures[0].coveredEntries), QStringList{"cartella/doc uno.txt"});
    }

    // A manifest URI is decoded once and compared byte for byte with the stored names: it never
    // takes a look-alike for the signed entry, nor a name it could be normalised into.
    void manifestUriNamesOneEntryExactly_data()
    {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("covered"); // empty: the signed entry is not found
        QTest::addColumn<QStringList>("uncovered");
        // Each row has the manifest URI, the stored entries (all holding kLookAlikeDoc), the names
        // the signature covers, and the names left uncovered.
        QTest::newRow("as stored") << QByteArray("doc.txt") << QStringList{"doc.txt"} << QStringList{"doc.txt"}
                                   << QStringList{};
        // One decoding of %2E gives '.', so the URI names doc.txt.
        QTest::newRow("an unreserved letter encoded")
            << QByteArray("doc%2Etxt") << QStringList{"doc.txt"} << QStringList{"doc.txt"} << QStringList{};
        // One decoding of %252E gives "%2E", so the URI names the stored "doc%2Etxt" and doc.txt
        // is left uncovered.
        QTest::newRow("encoded twice names the encoded look-alike")
            << QByteArray("doc%252Etxt") << QStringList{"doc.txt", "doc%2Etxt"} << QStringList{"doc%2Etxt"}
            << QStringList{"doc.txt"};
        QTest::newRow("decoded beside an encoded look-alike")
            << QByteArray("doc%2Etxt") << QStringList{"doc.txt", "doc%2Etxt"} << QStringList{"doc.txt"}
            << QStringList{"doc%2Etxt"};
        // Decoding yields a NUL byte, and no stored name holds it, so no entry matches, even
        // though the name before the NUL does.
        QTest::newRow("NUL cutting the name")
            << QByteArray("doc.txt%00.pdf") << QStringList{"doc.txt"} << QStringList{} << QStringList{"doc.txt"};
        QTest::newRow("another case") << QByteArray("Doc.txt") << QStringList{"doc.txt"} << QStringList{}
                                      << QStringList{"doc.txt"};
        // The segments are not resolved, so "x/../doc.txt" matches no stored name.
        QTest::newRow("parent segment") << QByteArray("x/../doc.txt") << QStringList{"doc.txt"} << QStringList{}
                                        << QStringList{"doc.txt"};
        QTest::newRow("encoded parent segment")
            << QByteArray("x%2F..%2Fdoc.txt") << QStringList{"doc.txt"} << QStringList{} << QStringList{"doc.txt"};
        // A trailing "/" names the folder entry, which holds no data. The data entry is then not
        // covered, and both entries are left uncovered.
        QTest::newRow("a folder's name") << QByteArray("doc.txt/") << QStringList{"doc.txt", "doc.txt/"}
                                         << QStringList{} << QStringList{"doc.txt", "doc.txt/"};
    }

    void manifestUriNamesOneEntryExactly()
    {
        QFETCH(QByteArray, uri);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, covered);
        QFETCH(QStringList, uncovered);
        const QString container = manifestContainer("uri.asice", uri, entries);
        QVERIFY(!container.isEmpty());
        const FileReport report = verify(container, {pki("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        const SignatureReport& s = report.signatures[0];
        // An empty covered list means the signed entry is not found, which makes the signature
        // Invalid with SignedContentMissing.
        if (covered.isEmpty())
            QVERIFY2(s.verdict == Verdict::Invalid && s.reason == Reason::SignedContentMissing,
                     qPrintable(Describe(report)));
        else
            QVERIFY2(s.verdict == Verdict::Valid, qPrintable(Describe(report)));
        QCOMPARE(Strings(s.coveredEntries), covered);
        QCOMPARE(Strings(report.uncoveredContent), uncovered);
        // The file is valid as a whole only when nothing is left uncovered.
        QCOMPARE(report.AllValid(), uncovered.isEmpty());
    }

    // A countersignature in the CMS of a container's signature: its own report after it, which a
    // changed data file does not touch (it signs the signature value, not the entries).
    void countersignedContainer()
    {
        QString signature;
        // The only .p7s under META-INF in the ASiC-E is the container's signature; its stored name
        // and its unzipped path are both kept in the pair.
        for (const QString& pair : unzip(m_extended, path("cs.d")))
            if (pair.startsWith("META-INF/") && pair.section('=', 0, 0).endsWith(".p7s"))
                signature = pair;
        QVERIFY(!signature.isEmpty());
        CountersignatureLevel level;
        level.certificate = pki("rsa.pem");
        level.key = pki("rsa.key");
        QCOMPARE(AddCountersignatures(signature.section('=', 1), path("cs.p7s"), {level}), QString());
        const QString countersigned =
            withEntry(m_extended, signature.section('=', 0, 0), ReadAll(path("cs.p7s")), "countersigned.asice");
        QVERIFY(!countersigned.isEmpty());

        FileReport report = verify(countersigned, {m_hsmCa, pki("ca.pem")});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(2));
        // The main signature still covers both data files once the CMS carries a countersignature.
        QCOMPARE(report.signatures[0].coveredEntries.size(), std::size_t(2));
        // The second report names, by its number, the signature it countersigns.
        QCOMPARE(report.signatures[1].countersigns, std::optional<int>(1));
        QCOMPARE(QString::fromStdString(report.signatures[1].format), QString("ASiC-E/CAdES"));
        QVERIFY(report.signatures[1].coveredEntries.empty());

        // Changing a data file breaks the main signature's digest, but the countersignature covers
        // only the signature value, so it stays Valid.
        const QString tampered =
            withEntry(countersigned, "Contratto.pdf", "%PDF-1.4 contratta\n", "countersigned-tampered.asice");
        report = verify(tampered, {m_hsmCa, pki("ca.pem")});
        QCOMPARE(report.signatures.size(), std::size_t(2));
        QCOMPARE(report.signatures[0].reason, Reason::ContentDigestMismatch);
        QCOMPARE(report.signatures[1].verdict, Verdict::Valid);
    }

    // CAdES over a manifest with openssl, zipped by Python; XAdES detached over the entries by xmlsec1.
    void independentContainers()
    {
        const QByteArray doc = "documento indipendente\n";
        // The digest that the hand-written manifest lists for "doc%20uno.txt", which decodes to
        // the stored "doc uno.txt".
        const QByteArray digest = QCryptographicHash::hash(doc, QCryptographicHash::Sha256).toBase64();
        const QString manifest =
            file("m.xml", "<asic:ASiCManifest xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\" "
                          "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><asic:SigReference "
                          "URI=\"META-INF/signature001.p7s\"/><asic:DataObjectReference URI=\"doc%20uno.txt\">"
                          "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
                              digest + "</ds:DigestValue></asic:DataObjectReference></asic:ASiCManifest>");
        const ToolResult signedCms =
            RunTool("openssl", {"cms", "-sign", "-binary", "-cades", "-in", manifest, "-signer", pki("rsa.pem"),
                                "-inkey", pki("rsa.key"), "-outform", "DER", "-out", path("sig.p7s"), "-md", "sha256"});
        QVERIFY2(signedCms.exitCode == 0, qPrintable(signedCms.describe()));
        // This call also writes "mt", which the XAdES containers below reuse through path("mt").
        QVERIFY(zip(path("openssl.asice"),
                    {"mimetype=" + file("mt", kAsicE), "doc uno.txt=" + file("d1", doc),
                     "META-INF/ASiCManifest001.xml=" + manifest, "META-INF/signature001.p7s=" + path("sig.p7s")}));
        FileReport report = verify(path("openssl.asice"), {pki("ca.pem")});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].coveredEntries, std::vector<std::string>{"doc uno.txt"});

        // XAdES with two detached references, resolved by xmlsec1 from the files beside the template.
        QDir().mkpath(path("x"));
        WriteAll(path("x/a.txt"), "primo\n");
        WriteAll(path("x/b b.txt"), "secondo\n");
        // The SHA-256 of the signer's DER certificate, placed in SigningCertificateV2 so that it
        // matches the certificate xmlsec1 adds to KeyInfo.
        const QByteArray certDigest =
            QCryptographicHash::hash(ReadAll(pki("rsa.der")), QCryptographicHash::Sha256).toBase64();
        // Each reference ends with an empty DigestValue, which xmlsec1 fills in when it signs.
        const QByteArray ref = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                               "<ds:DigestValue/></ds:Reference>";
        const QByteArray time = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate).toLatin1();
        WriteAll(path("x/tpl.xml"),
                 "<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\"><ds:Signature "
                 "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\"><ds:SignedInfo><ds:CanonicalizationMethod "
                 "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
                 "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"a.txt\">" +
                     ref + "<ds:Reference URI=\"b%20b.txt\">" + ref +
                     "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#SP\">" + ref +
                     "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo><ds:Object>"
                     "<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S\">"
                     "<xades:SignedProperties Id=\"SP\"><xades:SignedSignatureProperties><xades:SigningTime>" +
                     time +
                     "</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest>"
                     "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
                     certDigest +
                     "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
                     "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>"
                     "</ds:Object></ds:Signature></asic:XAdESSignatures>");
        // With x as the working folder, xmlsec1 resolves the relative URIs a.txt and b%20b.txt to
        // the files there.
        ToolOptions inFolder;
        inFolder.workDir = path("x");
        // --id-attr:Id registers Id on SignedProperties, so that the "#SP" reference can be
        // resolved.
        const ToolResult signedXml =
            RunTool("xmlsec1",
                    {"--sign", "--privkey-pem", pki("rsa.key") + "," + pki("rsa.pem"), "--id-attr:Id",
                     "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--output", "signatures.xml", "tpl.xml"},
                    inFolder);
        QVERIFY2(signedXml.exitCode == 0, qPrintable(signedXml.describe()));
        // path("mt") was written by the openssl part above, so this list depends on that part
        // running first.
        const QStringList entries = {"mimetype=" + path("mt"), "a.txt=" + path("x/a.txt"),
                                     "b b.txt=" + path("x/b b.txt"),
                                     "META-INF/signatures.xml=" + path("x/signatures.xml")};
        QVERIFY(zip(path("xades.asice"), entries));
        report = verify(path("xades.asice"), {pki("ca.pem")});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].format, std::string("ASiC-E/XAdES"));
        QCOMPARE(report.signatures[0].coveredEntries, (std::vector<std::string>{"a.txt", "b b.txt"}));

        // One letter changed in the second file's content. The entry keeps its name "b b.txt";
        // only the source path changes.
        WriteAll(path("x/b2.txt"), "secondO\n");
        QVERIFY(zip(path("xades-tampered.asice"),
                    QStringList(entries).replaceInStrings(path("x/b b.txt"), path("x/b2.txt"))));
        report = verify(path("xades-tampered.asice"), {pki("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].reason, Reason::ContentDigestMismatch);

        // The referenced entry missing from the container.
        QVERIFY(zip(path("xades-missing.asice"), {entries[0], entries[1], entries[3]}));
        report = verify(path("xades-missing.asice"), {pki("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].reason, Reason::SignedContentMissing);

        // Unsigned content in the signature file, beside the signature and inside it: the signature
        // holds for the entries it covers, the file is not valid as a whole and names each place
        // with the entry that holds it.
        const QByteArray signatures = ReadAll(path("x/signatures.xml"));
        // The first addition becomes the second ds:Object of the Signature, since
        // QualifyingProperties sits in the first; the second puts a Nota beside the Signature
        // under the root.
        const QByteArray unsigned_ = "<ds:Object><Nota>importo 900.000,00</Nota></ds:Object>";
        const QList<std::pair<QByteArray, QByteArray>> additions = {
            {"</ds:Signature>", unsigned_ + "</ds:Signature>"},
            {"</ds:Signature>", "</ds:Signature><Nota>importo 900.000,00</Nota>"}};
        const QStringList places = {"META-INF/signatures.xml:/asic:XAdESSignatures/ds:Signature/ds:Object[2]",
                                    "META-INF/signatures.xml:/asic:XAdESSignatures/Nota"};
        for (qsizetype i = 0; i < additions.size(); ++i) {
            QByteArray changed = signatures;
            changed.replace(additions[i].first, additions[i].second);
            // Makes sure the replacement found its marker, so an unchanged file is never taken for
            // a tampered one.
            QVERIFY(changed != signatures);
            WriteAll(path("x/signatures-changed.xml"), changed);
            // Each round overwrites xades-unsigned.asice, changing only the file behind
            // META-INF/signatures.xml.
            QVERIFY(zip(path("xades-unsigned.asice"), QStringList(entries).replaceInStrings(
                                                          path("x/signatures.xml"), path("x/signatures-changed.xml"))));
            report = verify(path("xades-unsigned.asice"), {pki("ca.pem")});
            QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
            QCOMPARE(report.signatures[0].verdict, Verdict::Valid);
            QCOMPARE(report.signatures[0].coveredEntries, (std::vector<std::string>{"a.txt", "b b.txt"}));
            QCOMPARE(Strings(report.uncoveredContent), QStringList{places[i]});
            QVERIFY(!report.AllValid());
        }
    }

    // A same-document reference of a container's signature names the part of the signature file it
    // covers, and gives what was signed.
    void xadesObjectInsideTheSignatureFile()
    {
        const QByteArray certDigest =
            QCryptographicHash::hash(ReadAll(pki("rsa.der")), QCryptographicHash::Sha256).toBase64();
        const QByteArray ref = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                               "<ds:DigestValue/></ds:Reference>";
        const QByteArray time = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate).toLatin1();
        QDir().mkpath(path("o"));
        // The reference "#nota" points at a ds:Object inside the same signature file, and there
        // are no data entries.
        WriteAll(path("o/tpl.xml"),
                 "<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\"><ds:Signature "
                 "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\"><ds:SignedInfo><ds:CanonicalizationMethod "
                 "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
                 "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"#nota\">" +
                     ref + "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#SP\">" + ref +
                     "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>"
                     "<ds:Object Id=\"nota\">nota firmata</ds:Object><ds:Object>"
                     "<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S\">"
                     "<xades:SignedProperties Id=\"SP\"><xades:SignedSignatureProperties><xades:SigningTime>" +
                     time +
                     "</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest>"
                     "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
                     certDigest +
                     "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
                     "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>"
                     "</ds:Object></ds:Signature></asic:XAdESSignatures>");
        ToolOptions inFolder;
        inFolder.workDir = path("o");
        // The second --id-attr:Id lets xmlsec1 find the ds:Object with Id "nota".
        const ToolResult signedXml =
            RunTool("xmlsec1",
                    {"--sign", "--privkey-pem", pki("rsa.key") + "," + pki("rsa.pem"), "--id-attr:Id",
                     "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--id-attr:Id",
                     "http://www.w3.org/2000/09/xmldsig#:Object", "--output", "signatures.xml", "tpl.xml"},
                    inFolder);
        QVERIFY2(signedXml.exitCode == 0, qPrintable(signedXml.describe()));
        // The container holds only mimetype and the signature file, so the covered part can only
        // be the Object inside it.
        QVERIFY(zip(path("xades-object.asice"),
                    {"mimetype=" + file("mt", kAsicE), "META-INF/signatures.xml=" + path("o/signatures.xml")}));
        const FileReport report = verify(path("xades-object.asice"), {pki("ca.pem")});
        QVERIFY2(report.signatures.size() == 1 && report.signatures[0].verdict == Verdict::Valid,
                 qPrintable(Describe(report)));
        // Object[1] is the signed "nota" object, which comes before the Object holding
        // QualifyingProperties.
        const QString place = "META-INF/signatures.xml:/asic:XAdESSignatures/ds:Signature/ds:Object[1]";
        QCOMPARE(Strings(report.signatures[0].coveredEntries), QStringList{place});
        QCOMPARE(report.signatures[0].signedParts.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(report.signatures[0].signedParts[0].covers), place);
        QVERIFY(QByteArray::fromStdString(report.signatures[0].signedParts[0].content).contains("nota firmata"));
        QVERIFY2(report.uncoveredContent.empty(), qPrintable(Strings(report.uncoveredContent).join(", ")));
    }

    void extractsDataFilesOnly()
    {
        QTemporaryDir out;
        FileReport report = verify(m_extended, {m_hsmCa}, out.path());
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QVERIFY(!report.extractionFailure);
        QCOMPARE(report.extracted.size(), std::size_t(2));
        // FolderEntries lists only the top-level files, so mimetype and META-INF content must be
        // absent and exactly the two data files present.
        QCOMPARE(FolderEntries(out.path()), (QStringList{"Contratto.pdf", "allegato è.txt"}));
        QCOMPARE(ReadAll(out.filePath("allegato è.txt")), ReadAll(path("allegato è.txt")));

        // Never replacing what is there.
        WriteAll(out.filePath("Contratto.pdf"), "mio");
        report = verify(m_extended, {m_hsmCa}, out.path());
        QVERIFY(report.extractionFailure.has_value());
        QCOMPARE(ReadAll(out.filePath("Contratto.pdf")), QByteArray("mio"));
    }

    void hostileContainers_data()
    {
        QTest::addColumn<QStringList>("names");
        // Each row lists entry names in order: "mimetype" gets the ASiC-S text, META-INF names get
        // the real signature, and all others get Contratto.pdf.
        QTest::newRow("parent folder") << QStringList{"mimetype", "../evil.txt", "META-INF/signature.p7s"};
        QTest::newRow("absolute") << QStringList{"mimetype", "/tmp/evil.txt", "META-INF/signature.p7s"};
        QTest::newRow("backslash") << QStringList{"mimetype", "..\\evil.txt", "META-INF/signature.p7s"};
        QTest::newRow("twice") << QStringList{"mimetype", "Contratto.pdf", "Contratto.pdf", "META-INF/signature.p7s"};
        QTest::newRow("no signature") << QStringList{"mimetype", "Contratto.pdf"};
        // Text after ':' replaces the mimetype content, here a plain ZIP type.
        QTest::newRow("other mimetype") << QStringList{"mimetype:application/zip", "Contratto.pdf",
                                                       "META-INF/signature.p7s"};
    }

    void hostileContainers()
    {
        QFETCH(QStringList, names);
        const QStringList original = unzip(m_simple, path("hostile.d"));
        QString signature;
        // Takes the path of the unzipped ASiC-S signature, so hostile rows carry a real signature
        // over Contratto.pdf.
        for (const QString& pair : original)
            if (pair.startsWith("META-INF/signature.p7s="))
                signature = pair.section('=', 1);
        QStringList pairs;
        for (const QString& name : names) {
            if (name.startsWith("mimetype"))
                pairs << "mimetype=" + file("hmt", name.contains(':') ? name.section(':', 1).toLatin1() : kAsicS);
            else if (name.startsWith("META-INF"))
                pairs << name + "=" + signature;
            else
                pairs << name + "=" + path("Contratto.pdf");
        }
        QVERIFY(zip(path("hostile.zip"), pairs));
        QTemporaryDir out;
        QDir().mkpath(out.filePath("inner"));
        const FileReport report = verify(path("hostile.zip"), {m_hsmCa}, out.filePath("inner"));
        QVERIFY2(!report.AllValid(), qPrintable(Describe(report)));
        QVERIFY(!QFileInfo::exists(out.filePath("evil.txt")));
        QVERIFY(!QFileInfo::exists("/tmp/evil.txt"));
    }

    // An entry whose record was taken out of the central directory: libzip never sees it, a reader
    // that walks the local headers extracts it (a look-alike of the signed file among them). The
    // container means different things to different readers and is refused; the same layouts with
    // every entry listed (data descriptors, an archive comment) are read as before.
    void entryLeftOutOfTheCentralDirectory_data()
    {
        // In each name, the "!" is dropped and the entry gets hidden.doc's content instead of the
        // signed content.
        QTest::addColumn<QStringList>("names"); // in file order; "!" before a name: other content
        QTest::addColumn<int>("hidden");        // the position whose directory record goes, -1 none
        QTest::addColumn<QString>("how");
        const QStringList signedOnes{"mimetype", "Contratto.pdf", "META-INF/signature.p7s"};
        QTest::newRow("every entry listed") << signedOnes << -1 << "";
        QTest::newRow("every entry listed, written as a stream") << signedOnes << -1 << "stream";
        QTest::newRow("every entry listed, with a comment") << signedOnes << -1 << "comment";
        QTest::newRow("after the signed entries") << signedOnes + QStringList{"!nascosto.txt"} << 3 << "";
        // Position 1 is the first, look-alike Contratto.pdf, which a local-header reader meets
        // before the signed one.
        QTest::newRow("before the signed file, under its name")
            << QStringList{"mimetype", "!Contratto.pdf", "Contratto.pdf", "META-INF/signature.p7s"} << 1 << "";
        QTest::newRow("first in the file") << QStringList{"!nascosto.txt"} + signedOnes << 0 << "";
        QTest::newRow("written as a stream") << signedOnes + QStringList{"!nascosto.txt"} << 3 << "stream";
        QTest::newRow("with a comment") << signedOnes + QStringList{"!nascosto.txt"} << 3 << "comment";
    }

    void entryLeftOutOfTheCentralDirectory()
    {
        QFETCH(QStringList, names);
        QFETCH(int, hidden);
        QFETCH(QString, how);
        // Shares the cache folder with entriesNoSignatureCovers, so whichever slot runs first does
        // the unzipping.
        if (!m_unzipped.contains(m_simple))
            m_unzipped[m_simple] = unzip(m_simple, path("uncovered-s.d"));
        QMap<QString, QString> contents;
        for (const QString& pair : m_unzipped[m_simple])
            contents[pair.section('=', 0, 0)] = pair.section('=', 1);
        const QString other = file("hidden.doc", "%PDF-1.4 importo 900.000,00\n");
        QStringList pairs;
        for (const QString& name : names)
            pairs << (name.startsWith('!') ? name.mid(1) + "=" + other : name + "=" + contents.value(name));
        // The arguments are output, hidden position and layout, then the pairs. An empty `how`
        // gives a plain archive with no stream layout and no comment.
        const ToolResult r = RunTool(
            "python3", QStringList{"-c", kHideScript, path("hidden.asics"), QString::number(hidden), how} + pairs);
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));

        QTemporaryDir out;
        const FileReport report = verify(path("hidden.asics"), {m_hsmCa}, out.path(), true);
        // With every entry listed, the container verifies as before, and extraction, even with
        // uncovered entries asked for, writes only the signed file.
        if (hidden < 0) {
            QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
            QCOMPARE(FilesUnder(out.path()), QStringList{"Contratto.pdf"});
            return;
        }
        // A hidden entry must stop verification before any signature is checked or any file is
        // extracted, with an InvalidInput failure.
        QVERIFY2(report.failure.has_value(), qPrintable(Describe(report)));
        QCOMPARE(report.failure->code, engine::ErrorCode::InvalidInput);
        QVERIFY2(QString::fromStdString(report.failure->message).contains("central directory does not list"),
                 report.failure->message.c_str());
        QVERIFY(report.signatures.empty());
        QVERIFY(!report.AllValid());
        QVERIFY(FilesUnder(out.path()).isEmpty());
    }

    void damagedZip()
    {
        const QByteArray whole = ReadAll(m_extended);
        // The cuts keep everything but the last 10 bytes, half the file, and only 40 bytes; no cut
        // may verify as valid.
        for (const qsizetype keep : {whole.size() - 10, whole.size() / 2, qsizetype(40)}) {
            QVERIFY(WriteAll(path("cut.asice"), whole.left(keep)));
            const FileReport report = verify(path("cut.asice"), {m_hsmCa});
            QVERIFY2(!report.AllValid(), qPrintable(Describe(report)));
        }
        // A byte of compressed data flipped: the entry's CRC no longer holds.
        QByteArray flipped = whole;
        // 40 bytes past the first occurrence of the entry's name in the file.
        const qsizetype at = flipped.indexOf("allegato") + 40;
        // XOR with 0x55 changes the byte whatever its value, so the content is always altered.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
        QVERIFY(WriteAll(path("flipped.asice"), flipped));
        const FileReport report = verify(path("flipped.asice"), {m_hsmCa});
        QVERIFY2(!report.AllValid(), qPrintable(Describe(report)));
    }
};

// Runs the slots without creating a GUI application object.
QTEST_GUILESS_MAIN(TestVerifyAsic)
#include "tst_verify_asic.moc"
