#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/stamp/StampPlacement.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QString>
#include <QtGlobal>

class QDateTime;

namespace telvar {

struct TDatiCertificato;

namespace engine {
class CertificateStorage;
class SignatureDevice;
} // namespace engine

// Registers the PAdES batch routine for both types it serves (1 Telvar, 2 PAdES) with the batch
// driver. Called once at start-up.
void RegisterPAdESSigner();

// The checks before signing; a protected file stays unsigned whatever the signature checks say.
enum class EsitoControlliPdf { Firmabile, Protetto, GiaFirmatoSenzaMultifirma, ChiediConferma };
EsitoControlliPdf ControllaPdf(const engine::pdf::PdfFacts& facts, bool padesMultifirma, bool padesAllertMultifirma);
QString MessaggioFileProtetto(const QString& inputFile);
QString MessaggioGiaFirmato(const QString& inputFile);
QString DomandaGiaFirmato();

// The stamp position and size the configuration holds (PadesPositionX/Y, PadesDimensionX/Y).
TPosizioneTimbro PosizioneTimbroConfigurata(const BatchSettings& gv);
// The certificate lines of a stamp (data mode 1) from the signer's data.
TDatiCertificatoTimbro DatiCertificatoTimbro(const TDatiCertificato& cert);

// The batch over the file list for TipoFirma 1 or 2. A Telvar document is handed to the archive
// through Archive().CaricaSuTelvarServer. Where the stamp goes is the batch's own: the placement
// window's choice, kept between documents when the user asks, lives in `placement` for the run.
void DoFirmaPAdES(BatchRun& batch);
void DoFirmaPAdES(BatchRun& batch, TStatoPosizionamento& placement);

// Signs one file with the stamp picture `stampFile` at the batch's placement (asked for or taken from
// the settings, then kept in `placement`); true when the signed PDF was written. `signingTime`, when given, receives
// the time the signature carries; `motivo`, when given, why the file was not signed; `placementCancelled`, when given,
// is set when the user cancelled the placement window.
bool FirmaPAdESMultiMode(engine::SignatureDevice& device, const BatchSettings& conf, TStatoPosizionamento& placement,
                         const QString& inputFile, const QString& outputFile, const QString& stampFile,
                         QDateTime* signingTime = nullptr, QString* motivo = nullptr,
                         bool* placementCancelled = nullptr);

// "La firma non è riscita." with the file's name and the reason on the next line.
QString MessaggioFirmaNonRiuscita(const QString& inputFile, const QString& motivo);
// The user's words for why a PDF could not be read or signed.
QString MotivoPdfNonFirmato(const engine::Error& error, const QString& inputFile);

} // namespace telvar
