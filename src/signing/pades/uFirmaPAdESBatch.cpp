/*
 * Runs the PAdES batch for TipoFirma 1 and 2. DoFirmaPAdES activates the device once, creating a
 * SignatureDevice from the chosen certificate index. For each file it then builds the stamp
 * picture into a fixed temporary JPEG and calls FirmaPAdESMultiMode. That routine reads the PDF's
 * facts, checks protection and earlier signatures, fixes the stamp placement in the shared
 * StatoPosizionamento and signs through FirmaPdf. The placement state is reset when a batch starts
 * and carried from file to file while MantieniPerTutti is set. The device is released before the
 * storage is closed.
 */
#include "uFirmaPAdESBatch.h"

#include "CertificateStorage.h"
#include "DataFolder.h"
#include "PdfFacts.h"
#include "UserPrompts.h"
#include "uCostruisciEvidenzaGraficaFirma.h"
#include "uFirmaCommonCode.h"
#include "uGlobalDefinitions.h"
#include "uLogger.h"

#include <QDir>
#include <QFileInfo>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FirmaPAdESNew");

void MostraErrore(const QString& message)
{
    Prompts().MessageDlg(message, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
}

// The placement for this file; false when the file is not to be signed.
bool Posiziona(const engine::pdf::PdfFacts& facts, int page, bool visible)
{
    TStatoPosizionamento& state = StatoPosizionamento();
    // page counts from 1 and must lie within 1..pageCount for this index to be valid.
    const engine::pdf::PageFacts& pf = facts.pages[static_cast<std::size_t>(page - 1)];
    const int width = pf.displayedWidth();
    const int height = pf.displayedHeight();
    // A value of 1 means placement through the window, while the caller treats any nonzero value
    // as a visible signature.
    const bool placeInWindow = GV.PadesVisibileSignature == 1;
    // An invisible signature needs only the page number. The comma expression stores it and
    // returns true.
    if (!visible)
        return state.Pagina = page, true;

    if (placeInWindow) {
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("FirmaPAdESMultiMode"), QStringLiteral("Dbg  03"));
        // When MantieniPerTutti is set and the page has the same rotation and size as before, the
        // earlier position is reused. The file is then signed unless a stop was requested.
        if (state.MantieniPerTutti && !FormatoPaginaDiverso(state, pf.rotation, height, width))
            return !StopFirmaRichiesto(); // the first document's placement holds
        // Reaching this line with MantieniPerTutti set means the format differs, so the user is
        // warned. The new rotation and size are recorded for the next comparison either way.
        const bool formatChanged = state.MantieniPerTutti;
        state.RotazionePagina = pf.rotation;
        state.AltezzaPagina = height;
        state.LarghezzaPagina = width;
        if (formatChanged)
            MostraErrore(QStringLiteral("Il formato della pagina è diverso da quello precedente, il Timbro va "
                                        "riposizionato"));
    }
    // The placement window is not part of this build: the configured position counts as confirmed.
    // A visible signature without the window uses the configured position too.
    state.Pagina = page;
    state.Larghezza = GV.PadesDimensionX;
    state.Altezza = GV.PadesDimensionY;
    // The coordinates are worked out from the configured position and stamp size, measured against
    // the page's displayed width and height.
    state.X = CoordinataConfigurata(GV.PadesPositionX, GV.PadesDimensionX, width);
    state.Y = CoordinataConfigurata(GV.PadesPositionY, GV.PadesDimensionY, height);
    return true;
}

} // namespace

bool FirmaPAdESMultiMode(engine::SignatureDevice& device, const QString& inputFile, const QString& outputFile,
                         const QString& stampFile)
{
    const QString routine = QStringLiteral("FirmaPAdESMultiMode");
    LogScope scope(kUnit, routine);
    auto facts = engine::pdf::ReadPdfFacts(inputFile.toStdString());
    if (!facts) {
        // A file the reader cannot open (a password, a damaged file): say why instead of failing silently.
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QString::fromStdString(facts.error().message));
        MostraErrore(QStringLiteral("La firma non è riscita."));
        return false;
    }
    const int page = PaginaConfigurata(GV.PadesPagePos, facts->pageCount());

    // ControllaPdf decides from the facts and the multi-signature settings. Only Firmabile, or
    // ChiediConferma answered Yes, lets the file go on.
    switch (ControllaPdf(*facts, GV.PadesMultifirma, GV.PadesAllertMultifirma)) {
    case EsitoControlliPdf::Protetto:
        MostraErrore(MessaggioFileProtetto(inputFile));
        return false;
    case EsitoControlliPdf::GiaFirmatoSenzaMultifirma:
        MostraErrore(MessaggioGiaFirmato(inputFile));
        return false;
    case EsitoControlliPdf::ChiediConferma:
        if (Prompts().MessageDlg(DomandaGiaFirmato(), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No) !=
            mrYes)
            return false;
        break;
    case EsitoControlliPdf::Firmabile:
        break;
    }
    // A PDF that needs repair is refused only after the checks above, with a logged exception and
    // the generic message.
    if (facts->needsRepair) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QStringLiteral("damaged PDF: ") + inputFile);
        MostraErrore(QStringLiteral("La firma non è riscita."));
        return false;
    }

    const QDateTime signingTime = QDateTime::currentDateTime();
    const bool visible = GV.PadesVisibileSignature != 0;
    if (!Posiziona(*facts, page, visible))
        return false;

    auto result = FirmaPdf(inputFile, outputFile, visible, StatoPosizionamento(), stampFile, signingTime, device);
    if (!result) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QString::fromStdString(result.error().message));
        // When a stop was requested the failure is logged but not shown.
        if (!StopFirmaRichiesto())
            MostraErrore(QStringLiteral("La firma non è riscita."));
        return false;
    }
    return true;
}

