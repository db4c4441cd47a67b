/*
 * Signs all rows of a batch into one ASiC container. DoFirmaASiC opens the batch's session,
 * collects each row's file, names the container after the last row and calls FirmaASiC. FirmaASiC
 * hands SignASiCContainer to the shared FirmaConDispositivo, which makes the device from the
 * session for this call. On success every row gets the same output; on failure every row gets the
 * same reason and one error box is shown.
 */
#include "signing/batch/uFirmaASIC.h"

#include "app/UserPrompts.h"
#include "app/filelist/uFileList.h"
#include "app/session/SigningSession.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/cms/ASiCSigner.h"

#include <QFileInfo>

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaASIC");

} // namespace

engine::Status SignASiCContainer(engine::SignatureDevice& device, const QStringList& SourceFiles,
                                 const QString& OutputFile)
{
    // CAdES baseline B inside the container, no timestamp; ASiC-S for one file, ASiC-E for more.
    engine::ASiCSigner signer;
    for (const QString& file : SourceFiles)
        signer.SourceFiles.emplace_back(file.toStdString());
    signer.OutputFile = OutputFile.toStdString();
    // The count picks the kind: one file gives Simple (ASiC-S), two or more give Extended
    // (ASiC-E).
    signer.ContainerKind =
        SourceFiles.size() == 1 ? engine::ASiCSigner::Kind::Simple : engine::ASiCSigner::Kind::Extended;
    return signer.Sign(device);
}

bool FirmaASiC(SigningSession& session, const QStringList& SourceFiles, const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaASiC");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignASiCContainer(device, SourceFiles, OutputFile); }, session,
        kUnit, routine, SourceFiles, motivo);
}

void DoFirmaASiC(BatchRun& host)
{
    const QString routine = QStringLiteral("DoFirmaASiC");
    LogScope scope(kUnit, routine);
    SetStopFirma(false);

    const int totale = host.NumeroRighe();
    host.AggiornaLbActiveStep(2, {QString::number(totale)});
    host.ProcessaMessaggi();

    // When the session cannot be opened the stop request stays set, and neither the session close
    // nor the end message runs.
    if (!host.ApriSessione()) {
        SetStopFirma(true);
        return;
    }
    WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Sono dopo attivazione firma"));
    host.CursoreAttesa(true);

    // Counts containers, not files: a success over three rows still reports 1.
    int firmati = 0;
    if (totale > 0) {
        QStringList sorgenti;
        for (int i = 0; i < totale; ++i)
            sorgenti << host.FileRiga(i).NomeFilePdf;
        // The key uses the same count test as SignASiCContainer, so name and kind agree: one row
        // gives ASICS, more give ASICE.
        const QString output =
            GeneraNomeFileFirmato(sorgenti.last(), totale == 1 ? QStringLiteral("ASICS") : QStringLiteral("ASICE"));

        QString motivo;
        const bool firmato = FirmaASiC(*host.Sessione(), sorgenti, output, &motivo);
        if (firmato) {
            for (int i = 0; i < totale; ++i) {
                host.OutputRiga(i, output);
                host.SegnaEsitoRiga(i, true);
            }
            firmati = 1;
            host.AggiornaLbActiveStep(1, {QString::number(firmati), QString::number(totale)});
        } else {
            WriteLogLine(TLogKind::Info, kUnit, routine,
                         QStringLiteral("Errore Firma locale file ") + output + QStringLiteral(" RetCode = 0"));
            for (int i = 0; i < totale; ++i) {
                host.SegnaEsitoRiga(i, false);
                host.MotivoRiga(i, motivo);
            }
            // The cursor is restored before the modal box; it is switched off again after the
            // branch.
            host.CursoreAttesa(false);
            Prompts().MessageDlg(QStringLiteral("I file non sono stati firmati: il contenitore \"") +
                                     QFileInfo(output).fileName() + QStringLiteral("\" non è stato creato.\r\n") +
                                     motivo,
                                 TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        }
    }

    // Also reached with an empty list, which closes the session and reports 0.
    host.CursoreAttesa(false);
    host.ChiudiSessione();
    MessaggioFineFirma(firmati);
}

} // namespace telvar
