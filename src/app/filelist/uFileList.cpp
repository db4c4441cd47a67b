/*
 * Keeps the file array that mirrors the list rows, builds output names for signed files without
 * touching existing entries, and composes the Italian texts shown while files are loaded, signed
 * and reported. The array is a plain vector whose index i is meant to match row i, so callers must
 * add and remove entries in the same order as the rows. GeneraNomeFileFirmato and
 * FileCompatibileConTipoFirma both split names with DividiNome, so both use the same extension
 * rule. The other functions are pure text or count helpers, except MessaggioFineFirma, which shows
 * its text through the shared prompts.
 */
#include "app/filelist/uFileList.h"

#include "app/UserPrompts.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("FormMain");

// Splits a file name as the naming rule wants it: the extension starts at the last dot of the
// name (dot included) and may be empty.
void DividiNome(const QString& fileName, QString& base, QString& ext)
{
    // The last dot decides: "a.b.pdf" gives base "a.b" and ext ".pdf", "README" gives ext empty,
    // and ".bashrc" gives an empty base with ext ".bashrc".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        base = fileName;
        ext.clear();
    } else {
        base = fileName.left(dot);
        ext = fileName.mid(dot);
    }
}
} // namespace

void TArrayNomeFile::ArrayNomeFileAddFile(const QString& path)
{
    // The two output fields start empty and are filled only by ArrayNomeFileAddSignedFile for this
    // position.
    m_items.push_back(TRec_File{path, QString(), QString()});
}

void TArrayNomeFile::ArrayNomeFileRemoveItem(int id)
{
    if (id < 0 || id >= Length()) {
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("ArrayNomeFileRemoveItem"),
                     QStringLiteral("Indice Id = %1 ArrayNomeFile Lenght = %2").arg(id).arg(Length()));
        return;
    }
    // Erasing shifts every later entry down by one, so the caller must remove the matching row as
    // well or the pairing of entry i with row i breaks.
    m_items.erase(m_items.begin() + id);
}

void TArrayNomeFile::ArrayNomeFileEmpty()
{
    m_items.clear();
}

bool TArrayNomeFile::ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded,
                                                int Pos)
{
    if (Pos < 0 || Pos >= Length()) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("ArrayNomeFileAddSignedFile"),
                     QStringLiteral("Indice Pos = %1 ArrayNomeFile Lenght = %2").arg(Pos).arg(Length()));
        return false;
    }
    // Only the two output fields are overwritten; the source path of the entry stays as added.
    TRec_File& rec = m_items[static_cast<size_t>(Pos)];
    rec.NomeFilePdfSigned = FilePdfSigned;
    rec.NomeFilePdfSignedEncoded = FilePdfSignedEnCoded;
    return true;
}

QString GeneraNomeFileFirmato(const QString& source, const QString& formatKey)
{
    LogScope scope(kUnit, QStringLiteral("GeneraNomeFileFirmato"));
    const QFileInfo fi(source);
    const QDir dir = fi.dir();
    QString base, ext;
    DividiNome(fi.fileName(), base, ext);

    const QString key = formatKey.toUpper();
    const QString signedTag = QStringLiteral("_Signed");
    QString first;
    std::function<QString(int)> later;
    // Sequences for source "doc.pdf": PAdES, XAdES and JAdES give doc_Signed.pdf, then
    // doc_Signed1.pdf, doc_Signed2.pdf; CAdES gives doc_Signed.pdf.p7m, then doc1.pdf.p7m; ASICE
    // gives doc_Signed.asice, then doc1.asice; ASICS gives doc.asics, then doc1.asics.
    if (key == QLatin1String("PADES") || key == QLatin1String("XADES") || key == QLatin1String("JADES")) {
        first = base + signedTag + ext;
        // The lambdas capture base and ext by reference, which is valid because they are only
        // called within this function.
        later = [&](int k) { return base + signedTag + QString::number(k) + ext; };
    } else if (key == QLatin1String("CADES")) {
        first = base + signedTag + ext + QStringLiteral(".p7m");
        later = [&](int k) { return base + QString::number(k) + ext + QStringLiteral(".p7m"); };
    } else if (key == QLatin1String("ASICE")) {
        first = base + signedTag + QStringLiteral(".asice");
        later = [&](int k) { return base + QString::number(k) + QStringLiteral(".asice"); };
    } else if (key == QLatin1String("ASICS")) {
        first = base + QStringLiteral(".asics");
        later = [&](int k) { return base + QString::number(k) + QStringLiteral(".asics"); };
    } else {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("GeneraNomeFileFirmato"),
                     QStringLiteral("Formato non riconosciuto: ") + formatKey);
        return QString();
    }

    // Any existing entry (file, folder, link) blocks a name: an output must never replace it.
    auto exists = [&](const QString& name) { return QFileInfo::exists(dir.filePath(name)); };
    // The unnumbered name is tried first, and numbering then starts at 1.
    if (!exists(first))
        return dir.filePath(first);
    for (int k = 1; k < 1000000; ++k) {
        const QString candidate = later(k);
        if (!exists(candidate))
            return dir.filePath(candidate);
    }
    // When every numbered candidate up to 999999 exists, the result is empty, the same as for an
    // unknown key.
    return QString();
}

