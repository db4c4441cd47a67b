/*
 * Signs PDF files as PAdES with a visible or invisible stamp. For the Telvar type it also encrypts
 * each signed file and uploads it to the archive server. DoFirmaPAdES fills the TParametriBatch
 * callbacks of the shared per-file driver. Activation takes the session's device once. Each file
 * gets its stamp image from one TStampComposer; then FirmaPAdESMultiMode reads the PDF facts, runs
 * the protection and multi-signature checks, rewrites a damaged unsigned file into a temporary
 * copy, places the stamp and calls FirmaPdf. For Telvar, ConsegnaTelvar then encrypts and uploads
 * the result. One TStatoPosizionamento is shared by all files of a batch, so a placement can be
 * kept for later pages of the same format.
 */
#include "signing/batch/uFirmaPAdES.h"

#include "app/UserPrompts.h"
#include "app/session/EngineErrorText.h"
#include "app/session/SigningSession.h"
#include "app/session/uFirmaCommonCode.h"
#include "app/uShellServices.h"
#include "foundation/DataFolder.h"
#include "foundation/WipeSecret.h"
#include "foundation/uCryptoOper.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FirmaPAdESNew");

// Modal error box with only OK; it is also handed to the stamp composer as its error callback.
void MostraErrore(const QString& message)
{
    Prompts().MessageDlg(message, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
}

// Quotes only the base name, e.g. a path ending in "doc.pdf" gives "doc.pdf" in double quotes.
QString NomeTraVirgolette(const QString& inputFile)
{
    return QLatin1Char('"') + QFileInfo(inputFile).fileName() + QLatin1Char('"');
}

// The per-document keys of a Telvar file, wiped whatever way the file ends.
struct TChiaviDocumento {
    QByteArray chiave;
    QByteArray secondaChiave;
    // Runs however the per-file step returns, including its early returns, so both keys are wiped
    // on every path.
    ~TChiaviDocumento()
    {
        WipeSecret(chiave);
        WipeSecret(secondaChiave);
    }
};

// A file that is already gone is not an error; only a remove that fails is logged.
void CancellaFile(const QString& name, const QString& routine)
{
    if (QFileInfo::exists(name) && !QFile::remove(name))
        WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("Errore cancellazione file. ") + name);
}

// What the archive hand-off needs of one signed Telvar document.
struct TConsegnaTelvar {
    // Row index in the batch, used to record outputs and mark the row's result.
    int riga = 0;
    QString input;
    QString output;
    QString stampFile;
    // Digest of the input from the QR data; it names the encrypted copy and goes with the upload.
    QString digestInput;
    QString timeStamp;
    // Left empty by the per-file step and filled by FirmaPAdESMultiMode with the time used for the
    // signature.
    QDateTime signingTime;
};

