/*
 * Keeps the signer record TRec_GV in an INI configuration file in the data folder and keeps its
 * access token in the system keyring when one answers. LoadConfiguration fills the record through
 * readRecord, upgrades a file whose IniVer is 0, then moves the token between file and keyring.
 * SaveConfiguration first lets tokenForIni decide whether the keyring takes the token, then writes
 * every field through writeRecord. The run-wide state lives in two function-local statics:
 * tokenStore (what the keyring is known to hold) and runNewsAddress (what each write puts under
 * URL/INFO). One table in applyValues drives both SetFirstRunValues and ClearConfiguration.
 */
#include "foundation/uGestioneIniFile.h"

#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/SecretKeyring.h"
#include "foundation/uLogger.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace telvar {

namespace {

// Unit name that tags every log line and log scope of this file.
const QString kUnit = QStringLiteral("uGestioneIniFile");
// The Application section holds every written field except the news address, which goes under URL;
// the GUI section holds only the font choice.
const QString kApplication = QStringLiteral("Application");
const QString kUrl = QStringLiteral("URL");
const QString kGui = QStringLiteral("GUI");
// Disclaimer value given by both the first-run and the cleared column.
const QString kDisclaimer = QStringLiteral("Leggere il QrCode per accedere al documento originale");
// Suffix stripped from SC_Slot when it is read back, so the record only ever holds the bare slot
// name.
const QString kTokenPresent = QStringLiteral(" (token present)");
// PadesPagePosMode when the key is missing, and its value in both table columns.
const QString kPageModeDefault = QStringLiteral("b");

// Case-insensitive, so UpgradeConfiguration also skips an "application" or "url" section in the
// old file instead of copying it over the one writeRecord just wrote.
bool sameSection(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Empty until SetRunNewsAddress is called; until then each write stores an empty URL/INFO.
QString& runNewsAddress()
{
    static QString address;
    return address;
}

// Where the access token lives. With a keyring that answers, the INI key "TockenId" stays empty and
// the token is in the keyring under the configuration file's path; without one it stays in the
// owner-only INI file. What this run learned is kept so that a save touches the keyring only when
// the token changed, and a keyring that failed once is not waited for again.
struct TokenStoreState {
    // Unknown until the first keyring answer of the run; Unavailable then holds until
    // ForgetTokenStoreState, so a slow or missing keyring costs at most one timeout per run.
    enum class Keyring { Unknown, Available, Unavailable };
    Keyring keyring = Keyring::Unknown;
    std::optional<QString> stored; // the token the keyring holds, when known ("" for none)
    // Passed to each SecretKeyring that tokenKeyring builds; ForgetTokenStoreState is the only
    // place that changes it.
    std::chrono::milliseconds timeout = SecretKeyring::kDefaultTimeout;
};

// The single token state shared by load, save, delete and the query functions of this file.
TokenStoreState& tokenStore()
{
    static TokenStoreState state;
    return state;
}

// A new keyring handle per call, under a fixed service name and the current timeout, so a changed
// timeout takes effect on the next call.
SecretKeyring tokenKeyring()
{
    return SecretKeyring(QStringLiteral("TelvarSign"), tokenStore().timeout);
}

// Notes the keyring's answer; false when it did not do what was asked.
bool noteKeyringAnswer(const KeyringResult& result, const QString& routine)
{
    TokenStoreState& state = tokenStore();
    // Only the Unavailable status counts as no answer; every other status marks the keyring
    // Available and returns true.
    if (result.status == KeyringResult::Status::Unavailable) {
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("Keyring not available, the token stays in the configuration file: ") +
                         result.errorText);
        state.keyring = TokenStoreState::Keyring::Unavailable;
        // The keyring's content is no longer known, so no later save may skip a write on the
        // strength of it.
        state.stored.reset();
        return false;
    }
    state.keyring = TokenStoreState::Keyring::Available;
    return true;
}

// Puts the token in the keyring; true when the keyring holds it (so the INI must not).
bool storeTokenInKeyring(const QString& token)
{
    TokenStoreState& state = tokenStore();
    // Once the keyring is known to be missing, it is not asked again and the caller writes the
    // token into the INI.
    if (state.keyring == TokenStoreState::Keyring::Unavailable)
        return false;
    // Same token already known to be stored: no keyring call. Saving the record twice with token
    // "abc" writes to the keyring only on the first save.
    if (state.stored && *state.stored == token)
        return true;
    if (token.isEmpty()) {
        // Nothing known to be stored: no reason to wake the keyring up for an empty token.
        if (!state.stored)
            return true;
        // Only reached when a non-empty token was stored earlier in this run, so clearing the
        // token removes the keyring entry.
        if (!noteKeyringAnswer(tokenKeyring().remove(TokenKeyringKey()), QStringLiteral("SaveConfiguration")))
            return true; // the INI gets the empty token either way
        // Remembering "" lets later saves with an empty token return at the check above without a
        // keyring call.
        state.stored = QString();
        return true;
    }
    // On Unavailable the token stays in rec and tokenForIni writes it into the INI instead.
    if (!noteKeyringAnswer(tokenKeyring().write(TokenKeyringKey(), token), QStringLiteral("SaveConfiguration")))
        return false;
    state.stored = token;
    return true;
}

// The value the INI key "TockenId" gets for this record.
QString tokenForIni(const TRec_GV& rec)
{
    // Must run before writeRecord: the keyring write happens first, and only its outcome decides
    // whether the file gets the token or an empty key.
    return storeTokenInKeyring(rec.TokenId) ? QString() : rec.TokenId;
}

// After a file was read: a token found in the INI moves to the keyring and leaves the file; an
// account without a token in the INI takes it from the keyring.
void loadTokenFromKeyring(TRec_GV& rec)
{
    const QString routine = QStringLiteral("LoadConfiguration");
    TokenStoreState& state = tokenStore();
    // Keyring known missing: the record keeps whatever token the INI held, possibly none.
    if (state.keyring == TokenStoreState::Keyring::Unavailable)
        return;
    if (!rec.TokenId.isEmpty()) {
        // The keyring did not take the token, so the file keeps it.
        if (!storeTokenInKeyring(rec.TokenId))
            return;
        // Only the TockenId key is blanked in the file; rec.TokenId keeps the token for this run,
        // and tokenStore now records it as stored.
        IniFile ini(ConfigurationFilePath());
        ini.writeString(kApplication, QStringLiteral("TockenId"), QString());
        const IniWriteResult result = ini.save();
        if (result)
            WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Token moved to the keyring"));
        else
            WriteLogLine(TLogKind::Error, kUnit, routine, result.errorText);
        return;
    }
    // No account, so there is no token to look up and the keyring is not woken.
    if (rec.UserId.isEmpty())
        return;
    const KeyringResult answer = tokenKeyring().read(TokenKeyringKey());
    if (!noteKeyringAnswer(answer, routine))
        return;
    // A readable answer that is not ok is remembered as "" (nothing stored), so the next save with
    // an empty token skips the keyring.
    state.stored = answer.ok() ? answer.value : QString();
    // stored was just set above, so value() always has something here.
    rec.TokenId = state.stored.value();
}

// Byte fields read out of range keep their default instead of wrapping round.
quint8 readByte(const IniFile& ini, const QString& key, quint8 defaultValue)
{
    // Examples: 300 or -1 in the file give defaultValue; 200 gives 200.
    const qint32 value = ini.readInteger(kApplication, key, defaultValue);
    return (value < 0 || value > 255) ? defaultValue : static_cast<quint8>(value);
}

float readSingle(const IniFile& ini, const QString& key, float defaultValue)
{
    const double value = ini.readFloat(kApplication, key, defaultValue);
    // A value outside float range such as 1e40 gives defaultValue instead of becoming infinity on
    // the cast.
    if (std::abs(value) > std::numeric_limits<float>::max())
        return defaultValue;
    return static_cast<float>(value);
}

// The archive service address is always one of the two deployment addresses.
QString normalisedServer(const QString& value)
{
    // Anything but the alternative address, including an empty string or an unknown host, becomes
    // the default address.
    const DeploymentSettings& deployment = Deployment();
    if (value == deployment.archiveAlternativeUrl)
        return value;
    return deployment.archiveDefaultUrl;
}

// The token comes in as iniToken rather than from rec, so the keyring decision stays with the
// caller. Some key names differ from their fields (OPTAuth, Stato, PadesMultiCopieFile,
// GatData...), and readRecord must use the same ones. LoadedConfig, SC_SlotNum, DataFirma and the
// record's InfoURL are not written.
void writeRecord(IniFile& ini, const TRec_GV& rec, const QString& iniToken)
{
    const QString& A = kApplication;
    ini.writeInteger(A, QStringLiteral("IniVer"), rec.IniVer);
    ini.writeInteger(A, QStringLiteral("TipoFirma"), rec.TipoFirma);
    ini.writeInteger(A, QStringLiteral("TipoSSCD"), rec.TipoSSCD);
    ini.writeBool(A, QStringLiteral("SC_Verificata"), rec.SC_Verificata);
    ini.writeString(A, QStringLiteral("SC_ATR"), rec.SC_ATR);
    ini.writeString(A, QStringLiteral("SC_DriverPKCS11"), rec.SC_DriverPKCS11);
    ini.writeString(A, QStringLiteral("SC_Slot"), rec.SC_Slot);
    ini.writeString(A, QStringLiteral("SC_Cert"), rec.SC_Cert);
    ini.writeInteger(A, QStringLiteral("SC_CertNum"), rec.SC_CertNum);
    ini.writeString(A, QStringLiteral("ATRFileVersion"), rec.ATRFileVersion);
    ini.writeSingle(A, QStringLiteral("SC_SignatureSec"), rec.SignatureSec);
    ini.writeBool(A, QStringLiteral("FR_Verificata"), rec.FR_Verificata);
    ini.writeString(A, QStringLiteral("FR_Server"), rec.FR_Server);
    ini.writeString(A, QStringLiteral("FR_Dominio"), rec.FR_Dominio);
    ini.writeString(A, QStringLiteral("OPTAuth"), rec.FR_OPTAuth);
    ini.writeString(A, QStringLiteral("FR_UserName"), rec.FR_UserName);
    ini.writeInteger(A, QStringLiteral("FR_PoviderIndex"), rec.FR_PoviderIndex);
    ini.writeBool(A, QStringLiteral("FA_Verificata"), rec.FA_Verificata);
    ini.writeString(A, QStringLiteral("FA_Dominio"), rec.FA_Dominio);
    ini.writeString(A, QStringLiteral("FA_OPTAuth"), rec.FA_OPTAuth);
    ini.writeString(A, QStringLiteral("FA_Delegato"), rec.FA_Delegato);
    ini.writeString(A, QStringLiteral("FA_User"), rec.FA_User);
    ini.writeInteger(A, QStringLiteral("PadesVisibileSignature"), rec.PadesVisibileSignature);
    ini.writeBool(A, QStringLiteral("PadesSetPosition"), rec.PadesSetPosition);
    ini.writeInteger(A, QStringLiteral("PadesDimensioneFoglio"), rec.PadesDimensioneFoglio);
    ini.writeInteger(A, QStringLiteral("PadesPositionX"), rec.PadesPositionX);
    ini.writeInteger(A, QStringLiteral("PadesPositionY"), rec.PadesPositionY);
    ini.writeBool(A, QStringLiteral("PadesSetDimension"), rec.PadesSetDimension);
    ini.writeInteger(A, QStringLiteral("PadesDimensionX"), rec.PadesDimensionX);
    ini.writeInteger(A, QStringLiteral("PadesDimensionY"), rec.PadesDimensionY);
    ini.writeInteger(A, QStringLiteral("PadesSetPagePos"), rec.PadesSetPagePos);
    ini.writeInteger(A, QStringLiteral("PadesPagePos"), rec.PadesPagePos);
    ini.writeInteger(A, QStringLiteral("PadesPosQRCode"), rec.PadesPosQRCode);
    ini.writeInteger(A, QStringLiteral("PosizionamentoQRCode"), rec.PosizionamentoQRCode);
    ini.writeString(A, QStringLiteral("PadesPagePosMode"), rec.PadesPagePosMode);
    ini.writeString(A, QStringLiteral("PadesPDFWorkDir"), rec.PadesPDFWorkDir);
    ini.writeBool(A, QStringLiteral("PadesMultiCopieFile"), rec.PadesMultifirma);
    ini.writeBool(A, QStringLiteral("PadesAllertMultifirma"), rec.PadesAllertMultifirma);
    ini.writeBool(A, QStringLiteral("GatDataFromCertificate"), rec.GetDataFromCert);
    ini.writeBool(A, QStringLiteral("GatDataFromImmage"), rec.GetDataFromImmage);
    ini.writeBool(A, QStringLiteral("GatDataFromForm"), rec.GetDataFromForm);
    ini.writeBool(A, QStringLiteral("UseDateTimeFormSystem"), rec.UseDateTimeFormSystem);
    ini.writeString(A, QStringLiteral("Organization"), rec.Organization);
    ini.writeString(A, QStringLiteral("Title"), rec.Title);
    ini.writeString(A, QStringLiteral("CodiceFiscale"), rec.CodiceFiscale);
    ini.writeString(A, QStringLiteral("CommonName"), rec.CommonName);
    ini.writeString(A, QStringLiteral("Stato"), rec.Country);
    ini.writeString(A, QStringLiteral("Disclaimer"), rec.Disclaimer);
    ini.writeString(A, QStringLiteral("UserId"), rec.UserId);
    ini.writeBool(A, QStringLiteral("OTP"), rec.UseOTP);
    ini.writeString(A, QStringLiteral("TockenId"), iniToken);
    ini.writeInteger(A, QStringLiteral("Language"), rec.LinguaInt);
    ini.writeString(A, QStringLiteral("NomeServerTelvar"), rec.NomeServerTelvar);
    // The news address of this run, not the record's: an address from an earlier run is not kept.
    ini.writeString(kUrl, QStringLiteral("INFO"), runNewsAddress());
    ini.writeString(A, QStringLiteral("CheckINI"), rec.CheckIni);
}

// Each key has a default, so a missing key still gives a definite value. The upgrade and the token
// migration are left to LoadConfiguration.
void readRecord(const IniFile& ini, TRec_GV& rec)
{
    const QString& A = kApplication;
    rec.IniVer = ini.readInteger(A, QStringLiteral("IniVer"), 0);
    // Out-of-range codes fall back to their default through readByte instead of wrapping.
    rec.TipoFirma = readByte(ini, QStringLiteral("TipoFirma"), TipoFirmaCode::CAdES);
    rec.TipoSSCD = readByte(ini, QStringLiteral("TipoSSCD"), TipoSSCDCode::SmartCard);
    rec.SC_Verificata = ini.readBool(A, QStringLiteral("SC_Verificata"), false);
    rec.SC_ATR = ini.readString(A, QStringLiteral("SC_ATR"), QString());
    rec.SC_DriverPKCS11 = ini.readString(A, QStringLiteral("SC_DriverPKCS11"), QString());
    rec.SC_Slot = ini.readString(A, QStringLiteral("SC_Slot"), QString());
    // The device window lists a slot with this marker; the stored choice is the bare slot.
    const qsizetype marker = rec.SC_Slot.indexOf(kTokenPresent);
    if (marker >= 0)
        rec.SC_Slot.remove(marker, kTokenPresent.size());
    rec.SC_Cert = ini.readString(A, QStringLiteral("SC_Cert"), QString());
    rec.SC_CertNum = ini.readInteger(A, QStringLiteral("SC_CertNum"), 0);
    rec.ATRFileVersion = ini.readString(A, QStringLiteral("ATRFileVersion"), QString());
    // A missing or out-of-float-range value gives 2 seconds, the same as the first-run column.
    rec.SignatureSec = readSingle(ini, QStringLiteral("SC_SignatureSec"), 2.0f);
    rec.FR_Verificata = ini.readBool(A, QStringLiteral("FR_Verificata"), false);
    rec.FR_Server = ini.readString(A, QStringLiteral("FR_Server"), QString());
    rec.FR_Dominio = ini.readString(A, QStringLiteral("FR_Dominio"), QString());
    rec.FR_OPTAuth = ini.readString(A, QStringLiteral("OPTAuth"), QString());
    rec.FR_UserName = ini.readString(A, QStringLiteral("FR_UserName"), QString());
    rec.FR_PoviderIndex = ini.readInteger(A, QStringLiteral("FR_PoviderIndex"), 0);
    rec.FA_Verificata = ini.readBool(A, QStringLiteral("FA_Verificata"), false);
    rec.FA_Dominio = ini.readString(A, QStringLiteral("FA_Dominio"), QString());
    rec.FA_OPTAuth = ini.readString(A, QStringLiteral("FA_OPTAuth"), QString());
    rec.FA_Delegato = ini.readString(A, QStringLiteral("FA_Delegato"), QString());
    rec.FA_User = ini.readString(A, QStringLiteral("FA_User"), QString());
    rec.PadesVisibileSignature = readByte(ini, QStringLiteral("PadesVisibileSignature"), 0);
    rec.PadesSetPosition = ini.readBool(A, QStringLiteral("PadesSetPosition"), false);
    rec.PadesPositionX = ini.readInteger(A, QStringLiteral("PadesPositionX"), 0);
    rec.PadesPositionY = ini.readInteger(A, QStringLiteral("PadesPositionY"), 0);
    rec.PadesSetDimension = ini.readBool(A, QStringLiteral("PadesSetDimension"), false);
    rec.PadesDimensioneFoglio = ini.readInteger(A, QStringLiteral("PadesDimensioneFoglio"), 7);
    rec.PadesDimensionX = ini.readInteger(A, QStringLiteral("PadesDimensionX"), 0);
    rec.PadesDimensionY = ini.readInteger(A, QStringLiteral("PadesDimensionY"), 0);
    rec.PadesSetPagePos = readByte(ini, QStringLiteral("PadesSetPagePos"), 0);
    rec.PadesPagePos = ini.readInteger(A, QStringLiteral("PadesPagePos"), 0);
    rec.PadesPosQRCode = ini.readInteger(A, QStringLiteral("PadesPosQRCode"), 0);
    rec.PosizionamentoQRCode = ini.readInteger(A, QStringLiteral("PosizionamentoQRCode"), 0);
    rec.PadesPagePosMode = ini.readString(A, QStringLiteral("PadesPagePosMode"), kPageModeDefault);
    rec.PadesPDFWorkDir = ini.readString(A, QStringLiteral("PadesPDFWorkDir"), QString());
    rec.PadesMultifirma = ini.readBool(A, QStringLiteral("PadesMultiCopieFile"), false);
    rec.PadesAllertMultifirma = ini.readBool(A, QStringLiteral("PadesAllertMultifirma"), true);
    rec.GetDataFromCert = ini.readBool(A, QStringLiteral("GatDataFromCertificate"), true);
    rec.GetDataFromImmage = ini.readBool(A, QStringLiteral("GatDataFromImmage"), false);
    rec.GetDataFromForm = ini.readBool(A, QStringLiteral("GatDataFromForm"), false);
    rec.CommonName = ini.readString(A, QStringLiteral("CommonName"), QString());
    rec.CodiceFiscale = ini.readString(A, QStringLiteral("CodiceFiscale"), QString());
    rec.Title = ini.readString(A, QStringLiteral("Title"), QString());
    rec.Organization = ini.readString(A, QStringLiteral("Organization"), QString());
    rec.Country = ini.readString(A, QStringLiteral("Stato"), QString());
    rec.UseDateTimeFormSystem = ini.readBool(A, QStringLiteral("UseDateTimeFormSystem"), true);
    rec.Disclaimer = ini.readString(A, QStringLiteral("Disclaimer"), QString());
    rec.UserId = ini.readString(A, QStringLiteral("UserId"), QString());
    rec.UseOTP = ini.readBool(A, QStringLiteral("OTP"), true);
    // Read as the file holds it; loadTokenFromKeyring may then move it to the keyring or fill it
    // from there.
    rec.TokenId = ini.readString(A, QStringLiteral("TockenId"), QString());
    rec.LinguaInt = ini.readInteger(A, QStringLiteral("Language"), 0);
    // An unknown or missing server name is replaced here, so the record never holds a third
    // address after a load.
    rec.NomeServerTelvar = normalisedServer(ini.readString(A, QStringLiteral("NomeServerTelvar"), QString()));
    // Read into the record, though writeRecord stores the run's address under this key instead of
    // rec.InfoURL.
    rec.InfoURL = ini.readString(kUrl, QStringLiteral("INFO"), QString());
    // A missing key gives 64 '0' characters.
    rec.CheckIni = ini.readString(A, QStringLiteral("CheckINI"), DefaultCheckIni());
}

// The two columns of the table below: the values a record gets when no file exists, and those it
// gets once the file was deleted.
enum class Column { FirstRun, Cleared };

// A column's cell for a field that column leaves as it is.
struct Unchanged {};
// Marks the cells that cell() skips, so a field keeps the value it had before the call.
constexpr Unchanged kUnchanged;

// if constexpr means the assignment from an Unchanged cell is never compiled, so Unchanged needs
// no conversion to any field type. Example: cell(Cleared, rec.SC_SlotNum, -1, kUnchanged) leaves
// SC_SlotNum as it was. Both values are evaluated at each call even when only one is used.
template <typename Field, typename FirstRun, typename Cleared>
void cell(Column column, Field& field, const FirstRun& firstRun, const Cleared& cleared)
{
    if (column == Column::FirstRun) {
        if constexpr (!std::is_same_v<FirstRun, Unchanged>)
            field = firstRun;
    } else {
        if constexpr (!std::is_same_v<Cleared, Unchanged>)
            field = cleared;
    }
}

// One row per field, in the record's order: the field, its first-run value, its cleared value.
void applyValues(TRec_GV& rec, Column c)
{
    // Empty string used as the "no value" cell for string fields.
    const QString none;
    // First run gets the current format version; clearing sets 0, the value that makes
    // LoadConfiguration run an upgrade.
    cell(c, rec.IniVer, kCurrentIniVersion, 0);
    // False in both columns, so a cleared or first-run record can be loaded again;
    // LoadConfiguration returns early while this is true.
    cell(c, rec.LoadedConfig, false, false);
    cell(c, rec.TipoFirma, TipoFirmaCode::Telvar, TipoFirmaCode::PAdES);
    cell(c, rec.TipoSSCD, TipoSSCDCode::Nessuno, TipoSSCDCode::Nessuno);
    cell(c, rec.SC_Verificata, false, false);
    cell(c, rec.SC_ATR, none, none);
    cell(c, rec.SC_DriverPKCS11, none, none);
    cell(c, rec.SC_Slot, none, none);
    cell(c, rec.SC_SlotNum, -1, kUnchanged);
    cell(c, rec.SC_Cert, none, none);
    cell(c, rec.SC_CertNum, -1, 0);
    cell(c, rec.ATRFileVersion, none, none);
    cell(c, rec.SignatureSec, 2.0f, 0.5f);
    cell(c, rec.FR_Verificata, false, false);
    cell(c, rec.FR_Server, none, kUnchanged);
    cell(c, rec.FR_Dominio, none, kUnchanged);
    cell(c, rec.FR_OPTAuth, none, kUnchanged);
    cell(c, rec.FR_UserName, none, none);
    cell(c, rec.FR_PoviderIndex, 0, 0);
    cell(c, rec.FA_Verificata, false, false);
    cell(c, rec.FA_Dominio, kUnchanged, none);
    cell(c, rec.FA_OPTAuth, kUnchanged, none);
    cell(c, rec.FA_Delegato, none, none);
    cell(c, rec.FA_User, none, none);
    cell(c, rec.PadesVisibileSignature, 1, 1);
    cell(c, rec.PadesSetPosition, true, false);
    cell(c, rec.PadesPositionX, 72, 0);
    cell(c, rec.PadesPositionY, 72, 0);
    cell(c, rec.PadesSetDimension, true, false);
    cell(c, rec.PadesDimensioneFoglio, 7, 7);
    cell(c, rec.PadesDimensionX, 144, 72);
    cell(c, rec.PadesDimensionY, 97, 72);
    cell(c, rec.PadesSetPagePos, 0, 0);
    cell(c, rec.PadesPagePos, 0, 0);
    cell(c, rec.PadesPosQRCode, 0, 0);
    cell(c, rec.PosizionamentoQRCode, kUnchanged, 0);
    cell(c, rec.PadesPagePosMode, kPageModeDefault, kPageModeDefault);
    cell(c, rec.PadesPDFWorkDir, kUnchanged, none);
    cell(c, rec.PadesMultifirma, false, false);
    cell(c, rec.PadesAllertMultifirma, true, true);
    cell(c, rec.GetDataFromCert, true, false);
    cell(c, rec.GetDataFromImmage, kUnchanged, false);
    cell(c, rec.GetDataFromForm, kUnchanged, false);
    cell(c, rec.CommonName, kUnchanged, none);
    cell(c, rec.CodiceFiscale, kUnchanged, none);
    cell(c, rec.Title, kUnchanged, none);
    cell(c, rec.Organization, kUnchanged, none);
    cell(c, rec.Country, kUnchanged, none);
    // Clearing stamps the current time; the first-run column leaves the date alone.
    cell(c, rec.DataFirma, kUnchanged, QDateTime::currentDateTime());
    cell(c, rec.UseDateTimeFormSystem, kUnchanged, false);
    cell(c, rec.Disclaimer, kDisclaimer, kDisclaimer);
    cell(c, rec.UserId, kUnchanged, none);
    cell(c, rec.UseOTP, kUnchanged, false);
    cell(c, rec.TokenId, kUnchanged, none);
    cell(c, rec.LinguaInt, 0, kUnchanged);
    // The cleared column leaves the server empty; normalisedServer only replaces it when it is
    // read back from a file.
    cell(c, rec.NomeServerTelvar, Deployment().archiveDefaultUrl, none);
    cell(c, rec.InfoURL, kUnchanged, none);
    // Clearing leaves CheckIni empty rather than the 64-zero default that a missing key or a first
    // run gives.
    cell(c, rec.CheckIni, DefaultCheckIni(), none);
}

} // namespace

