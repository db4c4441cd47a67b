#include "signing/batch/uFirmaASIC.h"

#include "app/UserPrompts.h"
#include "app/filelist/uFileList.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/cms/ASiCSigner.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QFileInfo>

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaASIC");

// Kept for the whole run with its session closed after each batch, like the JAdES one (see
// uFirmaJAdES.cpp).
engine::CertificateStorage& StorageASiC()
{
    static auto* storage = new engine::CertificateStorage;
    return *storage;
}
} // namespace

void ChiudiComponentiASiC()
{
    FirmaCommonCode().CloseStorage(StorageASiC());
}

engine::Status SignASiCContainer(engine::SignatureDevice& device, const QStringList& SourceFiles,
                                 const QString& OutputFile)
{
    // CAdES baseline B inside the container, no timestamp; ASiC-S for one file, ASiC-E for more.
    engine::ASiCSigner signer;
    for (const QString& file : SourceFiles)
        signer.SourceFiles.emplace_back(file.toStdString());
    signer.OutputFile = OutputFile.toStdString();
    signer.ContainerKind =
        SourceFiles.size() == 1 ? engine::ASiCSigner::Kind::Simple : engine::ASiCSigner::Kind::Extended;
    return signer.Sign(device);
}

bool FirmaASiC(quint8 TipoSSCD, engine::CertificateStorage& storage, const QStringList& SourceFiles,
               const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaASiC");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignASiCContainer(device, SourceFiles, OutputFile); }, TipoSSCD,
        storage, kUnit, routine, SourceFiles, motivo);
}

void DoFirmaASiC(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    const QString routine = QStringLiteral("DoFirmaASiC");
    LogScope scope(kUnit, routine);
    engine::CertificateStorage& storage = StorageASiC();
    SetStopFirma(false);

    const int totale = host.NumeroRighe();
    host.AggiornaLbActiveStep(2, {QString::number(totale)});
    host.ProcessaMessaggi();

    QString datiFirmatario;
    if (!FirmaCommonCode().AttivaFirma(TipoSSCD, storage, datiFirmatario)) {
        SetStopFirma(true);
        formati::ChiudiSessione(kUnit, routine, TipoSSCD);
        ChiudiComponentiASiC(); // a token logged in without a usable certificate is let go at once
        return;
    }
    WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Sono dopo attivazione firma"));
    host.CursoreAttesa(true);

    int firmati = 0;
    if (totale > 0) {
        QStringList sorgenti;
        for (int i = 0; i < totale; ++i)
            sorgenti << host.FileRiga(i).NomeFilePdf;
        const QString output =
            GeneraNomeFileFirmato(sorgenti.last(), totale == 1 ? QStringLiteral("ASICS") : QStringLiteral("ASICE"));

        QString motivo;
        const bool firmato = FirmaASiC(TipoSSCD, storage, sorgenti, output, &motivo);
        if (firmato) {
            for (int i = 0; i < totale; ++i)
                host.SegnaEsitoRiga(i, true, sorgenti.at(i));
            firmati = 1;
            host.AggiornaLbActiveStep(1, {QString::number(firmati), QString::number(totale)});
        } else {
            WriteLogLine(TLogKind::Info, kUnit, routine,
                         QStringLiteral("Errore Firma locale file ") + output + QStringLiteral(" RetCode = 0"));
            for (int i = 0; i < totale; ++i) {
                host.SegnaEsitoRiga(i, false, sorgenti.at(i));
                host.MotivoRiga(i, motivo);
            }
            host.CursoreAttesa(false);
            Prompts().MessageDlg(QStringLiteral("I file non sono stati firmati: il contenitore \"") +
                                     QFileInfo(output).fileName() + QStringLiteral("\" non è stato creato.\r\n") +
                                     motivo,
                                 TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        }
    }

    host.CursoreAttesa(false);
    formati::ChiudiSessione(kUnit, routine, TipoSSCD);
    MessaggioFineFirma(firmati);
    ChiudiComponentiASiC();
}

} // namespace telvar