// Encrypts the signed document and its signer data and hands them to the archive upload. Signed
// means uploaded: on any failure the signed file and the encrypted copy are removed.
TEsitoFile ConsegnaTelvar(const TConsegnaTelvar& d, TChiaviDocumento& keys, const QString& datiFirmatario,
                          BatchRun& host, int& RetCode)
{
    const QString routine = QStringLiteral("DoFirmaPAdES");
    // The encrypted copy sits in the data folder's TMP directory and is named after the input's
    // digest.
    const QString copiaCifrata = DataFilePath(QStringLiteral("TMP/") + d.digestInput + QStringLiteral(".pdf"));
    // Also clears the outputs recorded for the row and marks it failed, so the row shows no output
    // that is not in the archive.
    auto rimuoviCopie = [&] {
        CancellaFile(copiaCifrata, routine);
        CancellaFile(d.output, routine);
        // The stamp's QR code carries the archive key.
        CancellaFile(d.stampFile, routine);
        host.ArrayNomeFileAddSignedFile(QString(), QString(), d.riga);
        host.SegnaEsitoRiga(d.riga, false);
    };

    // An empty digest means the signed file could not be read, and the encryption is then skipped
    // so cifrato stays false.
    const QString digestFirmato = CryptoOper::SHA256(d.output);
    QString errore;
    bool cifrato =
        !digestFirmato.isEmpty() && CryptoOper::Encrypt_AES256FileTelvar(d.output, copiaCifrata, keys.chiave, &errore);
    // The second key is derived from the first; the size test below lets the signer data be
    // encrypted only with a 32-byte key.
    keys.secondaChiave = CryptoOper::SHA256(keys.chiave);
    const QString descrizione = ImpostaSignDate(datiFirmatario, FormattaDataFirma(0, d.signingTime));
    QByteArray datiCifrati;
    QBuffer stream(&datiCifrati);
    stream.open(QIODevice::ReadWrite);
    // Chained with the file encryption: the first failure skips the rest, and errore keeps that
    // step's text.
    cifrato = cifrato && keys.secondaChiave.size() == 32 &&
              CryptoOper::Encrypt_AES256StringTStringTelvar(descrizione, stream, keys.secondaChiave, &errore);
    if (!cifrato) {
        // Nothing incomplete goes to the archive, and no unarchived copy stays behind.
        WriteLogLine(TLogKind::Error, kUnit, routine,
                     QStringLiteral("Errore cifratura file ") + d.output + QStringLiteral(" ") + errore);
        rimuoviCopie();
        MostraErrore(QStringLiteral("Errore nella cifratura del file firmato.\r\nIl file firmato è stato rimosso."));
        return TEsitoFile::Scartato;
    }
    // Recorded only after both encryptions succeeded; a failed upload clears this again through
    // rimuoviCopie.
    host.ArrayNomeFileAddSignedFile(d.output, copiaCifrata, d.riga);
    host.ProcessaMessaggi();

    // Rewound because the encryption left the position at the end; the upload reads the encrypted
    // signer data from the start.
    stream.seek(0);
    const auto& ask = host.Impostazioni().accountArchivio;
    // The account callback is optional; without it the upload gets an empty account.
    BatchSettings::AccountArchivio account = ask ? ask() : BatchSettings::AccountArchivio{};
    RetCode = Archive().CaricaSuTelvarServer({account.NomeServerTelvar, account.UserId, account.TokenId,
                                              QFileInfo(d.input).fileName(), d.digestInput, copiaCifrata, &stream,
                                              d.timeStamp, digestFirmato});
    // The token is wiped as soon as the upload call returns, whatever its result.
    WipeSecret(account.TokenId);
    // Zero means uploaded: the encrypted copy and the stamp image go, while the signed output
    // stays and is reported as signed.
    if (RetCode == 0) {
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("GestisciCaricamentoFileOk"),
                     QStringLiteral("Caricamento file ") + d.output);
        CancellaFile(copiaCifrata, routine);
        CancellaFile(d.stampFile, routine);
        return TEsitoFile::Firmato;
    }

    WriteLogLine(TLogKind::Error, kUnit, routine,
                 QStringLiteral("Errore caricamento file ") + d.output + QStringLiteral(" RetCode = ") +
                     QString::number(RetCode));
    // The return code carries a 10000 offset, e.g. 10413 gives 413, the case shown as a file over
    // the allowed size.
    const int status = RetCode - 10000;
    rimuoviCopie();
    if (status == 413)
        MostraErrore(QStringLiteral("Errore caricamento file.\r\nIl file ") + QFileInfo(d.input).fileName() +
                     QStringLiteral(" non è stato caricato perchè eccede le dimensioni consentite.") +
                     QStringLiteral("\r\n") + QStringLiteral("Il file firmato è stato rimosso."));
    else
        MostraErrore(QStringLiteral("Errore non riconosciuto :\r\n ReturnCode = ") + QString::number(status) +
                     QStringLiteral("\r\n") + QStringLiteral("Il file firmato è stato rimosso."));
    // The row is marked here; the failed upload is not a failed signature, so no stop question.
    return TEsitoFile::Scartato;
}

// How the placement of one file ended.
enum class EsitoPosizionamento { Posizionato, NonFirmare, Annullato };

