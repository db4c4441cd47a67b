/*
 * Finds the program's own files: works out the executable's folder, builds ordered search lists
 * from it, and returns the first candidate that exists, or a default path for messages.
 */
#include "foundation/InstallLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace telvar {

QString ExecutableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object, the folder comes from /proc/self/exe with links resolved and
    // the last component dropped: "/usr/bin/telvarsign" gives "/usr/bin".
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

QStringList DeploymentFolders(const QString& executableFolder)
{
    return {executableFolder, QString::fromLatin1(kSystemDeploymentFolder)};
}

QStringList DocumentFolders(const QString& executableFolder)
{
    return {executableFolder, QDir::cleanPath(executableFolder + QStringLiteral("/../share/doc/telvarsign"))};
}

QString FindInstalledFile(const QStringList& folders, const QString& name)
{
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    // An empty list has no folder to name, so the bare name is returned.
    return folders.isEmpty() ? name : QDir(folders.first()).filePath(name);
}

} // namespace telvar
