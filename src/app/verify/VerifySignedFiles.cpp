/*
 * Runs a list of signed files through the engine's verifier and tells cheaply whether a dropped
 * file looks signed. VerifySignedFiles loads the installation's trust bundle, then the caller's
 * extra one, and returns before any file if either fails. Otherwise every file is verified against
 * that one set of anchors, each optionally extracting into its own numbered subfolder. Each report
 * is logged (failure message or signature count), appended to the run and handed to onFileDone,
 * and stopRequested is asked before each file. VerificationRun::AllValid reads the finished run.
 */
#include "app/verify/VerifySignedFiles.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("VerifySignedFiles");

// QFile::encodeName turns the Qt path into the local 8-bit file-name encoding before
// std::filesystem sees it, so names outside ASCII reach the disk as Qt would open them.
std::filesystem::path FsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// An empty bundle name means nothing to load and is not a failure. A bundle the engine refuses is
// logged with the engine's message and returned as the run's setup failure, tagged with whether
// the installation or the caller named it.
std::optional<TrustSetupFailure> LoadBundle(engine::verify::TrustAnchors& anchors, const QString& bundle,
                                            bool fromDeployment)
{
    if (bundle.isEmpty())
        return std::nullopt;
    if (auto added = anchors.AddFile(FsPath(bundle)); !added) {
        WriteExceptionLine(kUnit, QStringLiteral("LoadTrustAnchors"), QStringLiteral("engine::TrustAnchors"),
                           bundle + QStringLiteral(": ") + QString::fromStdString(added.error().message));
        return TrustSetupFailure{bundle, fromDeployment, added.error()};
    }
    return std::nullopt;
}

// How much of a PDF, XML or JSON file is read to tell whether it carries a signature.
constexpr qint64 kSniffSize = 1024 * 1024;

// Stops at the first needle found; an empty needle list gives false.
bool ContainsAny(const QByteArray& bytes, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles)
        if (bytes.contains(needle))
            return true;
    return false;
}

} // namespace

bool LooksLikeSignedFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // Compared in lower case, so "DOC.P7M" counts like "doc.p7m".
    const QString suffix = info.suffix().toLower();
    static const QStringList signedOnly = {QStringLiteral("p7m"),   QStringLiteral("p7s"), QStringLiteral("asics"),
                                           QStringLiteral("asice"), QStringLiteral("scs"), QStringLiteral("sce")};
    if (signedOnly.contains(suffix))
        return true;
    // Other extensions are rejected without opening the file.
    if (suffix != QLatin1String("pdf") && suffix != QLatin1String("xml") && suffix != QLatin1String("json"))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A signature sits at the start (enveloping) or at the end (an enveloped XML signature, the PDF
    // update that added it) unless more came after it.
    QByteArray sample = file.read(kSniffSize);
    // Above 2 MiB the last MiB is appended to the first; otherwise the rest is read whole. A 5 MiB
    // file samples bytes 0 to 1 MiB and 4 to 5 MiB; a 1.5 MiB file is sampled entirely.
    if (file.size() > 2 * kSniffSize && file.seek(file.size() - kSniffSize))
        sample += file.read(kSniffSize);
    else
        sample += file.readAll();
    // A PDF needs its header at the very start and a /ByteRange key, which a signature dictionary
    // carries.
    if (suffix == QLatin1String("pdf"))
        return sample.startsWith("%PDF-") && sample.contains("/ByteRange");
    // XML needs both the XML Signature namespace and a SignatureValue element somewhere in the
    // sample.
    if (suffix == QLatin1String("xml"))
        return sample.contains("http://www.w3.org/2000/09/xmldsig#") && sample.contains("SignatureValue");
    // JSON needs a "signature" or "signatures" key together with a "protected" header key.
    return ContainsAny(sample, {"\"signature\"", "\"signatures\""}) && sample.contains("\"protected\"");
}