// The placement for this file: the placement window when PadesVisibileSignature is 1 (unless the
// first document's placement is kept for a page of the same format), else the configured position.
EsitoPosizionamento Posiziona(const BatchSettings& conf, TStatoPosizionamento& state, const QString& inputFile,
                              const engine::pdf::PdfFacts& facts, int page, bool visible)
{
    // Pages count from 1, so page 1 reads facts.pages[0]; the displayed size is passed on to the
    // placement window.
    const engine::pdf::PageFacts& pf = facts.pages[static_cast<std::size_t>(page - 1)];
    const int width = pf.displayedWidth();
    const int height = pf.displayedHeight();
    // An invisible signature only records the page and needs no stamp position.
    if (!visible)
        return state.Pagina = page, EsitoPosizionamento::Posizionato;

    if (conf.PadesVisibileSignature == 1) {
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("FirmaPAdESMultiMode"), QStringLiteral("Dbg  03"));
        // A kept placement is reused while the page has the same format; a pending stop request
        // turns the file into NonFirmare instead.
        if (state.MantieniPerTutti && !FormatoPaginaDiverso(state, pf.rotation, height, width))
            return StopFirmaRichiesto() ? EsitoPosizionamento::NonFirmare : EsitoPosizionamento::Posizionato;
        // MantieniPerTutti can still be true here only when the format differed, which is when the
        // user is told to place the stamp again.
        const bool formatChanged = state.MantieniPerTutti;
        state.RotazionePagina = pf.rotation;
        state.AltezzaPagina = height;
        state.LarghezzaPagina = width;
        if (formatChanged)
            MostraErrore(QStringLiteral("Il formato della pagina è diverso da quello precedente, il Timbro va "
                                        "riposizionato"));
        // The window opens on the configured position, converted for this page.
        PosizioneConfigurata(state, facts, page, PosizioneTimbroConfigurata(conf));
        const TRichiestaPosizionamento request{inputFile, facts.pageCount(), page, state.X, state.Y, width, height};
        TPosizionamentoScelto chosen;
        switch (ConfigWindows().OpenPlacementWindow(request, chosen)) {
        case WindowOutcome::Confirmed:
            state.X = chosen.X;
            state.Y = chosen.Y;
            state.Pagina = chosen.Pagina;
            state.Larghezza = chosen.Larghezza;
            state.Altezza = chosen.Altezza;
            // The user's choice to keep this placement for the following files is stored for the
            // next call.
            state.MantieniPerTutti = chosen.MantieniPerTutti;
            return EsitoPosizionamento::Posizionato;
        // Cancelling clears the kept placement and requests a stop for the whole batch.
        case WindowOutcome::Cancelled:
            state.MantieniPerTutti = false;
            SetStopFirma(true);
            return EsitoPosizionamento::Annullato;
        case WindowOutcome::NotAvailable:
            // Without the window (the command line) the configured position counts as confirmed.
            return EsitoPosizionamento::Posizionato;
        }
    }
    // A visible signature without the window uses the configured position.
    PosizioneConfigurata(state, facts, page, PosizioneTimbroConfigurata(conf));
    return EsitoPosizionamento::Posizionato;
}

} // namespace

// Protection is checked before signatures. Example: a file with one signature, multi-signature on
// and the alert off is Firmabile; with the alert on it needs confirmation; with multi-signature
// off it is refused.
EsitoControlliPdf ControllaPdf(const engine::pdf::PdfFacts& facts, bool padesMultifirma, bool padesAllertMultifirma)
{
    // A certification signature that allows no change protects the file just as permissions do.
    if (!facts.unrestricted() || facts.certifiedNoChanges)
        return EsitoControlliPdf::Protetto;
    if (facts.signatureCount > 0) {
        if (!padesMultifirma)
            return EsitoControlliPdf::GiaFirmatoSenzaMultifirma;
        if (padesAllertMultifirma)
            return EsitoControlliPdf::ChiediConferma;
    }
    return EsitoControlliPdf::Firmabile;
}

QString MessaggioFileProtetto(const QString& inputFile)
{
    return QStringLiteral("Il file ") + NomeTraVirgolette(inputFile) +
           QStringLiteral(" è protetto. Non è possibile firmarlo.");
}

QString MessaggioGiaFirmato(const QString& inputFile)
{
    return QStringLiteral("Il documento ") + NomeTraVirgolette(inputFile) +
           QStringLiteral(" è gia firmato e l'opzione di multi firma è disattiva.") + QStringLiteral("\r\n") +
           QStringLiteral("Non posso firmarlo nuovamente.");
}

QString MessaggioFirmaNonRiuscita(const QString& inputFile, const QString& motivo)
{
    return QStringLiteral("La firma non è riscita.\r\n") + NomeTraVirgolette(inputFile) + QStringLiteral(": ") + motivo;
}

