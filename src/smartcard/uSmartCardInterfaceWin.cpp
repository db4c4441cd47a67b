/*
 * Detects the single attached reader and its card through the PC/SC manager and keeps the result
 * in the working record Rec_SmartCardWK. It then matches the card's ATR against a text table to
 * find a PKCS#11 driver file. Free functions load, extend and search the table and test records.
 * TSmartCardInterface owns the manager, points its handlers at the working record, and runs a
 * bounded detection loop whose pauses may let a release happen. A complete working record is
 * copied to the caller's record unless DisableUpdate is set.
 */
#include "smartcard/uSmartCardInterfaceWin.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

namespace telvar {

TRec_SmartCard Rec_SmartCard;

namespace {

const QString kUnit = QStringLiteral("uSmartCardInterfaceWin");
const QString kBadCard = QStringLiteral("Card state = bad card");
const QString kNoCard = QStringLiteral("Card state = no card");
const QString kUnknownState = QStringLiteral("Card state = unknown");
// Detection passes. A pass that pauses sleeps at most 200 ms, so seven such passes sleep at most
// 1.4 s.
constexpr int kDetectionAttempts = 7;

// The text stored as SC_ATR: the unspaced hex ATR for the three card-holding states, otherwise a
// fixed phrase. Every phrase contains "card", which FindPKCS11Driver uses to skip the driver
// lookup.
QString CardText(const TPCSCReader& reader)
{
    switch (reader.CardState()) {
    case csExclusive:
    case csShared:
    case csAvailable:
        return reader.ATRasString();
    case csBadCard:
        return kBadCard;
    case csNoCard:
        return kNoCard;
    default:
        return kUnknownState;
    }
}

} // namespace

// True only when every flag is false and every string is empty. A record from ResetRecSmartCard is
// not empty, since that sets SC_UnknowATR.
bool IsRecSmartCardEmpty(const TRec_SmartCard& rec)
{
    return !rec.SC_TrovatoLettore && !rec.SC_TrovataSC && !rec.SC_TrovatoDriver && !rec.SC_UnknowATR &&
           rec.SC_CardReader.isEmpty() && rec.SC_ATR.isEmpty() && rec.SC_DriverPKCS11.isEmpty();
}

bool SameRecSmartCard(const TRec_SmartCard& a, const TRec_SmartCard& b)
{
    return a == b;
}

void ResetRecSmartCard(TRec_SmartCard& rec)
{
    rec = TRec_SmartCard{};
    rec.SC_UnknowATR = true;
}

// Complete means reader and card are found, both names are set, and the driver fields agree. That
// is either no driver, an unknown ATR and an empty path, or a found driver, a known ATR and a
// path. A path to a missing file (SC_TrovatoDriver false, path set) fits neither case.
bool SCAcquireAllData(const TRec_SmartCard& rec)
{
    if (!rec.SC_TrovatoLettore || !rec.SC_TrovataSC || rec.SC_CardReader.isEmpty() || rec.SC_ATR.isEmpty())
        return false;
    const bool unknownDriver = !rec.SC_TrovatoDriver && rec.SC_UnknowATR && rec.SC_DriverPKCS11.isEmpty();
    const bool knownDriver = rec.SC_TrovatoDriver && !rec.SC_UnknowATR && !rec.SC_DriverPKCS11.isEmpty();
    return unknownDriver || knownDriver;
}

// Reads the first readable file named ATR.txt in any letter case and strips a trailing CR from
// each line. A missing file or a failed open gives an empty table.
QStringList LoadATRTable(const QString& folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Readable);
    for (const QString& name : files) {
        if (name.compare(QLatin1String("ATR.txt"), Qt::CaseInsensitive) != 0)
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (QString& line : lines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
        // A final line break does not start another line.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    return {};
}

// Appends "ATR;driver" only to an existing ATR.txt; it never creates the table. The ATR must be
// hex only and is stored uppercased. The driver name must be non-empty and free of ';', '/', '\\',
// CR and LF, so each entry stays one line with one separator.
bool AppendATRLine(const QString& folder, const QString& atr, const QString& driverFileName)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!hex.match(atr).hasMatch() || driverFileName.isEmpty() ||
        driverFileName.contains(QRegularExpression(QStringLiteral("[;/\\\\\\r\\n]"))))
        return false;
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Readable);
    for (const QString& name : files) {
        if (name.compare(QLatin1String("ATR.txt"), Qt::CaseInsensitive) != 0)
            continue;
        QFile current(dir.filePath(name));
        if (!current.open(QIODevice::ReadOnly))
            return false;
        QByteArray content = current.readAll();
        current.close();
        // Keep the table's own line ending.
        const QByteArray lineEnd =
            content.contains("\r\n") || content.isEmpty() ? QByteArray("\r\n") : QByteArray("\n");
        if (!content.isEmpty() && !content.endsWith('\n'))
            content += lineEnd;
        content += atr.toUpper().toLatin1() + ';' + driverFileName.toUtf8() + lineEnd;
        // QSaveFile writes to a temporary file and replaces the table only on commit, so a failed
        // write leaves the old table in place.
        QSaveFile out(dir.filePath(name));
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.write(content);
        return out.commit();
    }
    return false;
}