QString ConfigurationFileName()
{
    return QStringLiteral("ZivaRuzivad.ini");
}

QString DefaultConfigurationFileName()
{
    return QStringLiteral("DefaultZivaRuzivad.ini");
}

// The file always lives in the data folder resolved by DataFilePath.
QString ConfigurationFilePath()
{
    return DataFilePath(ConfigurationFileName());
}

QString DefaultConfigurationFilePath()
{
    return DataFilePath(DefaultConfigurationFileName());
}

bool ConfigurationFileExists()
{
    return QFileInfo::exists(ConfigurationFilePath());
}

// 64 '0' characters; the value for a missing CheckINI key and for a first run.
QString DefaultCheckIni()
{
    return QString(64, QLatin1Char('0'));
}

// Returns true only when a file was read in this call.
bool LoadConfiguration(TRec_GV& rec)
{
    LogScope scope(kUnit, QStringLiteral("LoadConfiguration"));
    // Already loaded: the file is not read again and the record stays as it is.
    if (rec.LoadedConfig)
        return false;
    // The record gets first-run values but is not marked as loaded, so a later call reads the file
    // once it exists.
    if (!ConfigurationFileExists()) {
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("LoadConfiguration"),
                     QStringLiteral("No configuration file, first-run values applied"));
        SetFirstRunValues(rec);
        return false;
    }
    const IniFile ini(ConfigurationFilePath());
    readRecord(ini, rec);
    rec.LoadedConfig = true;
    // A file without IniVer reads as 0 and is upgraded before the token step. If the upgrade's
    // tokenForIni already stored the token, the later storeTokenInKeyring finds it known and does
    // not call the keyring again.
    if (rec.IniVer == 0)
        UpgradeConfiguration(rec);
    loadTokenFromKeyring(rec);
    return true;
}