// Maps engine errors by words in their message to reasons that start in lower case, since they
// follow the file name and a colon in MessaggioFirmaNonRiuscita.
QString MotivoPdfNonFirmato(const engine::Error& error, const QString& inputFile)
{
    const QString message = QString::fromStdString(error.message);
    if (error.code == engine::ErrorCode::NotSupported) {
        if (message.contains(QLatin1String("password")))
            return QStringLiteral("il file è protetto da una password di apertura.");
        if (message.contains(QLatin1String("certification")))
            return QStringLiteral("il documento è certificato e la sua firma di certificazione non consente "
                                  "modifiche.");
        if (message.contains(QLatin1String("encrypted")))
            return QStringLiteral("il file è cifrato o i suoi permessi non consentono modifiche.");
    }
    if (error.code == engine::ErrorCode::InvalidInput) {
        if (message.contains(QLatin1String("damaged")))
            return QStringLiteral("il file è danneggiato.");
        if (message.contains(QLatin1String("no pages")))
            return QStringLiteral("il file non contiene pagine.");
        // Both words must be present; "page" alone falls through to the generic reason below.
        if (message.contains(QLatin1String("page")) && message.contains(QLatin1String("does not exist")))
            return QStringLiteral("la pagina scelta per il timbro non esiste nel documento.");
        // Any other invalid input gets this generic reason.
        return QStringLiteral("il file non è un PDF valido o è danneggiato.");
    }
    // Other errors use the shared wording with only its first letter lowered, e.g. a reason that
    // starts with "Il" starts with "il".
    QString motivo = MotivoErrore(error, {inputFile});
    if (!motivo.isEmpty())
        motivo[0] = motivo[0].toLower();
    return motivo;
}

QString DomandaGiaFirmato()
{
    return QStringLiteral("Il file è già firmato. Si vuole procedere con la firma?");
}

TPosizioneTimbro PosizioneTimbroConfigurata(const BatchSettings& gv)
{
    return {gv.PadesPositionX, gv.PadesPositionY, gv.PadesDimensionX, gv.PadesDimensionY};
}

TDatiCertificatoTimbro DatiCertificatoTimbro(const TDatiCertificato& cert)
{
    return {cert.Subject, cert.CF, cert.Title, cert.Organization, cert.Country};
}

bool FirmaPAdESMultiMode(engine::SignatureDevice& device, const BatchSettings& conf, TStatoPosizionamento& placement,
                         const QString& inputFile, const QString& outputFile, const QString& stampFile,
                         QDateTime* signingTimeOut, QString* motivo, bool* placementCancelled)
{
    // Stores the reason and shows it in a box unless a stop was requested; it always returns
    // false.
    auto nonRiuscita = [&](const QString& perche) {
        if (motivo)
            *motivo = perche;
        if (!StopFirmaRichiesto())
            MostraErrore(MessaggioFirmaNonRiuscita(inputFile, perche));
        return false;
    };
    const QString routine = QStringLiteral("FirmaPAdESMultiMode");
    LogScope scope(kUnit, routine);
    auto facts = engine::pdf::ReadPdfFacts(inputFile.toStdString());
    if (!facts) {
        // A file the reader cannot open (a password, a damaged file): say why instead of failing silently.
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QString::fromStdString(facts.error().message));
        return nonRiuscita(MotivoPdfNonFirmato(facts.error(), inputFile));
    }
    // The configured page position is resolved against the document's page count.
    const int page = PaginaConfigurata(conf.PadesPagePos, facts->pageCount());

    switch (ControllaPdf(*facts, conf.PadesMultifirma, conf.PadesAllertMultifirma)) {
    // These two outcomes show their box even during a stop request, and the reasons they store
    // start in upper case.
    case EsitoControlliPdf::Protetto:
        if (motivo)
            *motivo = facts->certifiedNoChanges
                          ? QStringLiteral("Il documento è certificato e non consente modifiche.")
                          : QStringLiteral("Il file è protetto: i suoi permessi non consentono modifiche.");
        MostraErrore(MessaggioFileProtetto(inputFile));
        return false;
    case EsitoControlliPdf::GiaFirmatoSenzaMultifirma:
        if (motivo)
            *motivo = QStringLiteral("Il documento è già firmato e l'opzione di multi firma è disattiva.");
        MostraErrore(MessaggioGiaFirmato(inputFile));
        return false;
    case EsitoControlliPdf::ChiediConferma:
        // Any answer other than Yes skips the file, stores a reason and shows no box.
        if (Prompts().MessageDlg(DomandaGiaFirmato(), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No) !=
            mrYes) {
            if (motivo)
                *motivo = QStringLiteral("Il documento è già firmato: firma non confermata.");
            return false;
        }
        break;
    case EsitoControlliPdf::Firmabile:
        break;
    }
    // A damaged file without signatures is signed as a clean rewrite (the original stays as it is);
    // one with signatures cannot be rewritten without breaking them.
    QString daFirmare = inputFile;
    // Declared at function level so the repaired copy lives until FirmaPdf has read it;
    // QTemporaryFile removes the file when it is destroyed.
    std::unique_ptr<QTemporaryFile> copiaRiparata;
    if (facts->needsRepair) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QStringLiteral("damaged PDF: ") + inputFile);
        if (facts->signatureCount > 0)
            return nonRiuscita(QStringLiteral("il file è danneggiato e contiene già firme: ripararlo le renderebbe "
                                              "non valide."));
        QDir().mkpath(DataFilePath(QStringLiteral("TMP")));
        copiaRiparata = std::make_unique<QTemporaryFile>(DataFilePath(QStringLiteral("TMP/riparato-XXXXXX.pdf")));
        if (!copiaRiparata->open())
            return nonRiuscita(QStringLiteral("il file è danneggiato e la copia riparata non può essere scritta."));
        // Closed after open so the name stays reserved while RewritePdf writes to it by path.
        copiaRiparata->close();
        const engine::Status riparato =
            engine::pdf::RewritePdf(inputFile.toStdString(), copiaRiparata->fileName().toStdString());
        if (!riparato) {
            LogErrore(kUnit, routine, riparato.error());
            return nonRiuscita(QStringLiteral("il file è danneggiato e non può essere riparato."));
        }
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("PDF riparato prima della firma: ") + inputFile);
        daFirmare = copiaRiparata->fileName();
    }

    // Taken before placement, so time spent in the placement window comes after the recorded
    // signing time.
    const QDateTime signingTime = QDateTime::currentDateTime();
    if (signingTimeOut)
        *signingTimeOut = signingTime;
    const bool visible = conf.PadesVisibileSignature != 0;
    // Cancelling is reported through placementCancelled; NonFirmare returns false with no reason
    // and no box.
    switch (Posiziona(conf, placement, inputFile, *facts, page, visible)) {
    case EsitoPosizionamento::Posizionato:
        break;
    case EsitoPosizionamento::Annullato:
        if (placementCancelled)
            *placementCancelled = true;
        return false;
    case EsitoPosizionamento::NonFirmare:
        return false;
    }

    // Signs the repaired copy when there is one, while messages still name the original file.
    auto result = FirmaPdf(daFirmare, outputFile, visible, placement, stampFile, signingTime, device);
    if (!result) // FirmaPdf has logged the exception.
        return nonRiuscita(MotivoPdfNonFirmato(result.error(), inputFile));
    return true;
}

