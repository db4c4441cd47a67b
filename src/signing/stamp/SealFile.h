#pragma once

#include <QString>

namespace telvar::stamp {

// The seal in use of a type ("TelvarSeal.png" for Telvar, "PAdESSeal.png" for PAdES) and the copy
// shipped with the program that restores it.
QString NomeSigillo(bool telvar);
QString NomeSigilloDefault(bool telvar);

// Replaces the seal file `sealPath` with the picture in `source`, whatever its format. The new
// picture must be readable as an image; it is written beside the seal and renamed over it, so a
// failure at any point leaves the seal in use as it was. False with the reason in errorText.
bool SostituisciSigillo(const QString& source, const QString& sealPath, QString* errorText = nullptr);

// Makes sure the seal in use exists, copying the default into it when it is missing.
bool AssicuraSigillo(const QString& sealPath, const QString& defaultPath, QString* errorText = nullptr);

} // namespace telvar::stamp