// The keyring decision in tokenForIni comes before the file is written. A failed save is logged
// and its result returned, and the record is left as it was.
IniWriteResult SaveConfiguration(const TRec_GV& rec)
{
    LogScope scope(kUnit, QStringLiteral("SaveConfiguration"));
    IniFile ini(ConfigurationFilePath());
    writeRecord(ini, rec, tokenForIni(rec));
    const IniWriteResult result = ini.save();
    if (!result)
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("SaveConfiguration"), result.errorText);
    return result;
}

// Returns 1 when there is no file, -1 when the file still exists after the attempt, and 0 when it
// is gone.
int DeleteConfiguration(QString* errorText)
{
    LogScope scope(kUnit, QStringLiteral("DeleteConfiguration"));
    const QString path = ConfigurationFilePath();
    if (!QFileInfo::exists(path))
        return 1;
    QFile file(path);
    // The return code comes from the existence check below, not from remove(). The error is logged
    // and copied into errorText when the caller asked for it.
    if (!file.remove()) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("DeleteConfiguration"), file.errorString());
        if (errorText)
            *errorText = file.errorString();
    }
    if (QFileInfo::exists(path))
        return -1;
    // The token belongs to the configuration: it goes with it. A keyring never seen in this run is
    // asked too, since an earlier run may have put the token there.
    if (tokenStore().keyring != TokenStoreState::Keyring::Unavailable &&
        noteKeyringAnswer(tokenKeyring().remove(TokenKeyringKey()), QStringLiteral("DeleteConfiguration")))
        tokenStore().stored = QString();
    // Clears the global record GV, not a record passed in by the caller.
    ClearConfiguration(GV);
    return 0;
}

