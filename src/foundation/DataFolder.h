#pragma once

#include <QString>

namespace telvar {

// The per-user folder that holds the configuration, the log, the stamp pictures, the ATR
// table and the "TMP" folder: $XDG_DATA_HOME/TelvarSign (by default ~/.local/share/TelvarSign).
QString DataFolder();

// DataFolder() joined with a file name.
QString DataFilePath(const QString& fileName);

// Creates the data folder (and its parents) when missing and restricts it to its owner (0700).
// Returns false and fills errorText when the folder cannot be created or is not a folder.
bool EnsureDataFolder(QString* errorText = nullptr);

// Restricts an existing file to its owner (0600). Used for the INI and log files.
void RestrictToOwner(const QString& filePath);

}  // namespace telvar