// Only the files and the installation's anchors are set: no extra bundle, no extraction, no
// callbacks.
VerificationRequest DeploymentVerificationRequest(const QStringList& files)
{
    VerificationRequest request;
    request.files = files;
    request.deploymentTrustAnchors = Deployment().signatureTrustAnchors;
    return request;
}

// False on a setup failure, a stop, an empty request or fewer results than files asked; e.g. 3
// requested and stopped after 2 valid files is false. Then each file's own report must be all
// valid.
bool VerificationRun::AllValid() const
{
    if (setupFailure || stopped || requested == 0 || static_cast<int>(files.size()) != requested)
        return false;
    for (const auto& file : files)
        if (!file.report.AllValid())
            return false;
    return true;
}

VerificationRun VerifySignedFiles(const VerificationRequest& request)
{
    LogScope scope(kUnit, QStringLiteral("VerifySignedFiles"));
    VerificationRun run;
    // Set before the trust setup, so a run that fails setup still reports how many files were
    // asked for, with none verified.
    run.requested = static_cast<int>(request.files.size());

    engine::verify::TrustAnchors anchors;
    run.setupFailure = LoadBundle(anchors, request.deploymentTrustAnchors, true);
    if (!run.setupFailure)
        run.setupFailure = LoadBundle(anchors, request.extraTrustAnchors, false);
    if (run.setupFailure)
        return run;
    // Measured after both bundles, so it is true when either bundle added at least one authority.
    run.anchorsConfigured = !anchors.Empty();

    for (int index = 0; index < request.files.size(); ++index) {
        // Asked before the first file too, so a stop already requested verifies nothing.
        if (request.stopRequested && request.stopRequested()) {
            run.stopped = true;
            break;
        }
        const QString& file = request.files[index];
        engine::verify::VerifyOptions options;
        if (!request.extractFolder.isEmpty()) {
            QString extractInto = request.extractFolder;
            if (request.folderPerFile) {
                // Subfolders are numbered from 1: the third file extracts into "<folder>/3".
                extractInto = QDir(request.extractFolder).filePath(QString::number(index + 1));
                // Private like the folder it sits in; the content of a signed file may be confidential.
                QDir().mkdir(extractInto, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
            options.extractTo = FsPath(extractInto);
            // Extracting uncovered entries only takes effect together with an extract folder.
            options.extractUncovered = request.extractUncovered;
        }

        FileVerification verified;
        // All files share the same anchors loaded above.
        verified.report = engine::verify::VerifyFile(FsPath(file), anchors, options);
        // The engine names what it wrote; files already in the folder were never replaced.
        for (const auto& written : verified.report.extracted)
            verified.extracted << QFile::decodeName(QByteArray::fromStdString(written.string()));

        const auto& report = verified.report;
        // A file that could not be verified is logged as an error with the engine's message only.
        if (report.failure)
            WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("VerifySignedFiles"),
                         file + QStringLiteral(": ") + QString::fromStdString(report.failure->message));
        else {
            // At least one signature is required, so a file with none logs "non tutte valide".
            const bool signaturesValid =
                !report.signatures.empty() &&
                std::all_of(report.signatures.begin(), report.signatures.end(),
                            [](const auto& s) { return s.verdict == engine::verify::Verdict::Valid; });
            // The count only: the names come from the file and stay out of the log.
            WriteLogLine(
                TLogKind::Info, kUnit, QStringLiteral("VerifySignedFiles"),
                file + QStringLiteral(": ") + QString::number(report.signatures.size()) + QStringLiteral(" firme, ") +
                    (signaturesValid ? QStringLiteral("tutte valide") : QStringLiteral("non tutte valide")) +
                    (report.uncoveredContent.empty() ? QString()
                                                     : QStringLiteral(", %1 elementi non coperti da alcuna firma")
                                                           .arg(report.uncoveredContent.size())));
        }
        // Stored before the callback, so onFileDone sees the report already held by the run at
        // that index (from 0).
        run.files.push_back(std::move(verified));
        if (request.onFileDone)
            request.onFileDone(index, run.files.back().report);
    }
    return run;
}

} // namespace telvar