// Returns 1 when the default file is missing, -1 when the configuration file does not exist
// afterwards, and 0 otherwise.
int RestoreDefaultConfiguration(QString* errorText)
{
    LogScope scope(kUnit, QStringLiteral("RestoreDefaultConfiguration"));
    const QString source = DefaultConfigurationFilePath();
    const QString target = ConfigurationFilePath();
    if (!QFileInfo::exists(source))
        return 1;
    QFile file(source);
    // QFile::copy does not replace an existing file, so with a configuration already present this
    // fails and is logged. The result is then decided by the existence check below.
    if (file.copy(target)) {
        // The copy takes the source's permissions; it is narrowed because the INI may come to hold
        // the token.
        RestrictToOwner(target);
    } else {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("RestoreDefaultConfiguration"), file.errorString());
        if (errorText)
            *errorText = file.errorString();
    }
    if (!QFileInfo::exists(target))
        return -1;
    // Fills the global GV from the copy, but only when GV is not already marked as loaded.
    LoadConfiguration(GV);
    return 0;
}

// Fields whose cleared cell is kUnchanged (SC_SlotNum, FR_Server, FR_Dominio, FR_OPTAuth,
// LinguaInt) keep their values.
void ClearConfiguration(TRec_GV& rec)
{
    LogScope scope(kUnit, QStringLiteral("ClearConfiguration"));
    applyValues(rec, Column::Cleared);
}

