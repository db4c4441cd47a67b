#pragma once

#include <QString>
#include <QStringList>

namespace telvar {

// Where the program finds the files that come with it. A build tree keeps them beside the
// executable; an installed program (e.g. /usr/bin/telvarsign) has its settings in /etc/telvarsign
// and its documents in ../share/doc/telvarsign from the executable's folder, wherever the prefix is.

// The folder of the running executable.
QString ExecutableFolder();

// The system-wide folder of the deployment settings.
inline constexpr const char* kSystemDeploymentFolder = "/etc/telvarsign";

// Folders searched, in order, for the deployment settings: the executable's, then the system's.
QStringList DeploymentFolders(const QString& executableFolder);
// Folders searched, in order, for the user manual.
QStringList DocumentFolders(const QString& executableFolder);

// The first folders[i]/name that is a file; without one, the name in the first folder (so that a
// message can say where it was expected).
QString FindInstalledFile(const QStringList& folders, const QString& name);

} // namespace telvar