qint64 DimensioneFile(const QString& path)
{
    const QFileInfo fi(path);
    // Folders and missing paths both give -1, while an existing empty file gives 0.
    if (!fi.exists() || !fi.isFile())
        return -1;
    return fi.size();
}

QString TestoRiga(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return name;
}

QString TestoLbActiveStep(quint8 Code, const QStringList& StrList)
{
    // The singular form is chosen when the count's integer value is below 2, so "0" and
    // non-numeric text (toInt gives 0) also take it.
    if (Code == 2 && StrList.size() >= 1) {
        const QString& n = StrList.at(0);
        if (n.toInt() < 2)
            return QStringLiteral("E' stato selezionato ") + n + QStringLiteral(" file da firmare");
        return QStringLiteral("Sono stati selezionati ") + n + QStringLiteral(" file da firmare.");
    }
    if (Code == 1 && StrList.size() >= 2) {
        const QString& k = StrList.at(0);
        const QString& n = StrList.at(1);
        // The singular form follows the signed count k, not the total n: k "1", n "5" gives "E'
        // stato firmato 1 file su 5 da firmare".
        if (k.toInt() < 2)
            return QStringLiteral("E' stato firmato ") + k + QStringLiteral(" file su ") + n +
                   QStringLiteral(" da firmare");
        return QStringLiteral("Sono stati firmati ") + k + QStringLiteral(" file su ") + n +
               QStringLiteral(" da firmare");
    }
    return QString();
}

QString TestoCaricamento(int n)
{
    return QStringLiteral("Stò caricando i %1 file da firmare.").arg(n);
}

QString TestoCaricamento(int n, int i)
{
    return TestoCaricamento(n) + QStringLiteral(" Ho caricato %1 file.").arg(i);
}

QString TestoMessaggioFineFirma(int signedCount, const QList<TFileNonFirmato>& nonFirmati)
{
    const QString head = QStringLiteral("La firma dei documenti è terminata.\r\n");
    QString text;
    // Zero and negative counts both give the "none signed" sentence.
    if (signedCount <= 0)
        text = head + QStringLiteral("Non sono stati firmati documenti.");
    else if (signedCount == 1)
        text = head + QStringLiteral("E' stato firmato 1 documento.");
    else
        text = head + QStringLiteral("Sono stati firmati %1 documenti.").arg(signedCount);
    if (nonFirmati.isEmpty())
        return text;
    // A box the height of the screen is of no use: the rest are counted, each row keeps its reason.
    constexpr qsizetype kMostrati = 10;
    text += QStringLiteral("\r\n\r\nFile non firmati:");
    for (qsizetype i = 0; i < nonFirmati.size() && i < kMostrati; ++i)
        text += QStringLiteral("\r\n- ") + QFileInfo(nonFirmati[i].file).fileName() + QStringLiteral(": ") +
                nonFirmati[i].motivo;
    if (nonFirmati.size() > kMostrati)
        text += QStringLiteral("\r\n... e altri %1 (il motivo è indicato sulla riga di ciascun file).")
                    .arg(nonFirmati.size() - kMostrati);
    return text;
}

void MessaggioFineFirma(int signedCount, const QList<TFileNonFirmato>& nonFirmati)
{
    LogScope scope(kUnit, QStringLiteral("MessaggioFineFirma"));
    // The icon is Warning when at least one file was not signed, otherwise Information.
    Prompts().MessageDlg(TestoMessaggioFineFirma(signedCount, nonFirmati),
                         nonFirmati.isEmpty() ? TMsgDlgType::Information : TMsgDlgType::Warning,
                         Buttons(TMsgDlgBtn::OK));
}

TFileDaCaricare CalcolaFileDaCaricare(int a, int b, int c)
{
    TFileDaCaricare r;
    // With 10 chosen beside 95 rows under a limit of 100, 105 > 100 gives n = 5 and the warning.
    // With 90 rows, 100 is not above the limit, so all 10 are taken. When b already exceeds c,
    // qMax keeps n at 0.
    if (a + b > c) {
        r.n = qMax(0, c - b);
        r.avviso = QStringLiteral("Attenzione più di %1 file selezionati. Saranno firmati solo i primi %1.").arg(c);
    } else {
        r.n = qMax(0, a);
    }
    return r;
}

bool FileCompatibileConTipoFirma(const QString& path, quint8 tipoFirma, const QString& estensioneAccettata)
{
    const QFileInfo fi(path);
    if (!fi.isFile())
        return false;
    // CAdES and ASiC accept any regular file whatever its extension.
    if (tipoFirma == TipoFirmaCode::CAdES || tipoFirma == TipoFirmaCode::ASiC)
        return true;
    QString wanted = estensioneAccettata;
    // A leading dot is dropped on both sides, so ".pdf" and "pdf" compare equal and "doc.PDF"
    // matches either. A file with no extension never matches.
    if (wanted.startsWith(QLatin1Char('.')))
        wanted.remove(0, 1);
    QString base, ext;
    DividiNome(fi.fileName(), base, ext);
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return !wanted.isEmpty() && ext.compare(wanted, Qt::CaseInsensitive) == 0;
}

QString TestoFileNonCompatibile(const QString& path)
{
    return QStringLiteral("Il file selezionato \"") + QFileInfo(path).fileName() +
           QStringLiteral("\" non è compatibile con il formato di firma selezionato.");
}

} // namespace telvar