// Same as the overload below, applied to the global record GV.
void SetFirstRunValues()
{
    SetFirstRunValues(GV);
}

void SetFirstRunValues(TRec_GV& rec)
{
    LogScope scope(kUnit, QStringLiteral("SetFirstRunValues"));
    applyValues(rec, Column::FirstRun);
}

// Acts only on a record with IniVer 0, so calling it again does nothing. The record is changed in
// memory even when the file step below fails.
void UpgradeConfiguration(TRec_GV& rec)
{
    const QString routine = QStringLiteral("UpgradeConfiguration");
    LogScope scope(kUnit, routine);
    if (rec.IniVer != 0)
        return;
    rec.IniVer = kCurrentIniVersion;
    // Example: a stored page 1 becomes 0.
    rec.PadesPagePos -= 1; // page numbers become zero-based

    const QString path = ConfigurationFilePath();
    const QString oldPath = path + QStringLiteral(".old");
    // QFile::rename does not replace an existing target, so a leftover .old file stops the upgrade
    // here and the file keeps its old format.
    if (!QFile::rename(path, oldPath)) {
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("%1 not renamed, the file is left as it is").arg(path));
        return;
    }
    // The old file may hold the access token, whatever mode it had before.
    RestrictToOwner(oldPath);
    // The new file holds the current format; sections of other users of the file (the font choice)
    // come along from the old one.
    const IniFile previous(oldPath);
    IniFile ini(path);
    writeRecord(ini, rec, tokenForIni(rec));
    // Application and URL are skipped because writeRecord has just written them; every other
    // section of the old file is copied over.
    for (const QString& section : previous.sectionNames()) {
        if (!sameSection(section, kApplication) && !sameSection(section, kUrl))
            ini.copySection(previous, section);
    }
    const IniWriteResult result = ini.save();
    if (!result) {
        // Without the new file the next start would see no configuration at all: put the old one back.
        WriteLogLine(TLogKind::Error, kUnit, routine, result.errorText);
        // The outcome of this rename back is not checked.
        QFile::rename(oldPath, path);
    }
}

