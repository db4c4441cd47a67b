#include "app/verify/VerifySignedFiles.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("VerifySignedFiles");

std::filesystem::path FsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Every regular file under `folder`, absolute, in name order.
QStringList FilesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    found.sort();
    return found;
}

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

} // namespace

VerificationRequest DeploymentVerificationRequest(const QStringList& files)
{
    VerificationRequest request;
    request.files = files;
    request.deploymentTrustAnchors = Deployment().signatureTrustAnchors;
    return request;
}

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
    run.requested = static_cast<int>(request.files.size());

    engine::verify::TrustAnchors anchors;
    run.setupFailure = LoadBundle(anchors, request.deploymentTrustAnchors, true);
    if (!run.setupFailure)
        run.setupFailure = LoadBundle(anchors, request.extraTrustAnchors, false);
    if (run.setupFailure)
        return run;
    run.anchorsConfigured = !anchors.Empty();

    for (int index = 0; index < request.files.size(); ++index) {
        if (request.stopRequested && request.stopRequested()) {
            run.stopped = true;
            break;
        }
        const QString& file = request.files[index];
        engine::verify::VerifyOptions options;
        QString extractInto;
        QSet<QString> before;
        if (!request.extractFolder.isEmpty()) {
            extractInto = request.extractFolder;
            if (request.folderPerFile) {
                extractInto = QDir(request.extractFolder).filePath(QString::number(index + 1));
                // Private like the folder it sits in; the content of a signed file may be confidential.
                QDir().mkdir(extractInto, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            } else {
                const QStringList existing = FilesUnder(extractInto);
                before = QSet<QString>(existing.begin(), existing.end());
            }
            options.extractTo = FsPath(extractInto);
        }

        FileVerification verified;
        verified.report = engine::verify::VerifyFile(FsPath(file), anchors, options);
        if (!extractInto.isEmpty())
            for (const QString& written : FilesUnder(extractInto))
                if (!before.contains(written))
                    verified.extracted << written;

        const auto& report = verified.report;
        if (report.failure)
            WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("VerifySignedFiles"),
                         file + QStringLiteral(": ") + QString::fromStdString(report.failure->message));
        else
            WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("VerifySignedFiles"),
                         file + QStringLiteral(": ") + QString::number(report.signatures.size()) +
                             QStringLiteral(" firme, ") +
                             (report.AllValid() ? QStringLiteral("tutte valide") : QStringLiteral("non tutte valide")));
        run.files.push_back(std::move(verified));
        if (request.onFileDone)
            request.onFileDone(index, run.files.back().report);
    }
    return run;
}

} // namespace telvar
