/*
 * Manages the seal picture used in stamps. The name functions pick the Telvar or the PAdES file.
 * SostituisciSigillo copies a picture over the seal only after checking that it decodes, and
 * AssicuraSigillo puts the default in place when no seal exists.
 */
#include "signing/stamp/SealFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

namespace telvar::stamp {

QString NomeSigillo(bool telvar)
{
    return telvar ? QStringLiteral("TelvarSeal.png") : QStringLiteral("PAdESSeal.png");
}

QString NomeSigilloDefault(bool telvar)
{
    return telvar ? QStringLiteral("telvarSealDefaut.png") : QStringLiteral("PAdESSealDefault.png");
}

bool SostituisciSigillo(const QString& source, const QString& sealPath, QString* errorText)
{
    // Every failure goes through fail, which fills errorText when one is given and returns false.
    auto fail = [&](const QString& why) {
        if (errorText)
            *errorText = why;
        return false;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    const QByteArray bytes = in.readAll();
    // The device's error state is checked after readAll, which returns no error of its own, so a
    // read that failed partway is caught.
    if (in.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    // The picture is read by content, not by its name: the seal keeps its name whatever the format.
    QImage probe;
    if (!probe.loadFromData(bytes) || probe.isNull())
        return fail(QStringLiteral("%1 is not a readable picture").arg(source));

    // QSaveFile writes to a temporary file and replaces sealPath only on commit, so a failed or
    // cancelled write leaves the old seal in place.
    QSaveFile out(sealPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(sealPath, out.errorString()));
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return fail(QStringLiteral("cannot write %1: %2").arg(sealPath, out.errorString()));
    }
    if (!out.commit())
        return fail(QStringLiteral("cannot replace %1: %2").arg(sealPath, out.errorString()));
    return true;
}

bool AssicuraSigillo(const QString& sealPath, const QString& defaultPath, QString* errorText)
{
    // An existing seal is kept as it is, whatever its content; only a missing seal is replaced
    // with the default.
    if (QFileInfo::exists(sealPath))
        return true;
    return SostituisciSigillo(defaultPath, sealPath, errorText);
}

} // namespace telvar::stamp