// The key includes the file's path, so each configuration location has its own keyring entry.
QString TokenKeyringKey()
{
    return QStringLiteral("TockenId ") + ConfigurationFilePath();
}

// Back to Unknown with nothing remembered, so the next load, save or delete asks the keyring
// again, under the new timeout.
void ForgetTokenStoreState(std::chrono::milliseconds keyringTimeout)
{
    tokenStore() = TokenStoreState{};
    tokenStore().timeout = keyringTimeout;
}

// True only when the keyring answered in this run and is known to hold a non-empty token.
bool TokenInKeyring()
{
    return tokenStore().keyring == TokenStoreState::Keyring::Available && tokenStore().stored &&
           !tokenStore().stored->isEmpty();
}

// Used by every later writeRecord; it is not read from or stored in the record.
void SetRunNewsAddress(const QString& address)
{
    runNewsAddress() = address;
}

// Opens the file on each call; a missing file or key gives defaultName.
QString ReadGuiFontName(const QString& defaultName)
{
    return IniFile(ConfigurationFilePath()).readString(kGui, QStringLiteral("FontName"), defaultName);
}

double ReadGuiFontSize(double defaultSize)
{
    return IniFile(ConfigurationFilePath()).readFloat(kGui, QStringLiteral("FontSize"), defaultSize);
}

// Writes only the two GUI keys and saves the file, logging a failed save.
IniWriteResult WriteGuiFont(const QString& fontName, double fontSize)
{
    LogScope scope(kUnit, QStringLiteral("WriteGuiFont"));
    // The font choice rides along in an existing configuration; alone it would make a file that the
    // next start takes for an old configuration.
    if (!ConfigurationFileExists())
        return {};
    IniFile ini(ConfigurationFilePath());
    ini.writeString(kGui, QStringLiteral("FontName"), fontName);
    ini.writeFloat(kGui, QStringLiteral("FontSize"), fontSize);
    const IniWriteResult result = ini.save();
    if (!result)
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("WriteGuiFont"), result.errorText);
    return result;
}

} // namespace telvar