// The first line whose part before ';' matches the uppercased ATR gives the text after ';'. A
// same-length pattern may hold "__" pairs that match any two characters. For example, "3B__80"
// against "3B8F80" removes index 2 from both, leaving "3B80" twice, which is a match.
QString LookupATR(const QStringList& table, const QString& atr)
{
    const QString card = atr.toUpper();
    for (const QString& line : table) {
        const auto semicolon = line.indexOf(QLatin1Char(';'));
        QString pattern = semicolon < 0 ? QString() : line.left(semicolon).toUpper();
        bool match = card == pattern;
        if (!match && card.size() == pattern.size()) {
            QString rest = card;
            qsizetype at;
            while ((at = pattern.indexOf(QLatin1String("__"))) >= 0) {
                pattern.remove(at, 2);
                rest.remove(at, 2);
            }
            match = rest == pattern;
        }
        if (match)
            return semicolon < 0 ? QString() : line.mid(semicolon + 1);
    }
    return {};
}

// An absolute name is only checked as given. A bare name also tries "lib<base>.so" and "<base>.so"
// once .dll or .so is dropped, so "foo.dll" tries foo.dll, libfoo.so and foo.so. Folders are
// searched in order, exact name first, then by case-insensitive match. When nothing is found, the
// result is the name under the first folder, or the bare name if there is none, marked not found.
TPKCS11DriverLocation LocatePKCS11Driver(const QString& driverName, const QStringList& folders)
{
    if (driverName.isEmpty())
        return {};
    if (QDir::isAbsolutePath(driverName))
        return {driverName, QFileInfo(driverName).isFile()};
    QStringList candidates{driverName};
    if (!driverName.contains(QLatin1Char('/'))) {
        QString base = driverName;
        if (base.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
            base.chop(4);
        else if (base.endsWith(QLatin1String(".so"), Qt::CaseInsensitive))
            base.chop(3);
        for (const QString& alt : {QStringLiteral("lib") + base + QStringLiteral(".so"), base + QStringLiteral(".so")})
            if (!candidates.contains(alt))
                candidates.append(alt);
    }
    for (const QString& folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        for (const QString& candidate : candidates) {
            const QString path = dir.filePath(candidate);
            if (QFileInfo(path).isFile())
                return {QDir::cleanPath(path), true};
        }
        // Table names come from a case-insensitive file system; accept any case here too.
        const QStringList entries = dir.entryList(QDir::Files);
        for (const QString& candidate : candidates) {
            for (const QString& entry : entries) {
                if (entry.compare(candidate, Qt::CaseInsensitive) == 0)
                    return {QDir::cleanPath(dir.filePath(entry)), true};
            }
        }
    }
    const QString first = folders.isEmpty() ? QString() : folders.first();
    return {first.isEmpty() ? driverName : QDir::cleanPath(QDir(first).filePath(driverName)), false};
}

// ---------------------------------------------------------------------------------------------

TSmartCardInterface::TSmartCardInterface(const QString& GlobalIniDir, TRec_SmartCard& target, TWaitHook whileWaiting)
    : m_whileWaiting(std::move(whileWaiting))
{
    LogScope scope(kUnit, QStringLiteral("Create"));
    DisableUpdate = false;
    ListaLettori.clear();
    // The table is loaded before the manager starts, so handlers fired during setup can already
    // look up drivers.
    DriverNotiSL = telvar::LoadATRTable(GlobalIniDir);
    if (!FPCSC)
        ConfiguraPCSC();
    if (FPCSC && FPCSC->Valid())
        FPCSC->ProcessEvent();
    Rec_SmartCardWK.SC_TrovataSC = CheckPresenceSmartCardNew(target);
}

TSmartCardInterface::~TSmartCardInterface()
{
    PCSCFree();
}

void TSmartCardInterface::PCSCFree()
{
    m_released = true;
    // std::function needs a copyable callable, so the unique_ptr becomes a shared_ptr for the
    // lambda. The manager is destroyed now or after the outermost PC/SC handler returns, and FPCSC
    // is empty from here on.
    ReleaseOutsidePCSCCallbacks([pcsc = std::shared_ptr<TPCSC>(std::move(FPCSC))]() mutable { pcsc.reset(); });
}

void TSmartCardInterface::Release(std::unique_ptr<TSmartCardInterface> smartCard)
{
    if (!smartCard)
        return;
    // Both releases are queued in order, so the manager goes before the interface that its
    // handlers capture.
    smartCard->PCSCFree();
    ReleaseOutsidePCSCCallbacks(
        [owned = std::shared_ptr<TSmartCardInterface>(std::move(smartCard))]() mutable { owned.reset(); });
}

void TSmartCardInterface::ConfiguraPCSC()
{
    LogScope scope(kUnit, QStringLiteral("ConfiguraPCSC"));
    FPCSC.reset();
    FPCSC = std::make_unique<TPCSC>();
    // On failure the manager is kept, but it has no handlers and is not started; detection then
    // treats it as unavailable.
    if (!FPCSC->Valid()) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("ConfiguraPCSC"),
                     QStringLiteral("SCardEstablishContext failed"));
        return;
    }
    // Reader found and state changes refresh the working record; removal and errors reset it. Each
    // handler captures this, so the manager must not outlive the interface.
    auto update = [this](TPCSC*, const QString& reader) { UpdateRecSmartCard(reader, Rec_SmartCardWK); };
    auto reset = [this](TPCSC*, const QString&) { ResetRecSmartCard(Rec_SmartCardWK); };
    FPCSC->OnReaderFound = update;
    FPCSC->OnCardStateChanged = update;
    FPCSC->OnCardInserted = [this](TPCSC* sender, const QString& reader, const QByteArray& atr) {
        if (sender->GetPCSCReader(reader) && !atr.isEmpty())
            UpdateRecSmartCard(reader, Rec_SmartCardWK);
    };
    FPCSC->OnReaderRemoved = reset;
    FPCSC->OnCardRemoved = reset;
    FPCSC->OnCardError = reset;
    FPCSC->Start();
    if (FPCSC->Valid())
        FPCSC->ProcessEvent();
    QThread::msleep(200);
}