void DoFirmaPAdES(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host)
{
    const QString routine = QStringLiteral("DoFirmaPAdES");
    LogScope scope(kUnit, routine);
    engine::CertificateStorage storage;
    QString datiFirmatario;
    std::unique_ptr<engine::SignatureDevice> device;
    const quint8 dataMode = ModoDatiTimbro();
    // Reset so that the first file of every batch gets its own placement instead of inheriting the
    // one from a previous batch.
    StatoPosizionamento().MantieniPerTutti = false;

    QDir().mkpath(DataFilePath(QStringLiteral("TMP")));
    // Every file overwrites the stamp picture at this same path, so the files of a batch must be
    // signed one after another.
    const QString stampFile = DataFilePath(QStringLiteral("TMP/PAdESEvidence.jpg"));

    TParametriBatch p;
    p.unit = kUnit;
    p.routine = routine;
    p.formatKey = QStringLiteral("PAdES");
    p.registraOutput = true;
    p.attivaFirma = [&] {
        if (!FirmaCommonCode().AttivaFirma(TipoSSCD, storage, datiFirmatario))
            return false;
        // A negative index means no certificate was chosen. It is turned into a NoCertificate
        // error so that both failures go through the same logging path.
        const int index = FirmaCommonCode().IndiceCertificatoFirma();
        auto created = index >= 0 ? storage.CreateSignatureDevice(static_cast<std::size_t>(index))
                                  : engine::Result<std::unique_ptr<engine::SignatureDevice>>(
                                        engine::Error{engine::ErrorCode::NoCertificate, "no signing certificate"});
        if (!created) {
            WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"),
                               QString::fromStdString(created.error().message));
            return false;
        }
        // The device outlives this lambda and is used by every firmaFile call, so activation must
        // succeed before any file is signed.
        device = std::move(created.value());
        return true;
    };
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        QString qrText;
        // Only the Telvar type puts a QR code in the stamp. If its data cannot be built, the file
        // is not signed.
        if (TipoFirma == TipoFirmaCode::Telvar) {
            auto qr = CostrisciDatiPerQR_Code(input);
            if (!qr)
                return TEsitoFile::NonFirmato;
            qrText = qr->testoQR;
        }
        const TDatiCertificato& cert = FirmaCommonCode().DatiCert();
        TContestoTimbro context;
        context.inputFile = input;
        context.keepPlacement = StatoPosizionamento().MantieniPerTutti;
        context.certificato = {cert.Subject, cert.CF, cert.Title, cert.Organization, cert.Country};
        context.disclaimer = GV.Disclaimer;
        context.askSignerLines = [](const QString& caption) { return Prompts().AskSignerLines(caption); };
        context.showError = MostraErrore;
        try {
            CostruisciEvidenzaGrafica(false, TipoFirma, qrText, dataMode, GV.PosizionamentoQRCode, GV.PadesPosQRCode,
                                      stampFile, context);
        } catch (const EStampError& e) {
            WriteExceptionLine(kUnit, routine, EStampError::className(), e.message());
            return TEsitoFile::Saltato;
        }
        host.ProcessaMessaggi();
        return FirmaPAdESMultiMode(*device, input, output, stampFile) ? TEsitoFile::Firmato : TEsitoFile::NonFirmato;
    };
    p.chiudiSessione = [&] {
        // The remote session is closed here once the remote devices are part of the build.
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Chiusura sessione, TipoSSCD = %1").arg(TipoSSCD));
    };

    // The driver's result is not checked here, unlike the per-file formats, so a failed activation
    // does not set the stop request.
    EseguiBatchPerFile(p, host);
    // The device is released before the storage that created it is closed.
    device.reset();
    FirmaCommonCode().CloseStorage(storage);
}

void RegisterPAdESSigner()
{
    RegistraBatchFirma(TipoFirmaCode::PAdES, DoFirmaPAdES);
}

} // namespace telvar
