#pragma once

#include "foundation/IniFile.h"
#include "foundation/uGlobalDefinitions.h"

#include <QString>

#include <chrono>

namespace telvar {

// The configuration store: the settings record GV and its INI file "ZivaRuzivad.ini" in the data
// folder, with the optional "DefaultZivaRuzivad.ini" it can be restored from. GUI thread only.

QString ConfigurationFileName();        // "ZivaRuzivad.ini"
QString DefaultConfigurationFileName(); // "DefaultZivaRuzivad.ini"
QString ConfigurationFilePath();
QString DefaultConfigurationFilePath();
bool ConfigurationFileExists();

// Fills the record from the file. Returns false without reading when a file was already loaded, and
// false after applying the first-run values when there is no file; true once a file was read.
bool LoadConfiguration(TRec_GV& rec);

// Writes every stored field (section "GUI" and keys of other programs are kept). On failure the
// file is unchanged and the result holds "Unable to write to <file>".
IniWriteResult SaveConfiguration(const TRec_GV& rec);

// 1 when there was no file, 0 when it was deleted (GV is then cleared), -1 when it still exists.
// errorText, when given, receives the system's message of a failed delete.
int DeleteConfiguration(QString* errorText = nullptr);

// 1 when there is no default file, 0 when it was copied and loaded into GV, -1 when the
// configuration file is missing after the copy. The copy never overwrites an existing file.
int RestoreDefaultConfiguration(QString* errorText = nullptr);

// Sets every field to its cleared value (after the file was deleted).
void ClearConfiguration(TRec_GV& rec);

// Sets GV's fields to their first-run values (no file exists).
void SetFirstRunValues();
void SetFirstRunValues(TRec_GV& rec);

// Moves a format-0 file to "<file>.old" and writes the current format; only for IniVer 0.
void UpgradeConfiguration(TRec_GV& rec);

// The access token TokenId is kept in the system keyring when one answers (the INI key "TockenId"
// then stays empty), otherwise in the owner-only INI file. Loading moves a token found in the INI
// to the keyring; deleting the configuration removes it from the keyring too.
// The keyring entry's key: the configuration file's path, so each data folder has its own token.
QString TokenKeyringKey();
// True when the token of this run is known to be in the keyring.
bool TokenInKeyring();
// Forgets what this run learned about the keyring (whether it answers, what it holds) and sets the
// time-out of its calls. Tests use it between cases.
void ForgetTokenStoreState(std::chrono::milliseconds keyringTimeout = std::chrono::milliseconds(5000));

// The news address announced by the update check of this run; saves write it as "INFO".
void SetRunNewsAddress(const QString& address);

// Section "GUI": the interface font. Reads fall back to the given defaults. The write keeps every
// other key of the file and writes nothing when there is no configuration file yet.
QString ReadGuiFontName(const QString& defaultName);
double ReadGuiFontSize(double defaultSize);
IniWriteResult WriteGuiFont(const QString& fontName, double fontSize);

// The 64-character "CheckINI" default.
QString DefaultCheckIni();
inline constexpr qint32 kCurrentIniVersion = 1;

} // namespace telvar