void TSmartCardInterface::Pause() const
{
    // At most two 100 ms sleeps, skipped once released. The hook runs after each sleep, and a
    // false answer ends the pause early.
    for (int i = 0; i < 2 && !m_released; ++i) {
        QThread::msleep(100);
        if (m_whileWaiting && !m_whileWaiting())
            return;
    }
}

// Makes ListaLettori equal the manager's readers while keeping the order of names already listed.
// Gone names are removed back to front, and new ones are appended.
void TSmartCardInterface::SyncListaLettori()
{
    const QStringList current = FPCSC ? FPCSC->ReaderList() : QStringList();
    for (auto i = ListaLettori.size() - 1; i >= 0; --i) {
        if (!current.contains(ListaLettori.at(i)))
            ListaLettori.removeAt(i);
    }
    for (const QString& name : current) {
        if (!ListaLettori.contains(name))
            ListaLettori.append(name);
    }
}

bool TSmartCardInterface::CheckPresenceSmartCardNew(TRec_SmartCard& rec)
{
    LogScope scope(kUnit, QStringLiteral("CheckPresenceSmartCardNew"));
    rec.SC_TrovataSC = false;
    if (m_released)
        return false;
    if (!FPCSC)
        ConfiguraPCSC();
    bool found = false;
    // A pause pumps events: the layer may be released meanwhile, which ends the detection.
    for (int attempt = 0; attempt < kDetectionAttempts && !found && !m_released; ++attempt) {
        if (!FPCSC || !FPCSC->Valid()) {
            Pause();
            continue;
        }
        SyncListaLettori();
        if (ListaLettori.isEmpty()) {
            Pause();
            continue;
        }
        // Detection goes on only with exactly one reader; with several, the pass ends at once
        // without a pause.
        if (ListaLettori.size() > 1)
            continue;
        rec.SC_TrovatoLettore = true;
        const QString name = ListaLettori.first();
        // Looked up afresh at every attempt: a pause may have freed the reader object.
        TPCSCReader* reader = FPCSC->GetPCSCReader(name);
        if (!reader)
            continue;
        if (reader->Connect(SCARD_SHARE_SHARED) != SCARD_S_SUCCESS ||
            reader->Disconnect(SCARD_UNPOWER_CARD) != SCARD_S_SUCCESS) {
            Pause();
            continue;
        }
        reader = FPCSC->GetPCSCReader(name);
        if (!reader) {
            Pause();
            continue;
        }
        rec.SC_ATR = CardText(*reader);
        switch (reader->CardState()) {
        case csExclusive:
        case csShared:
        case csAvailable:
            if (!rec.SC_ATR.isEmpty()) {
                rec.SC_TrovataSC = true;
                found = true;
            }
            break;
        default:
            break;
        }
        if (!found)
            Pause();
    }
    // The working record is copied into rec only when it is complete, rec is another object, and
    // rec is empty or differs. When called from UpdateRecSmartCard on Rec_SmartCardWK itself, the
    // copy is skipped.
    if (Rec_SmartCardWK.SC_TrovatoLettore && SCAcquireAllData(Rec_SmartCardWK) && &rec != &Rec_SmartCardWK) {
        if (IsRecSmartCardEmpty(rec) || !SameRecSmartCard(rec, Rec_SmartCardWK))
            AggiornaRec_SmartCard(rec);
    }
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("CheckPresenceSmartCardNew"),
                 QStringLiteral("Reader=%1 ATR=%2 Found=%3").arg(rec.SC_CardReader, rec.SC_ATR).arg(found));
    return found;
}

