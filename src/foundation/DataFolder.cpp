#include "foundation/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <sys/stat.h>

namespace telvar {

namespace {
const QString kDataFolderName = QStringLiteral("TelvarSign");
}

QString DataFolder()
{
    // Read the variable on every call instead of caching it: tests point each case at its own folder.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QLatin1Char('/') + kDataFolderName);
}

QString DataFilePath(const QString& fileName)
{
    return DataFolder() + QLatin1Char('/') + fileName;
}

bool EnsureDataFolder(QString* errorText)
{
    const QString folder = DataFolder();
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        if (errorText)
            *errorText = QStringLiteral("%1 exists and is not a folder").arg(folder);
        return false;
    }
    if (!info.exists() && !QDir().mkpath(folder)) {
        if (errorText)
            *errorText = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    // An existing folder too: one left open to others (by an earlier version, by hand) is closed
    // at every start.
    if (::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        if (errorText)
            *errorText = QStringLiteral("cannot make %1 private").arg(folder);
        return false;
    }
    return true;
}

void RestrictToOwner(const QString& filePath)
{
    ::chmod(QFile::encodeName(filePath).constData(), S_IRUSR | S_IWUSR);
}

} // namespace telvar