// A fresh placement state for each batch; the other overload lets the caller keep the state.
void DoFirmaPAdES(BatchRun& batch)
{
    TStatoPosizionamento placement;
    DoFirmaPAdES(batch, placement);
}

void DoFirmaPAdES(BatchRun& host, TStatoPosizionamento& placement)
{
    const QString routine = QStringLiteral("DoFirmaPAdES");
    LogScope scope(kUnit, routine);
    const quint8 TipoFirma = host.TipoFirma();
    const BatchSettings& conf = host.Impostazioni();
    // Set by attivaFirma; firmaFile dereferences it, so it relies on the activation having
    // succeeded.
    engine::SignatureDevice* device = nullptr;
    const quint8 dataMode = ModoDatiTimbro(conf.GetDataFromCert, conf.GetDataFromForm, conf.GetDataFromImmage);
    // Each batch starts without a kept placement, even when the caller passes an earlier state.
    placement.MantieniPerTutti = false;
    TStampComposer composer; // the seal is read once per batch

    QDir().mkpath(DataFilePath(QStringLiteral("TMP")));
    // One stamp image path for every file; each file overwrites it.
    const QString stampFile = DataFilePath(QStringLiteral("TMP/PAdESEvidence.jpg"));

    TParametriBatch p;
    p.unit = kUnit;
    p.routine = routine;
    p.formatKey = QStringLiteral("PAdES");
    const bool telvar = TipoFirma == TipoFirmaCode::Telvar;
    // For Telvar the output is recorded by ConsegnaTelvar together with its encrypted copy, and
    // only after both encryptions succeed.
    p.registraOutput = !telvar; // a Telvar output is recorded with its encrypted copy
    p.tipoMessaggioStop = TMsgDlgType::Confirmation;
    int ultimoRetCode = 0;
    // The driver reads the return code of the last upload through this; only ConsegnaTelvar sets
    // it.
    p.ultimoRetCode = [&] { return ultimoRetCode; };
    QString motivoFile;
    p.motivoUltimoFile = [&] { return motivoFile; };
    // Opens the session and then takes its device; either failure stops the activation.
    p.attivaFirma = [&] {
        if (!host.ApriSessione())
            return false;
        device = host.Sessione()->Dispositivo();
        if (!device) {
            WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"),
                               QString::fromStdString(host.Sessione()->ErroreDispositivo().message));
            // Activated but unusable: the user is told, as for any activation that fails.
            Prompts().MessageDlg(QStringLiteral("Errore: La firma non è stata attivata. Esco dal ciclo di firma"),
                                 TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
            return false;
        }
        return true;
    };
    p.firmaFile = [&](int riga, const QString& input, const QString& output) {
        QString qrText;
        TChiaviDocumento keys;
        TConsegnaTelvar consegna;
        if (telvar) {
            // For Telvar the QR data gives the key, the digest and the time stamp; without it the
            // file is not signed.
            auto qr = CostrisciDatiPerQR_Code(input);
            if (!qr)
                return TEsitoFile::NonFirmato;
            qrText = qr->testoQR;
            keys.chiave = qr->chiave;
            // The key now lives in keys, whose destructor wipes it, so the QR copy is wiped at
            // once.
            WipeSecret(qr->chiave);
            consegna = {riga, input, output, stampFile, qr->digestHex, qr->timeStamp, QDateTime()};
        }
        const TDatiCertificato& cert = host.Sessione()->DatiCert();
        TContestoTimbro context;
        context.inputFile = input;
        // Passed to the composer so it knows whether the previous file's placement is being kept.
        context.keepPlacement = placement.MantieniPerTutti;
        context.certificato = DatiCertificatoTimbro(cert);
        context.disclaimer = conf.Disclaimer;
        context.askSignerLines = [](const QString& caption) { return Prompts().AskSignerLines(caption); };
        context.showError = MostraErrore;
        // A stamp error skips this file; for Telvar the partial stamp image is removed.
        try {
            composer.CostruisciEvidenzaGrafica(false, TipoFirma, qrText, dataMode, conf.PosizionamentoQRCode,
                                               conf.PadesPosQRCode, stampFile, context);
        } catch (const EStampError& e) {
            WriteExceptionLine(kUnit, routine, EStampError::className(), e.message());
            if (telvar)
                CancellaFile(stampFile, routine);
            return TEsitoFile::Saltato;
        }
        host.ProcessaMessaggi();
        // Cleared so the driver never reports the previous file's reason for this one.
        motivoFile.clear();
        bool annullato = false;
        const bool firmato = FirmaPAdESMultiMode(*device, conf, placement, input, output, stampFile,
                                                 &consegna.signingTime, &motivoFile, &annullato);
        // The placement was cancelled, so the batch ends with this row marked as failed.
        if (annullato) {
            // Cancelling the placement ends the batch here: the row is marked and the pending stop
            // request is not weighed by the rule for failed files.
            if (telvar)
                CancellaFile(stampFile, routine);
            host.SegnaEsitoRiga(riga, false);
            return TEsitoFile::Scartato;
        }
        // Without Telvar the signature alone decides the outcome.
        if (!telvar)
            return firmato ? TEsitoFile::Firmato : TEsitoFile::NonFirmato;
        if (!firmato) {
            CancellaFile(stampFile, routine); // its QR code carries the archive key
            return TEsitoFile::NonFirmato;
        }
        // A Telvar file counts as signed only once ConsegnaTelvar has encrypted and uploaded it.
        return ConsegnaTelvar(consegna, keys, host.Sessione()->DatiFirmatario(), host, ultimoRetCode);
    };
    // Logs the device type and closes the session at the end of the batch.
    p.chiudiSessione = [&] {
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("Chiusura sessione, TipoSSCD = %1").arg(host.TipoSSCD()));
        host.ChiudiSessione();
    };

    EseguiBatchPerFile(p, host);
}

// PAdES and Telvar run the same routine; DoFirmaPAdES tells them apart through the batch's
// TipoFirma.
void RegisterPAdESSigner()
{
    RegistraBatchFirma(TipoFirmaCode::PAdES, [](BatchRun& batch) { DoFirmaPAdES(batch); });
    RegistraBatchFirma(TipoFirmaCode::Telvar, [](BatchRun& batch) { DoFirmaPAdES(batch); });
}

} // namespace telvar