void TSmartCardInterface::AggiornaRec_SmartCard(TRec_SmartCard& rec) const
{
    if (DisableUpdate)
        return;
    rec = Rec_SmartCardWK;
}

// Called from the manager's handlers with Rec_SmartCardWK. It marks the reader, reruns detection
// on the same record, and looks up the driver when a card is found. If the reader object is gone,
// only the flag and name change, and the ATR stays cleared.
void TSmartCardInterface::UpdateRecSmartCard(const QString& readerName, TRec_SmartCard& rec)
{
    LogScope scope(kUnit, QStringLiteral("UpdateRecSmartCard"));
    rec.SC_TrovatoLettore = true;
    rec.SC_ATR.clear();
    rec.SC_CardReader = readerName;
    const TPCSCReader* reader = FPCSC ? FPCSC->GetPCSCReader(readerName) : nullptr;
    if (!reader)
        return;
    rec.SC_ATR = CardText(*reader);
    rec.SC_TrovataSC = CheckPresenceSmartCardNew(rec);
    if (rec.SC_TrovataSC) {
        FindPKCS11Driver(rec.SC_ATR, rec);
        rec.SC_UnknowATR = rec.SC_DriverPKCS11.isEmpty();
    }
}

void TSmartCardInterface::FindPKCS11Driver(const QString& atr, TRec_SmartCard& rec) const
{
    if (atr.isEmpty() || atr.contains(QLatin1String("card"), Qt::CaseInsensitive))
        return;
    const QString driver = LookupATR(atr);
    if (driver.isEmpty()) {
        rec.SC_DriverPKCS11.clear();
        rec.SC_TrovatoDriver = false;
        return;
    }
    // A table hit always sets the path, found or not, so SC_UnknowATR becomes false even when the
    // file is missing.
    const TPKCS11DriverLocation location = LocatePKCS11Driver(driver, Deployment().pkcs11DriverFolders);
    rec.SC_DriverPKCS11 = location.path;
    rec.SC_TrovatoDriver = location.found;
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("FindPKCS11Driver"),
                 QStringLiteral("ATR=%1 Driver=%2 Found=%3").arg(atr, location.path).arg(location.found));
}

QString TSmartCardInterface::LookupATR(const QString& atr) const
{
    return telvar::LookupATR(DriverNotiSL, atr);
}

} // namespace telvar
