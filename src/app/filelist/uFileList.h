#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace telvar {

// Files taken in one selection or drop at most (and rows the list holds at most).
inline constexpr int MaxFileSelezionabili = 100;

// Files of the Telvar type larger than this are not taken: the archive refuses them.
inline constexpr qint64 TelvarMaxDimensioneFile = 4000000;

// One entry of the file array beside the list: entry i belongs to row i.
struct TRec_File {
    QString NomeFilePdf;              // file to sign (any type)
    QString NomeFilePdfSigned;        // signed output, once the row is signed
    QString NomeFilePdfSignedEncoded; // encrypted copy sent to the archive (Telvar type only)
};

// The file array, kept in step with the rows of the list.
class TArrayNomeFile {
public:
    void ArrayNomeFileAddFile(const QString& path);
    // Removes entry id, moving the later ones down; an index beyond the end is only logged.
    void ArrayNomeFileRemoveItem(int id);
    void ArrayNomeFileEmpty();
    // Records the outputs of the row at pos; false (and a log line) when pos is out of range.
    bool ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded, int Pos);

    int Length() const { return static_cast<int>(m_items.size()); }
    const TRec_File& At(int i) const { return m_items.at(static_cast<size_t>(i)); }
    const std::vector<TRec_File>& Items() const { return m_items; }

private:
    std::vector<TRec_File> m_items;
};

// Output path for a source and a format key ("PAdES", "CAdES", "XAdES", "JAdES", "ASICE",
// "ASICS", any case): the first name of the format's sequence that does not exist yet, in the
// source's folder. An unknown key gives an empty text.
QString GeneraNomeFileFirmato(const QString& source, const QString& formatKey);

// Size of a file in bytes; -1 when it does not exist (or is not a regular file).
qint64 DimensioneFile(const QString& path);

// File name without folder, with "&" doubled so that a control shows it literally.
QString TestoRiga(const QString& path);

// Progress texts: Code 2 with {n} (files selected), Code 1 with {k, n} (signed k of n).
// Empty for any other code or a list too short.
QString TestoLbActiveStep(quint8 Code, const QStringList& StrList);

// Texts shown while a selection is loaded.
QString TestoCaricamento(int n);
QString TestoCaricamento(int n, int i);

// A file a batch did not sign, and why.
struct TFileNonFirmato {
    QString file;
    QString motivo;
};

// The end-of-batch text for a number of signed documents, followed by the files not signed with
// their reasons; and the message that shows it (an error box when a file was not signed).
QString TestoMessaggioFineFirma(int signedCount, const QList<TFileNonFirmato>& nonFirmati = {});
void MessaggioFineFirma(int signedCount, const QList<TFileNonFirmato>& nonFirmati = {});

// How many of a newly chosen files fit beside b rows under the limit c, and the warning to show
// when the limit cuts the selection (empty otherwise).
struct TFileDaCaricare {
    int n = 0;
    QString avviso;
};
TFileDaCaricare CalcolaFileDaCaricare(int a, int b, int c = MaxFileSelezionabili);

// Whether a dropped file suits the signature type: any regular file for CAdES and ASiC, otherwise
// a regular file whose extension equals the type's accepted extension (".pdf" or "pdf"), any case.
bool FileCompatibileConTipoFirma(const QString& path, quint8 tipoFirma, const QString& estensioneAccettata);

// The error for a file that does not suit the type.
QString TestoFileNonCompatibile(const QString& path);

} // namespace telvar
