#pragma once

#include "foundation/TDatiFirmatario.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace telvar {

// A picture as rows of 32-bit ARGB colours: mat[row][column], row = y, column = x.
using TMatImage = std::vector<std::vector<quint32>>;

// A failure of the stamp composition that its caller logs and turns into "file not signed".
class EStampError : public std::runtime_error {
public:
    explicit EStampError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
    static QString className() { return QStringLiteral("Exception"); }
};

// What the QR code of a Telvar signature ties the signed document to.
struct TDatiQRCode {
    QString testoQR;   // the text encoded in the QR code
    QString digestHex; // SHA-256 of the input, 64 upper-case hexadecimal digits
    QString timeStamp; // local time "yyyyMMddhhmmss"
    QByteArray chiave; // the 32-byte archive key
};

// Builds the QR text for a document. Empty on failure (an unreadable file, logged).
std::optional<TDatiQRCode> CostrisciDatiPerQR_Code(const QString& inputFile);

// Writes a QR code picture of `side` x `side` pixels (format from the extension). Failures are logged.
void CostruisciQR_Code(const QString& text, const QString& pictureFile, int side);

// Copies `source` into `dest` with its top-left corner at (column, row). Throws EStampError.
void UnisciImmagini(TMatImage& dest, const TMatImage& source, int column, int row);

// A picture read into a matrix of at least its size (opaque white elsewhere), its pixels at a
// column offset; and the matrix written back into a picture of a given size (throws EStampError).
TMatImage ImmagineInMatrice(const QImage& picture, int rows, int columns, int columnOffset = 0);
QImage MatriceInImmagine(const TMatImage& mat, int width, int height);

// Data modes of the stamp lines (from the configuration).
enum : quint8 { DatiDaCertificato = 1, DatiDaForm = 2, DatiDaImmagine = 3 };
// 1 when GetDataFromCert, 2 when GetDataFromForm, 3 when GetDataFromImmage: the last true one wins.
quint8 ModoDatiTimbro(bool getDataFromCert, bool getDataFromForm, bool getDataFromImmage);

// The certificate fields used by data mode 1.
struct TDatiCertificatoTimbro {
    QString Subject;
    QString CF;
    QString Title;
    QString Organization;
    QString Country;
};

// What the composition needs from the workflow around it.
struct TContestoTimbro {
    QString inputFile;                  // full name, for the cancellation message of mode 2
    bool keepPlacement = false;         // "keep for all documents" chosen in the placement window
    TDatiCertificatoTimbro certificato; // mode 1
    QString disclaimer;                 // the small bottom line
    QDateTime now;                      // date on the stamp; invalid: the current time
    // Stamp-lines window (mode 2); no value when cancelled.
    std::function<std::optional<TDatiFirmatario>(const QString& caption)> askSignerLines;
    // Error message box with an OK button.
    std::function<void(const QString& message)> showError;
};

// The geometry of the text lines on a stamp of width Wb and height H; `leftBoundary` is L and
// `rightBoundary` where the lines end (the QR code's left edge when it sits at the right; -1: Wb).
// From the bottom up: the disclaimer across the stamp, then the lines from Country up to
// CommonName, then the date above them; no rectangle overlaps another, whatever the seal's ratio.
struct TLineaTimbro {
    double fontSize = 0;
    bool bold = false;
    bool flushRight = false; // leading edge of the right-to-left layout
    QRectF rect;
    QString text;
};
struct TGeometriaTesto {
    int baseSize = 0; // B
    TLineaTimbro disclaimer;
    TLineaTimbro date;
    std::vector<TLineaTimbro> lines; // Country first (lowest), CommonName last (on top)
};
int AltezzaRiga(double fontSize);
TGeometriaTesto GeometriaTesto(int width, int height, int leftBoundary, const TDatiFirmatario& dati,
                               const QString& disclaimer, const QString& dateText, int rightBoundary = -1);

// Composes the stamps of one batch (or of one preview window). It keeps what a batch shares between
// its documents: the seal scaled to the stamp's width, read again only when its file changes, and
// the lines last written on a stamp, which mode 2 reuses while the placement is kept.
class TStampComposer {
public:
    // Composes the stamp into `stampFile`. Throws EStampError (merge errors, mode 2 cancelled).
    void CostruisciEvidenzaGrafica(bool preview, quint8 tipoFirma, const QString& qrText, quint8 dataMode,
                                   int posizionamentoQRCode, int padesPosQRCode, const QString& stampFile,
                                   const TContestoTimbro& context);

    // The lines last written on a stamp.
    TDatiFirmatario& DatiFirmatario() { return m_lines; }
    const TDatiFirmatario& DatiFirmatario() const { return m_lines; }

private:
    const QImage& SigilloScalato(const QString& path);

    struct ScaledSeal {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        QImage image;
    };
    ScaledSeal m_seal;
    TDatiFirmatario m_lines;
};

// Rotates a saved picture in place by the page's rotation (0..3). Throws EStampError.
void RuotaImmagine(int rotation, const QString& pictureFile, const std::function<void(const QString&)>& showError = {});

// Signing date texts: kind 0 "yyyy/mm/dd hh:nn:ss" (literal separators); kind 1 "yyyy/mm/dd hh:nn"
// with the system's separators, two spaces and "GMT+h"; kind 2 the same without the zone.
QString FormattaDataFirma(int kind, const QDateTime& time);

} // namespace telvar
