#include "uFirmaJAdES.h"

#include "CertificateStorage.h"
#include "JAdESSigner.h"
#include "uFirmaCommonCode.h"
#include "uFirmaFormati.h"
#include "uLogger.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaJAdES");

// The JAdES signer keeps its storage object for the whole run, but closes its token session at the
// end of every batch: a token must not stay logged in, holding the PIN, while nothing is signed.
// Never destroyed: at process exit the PKCS#11 module may already be gone.
engine::CertificateStorage& StorageJAdES()
{
    static auto* storage = new engine::CertificateStorage;
    return *storage;
}
} // namespace

void ChiudiComponentiJAdES()
{
    FirmaCommonCode().CloseStorage(StorageJAdES());
}

bool FirmaJAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& DataFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaJAdES");
    LogScope scope(kUnit, routine);
    // Attached payload, compact serialisation, baseline B, SHA-256, no timestamp.
    engine::JAdESSigner signer;
    signer.DataFile = DataFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();

    return formati::FirmaConDispositivo(signer, TipoSSCD, storage, kUnit, routine, {DataFile}, motivo);
}

void DoFirmaJAdES(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    const QString routine = QStringLiteral("DoFirmaJAdES");
    engine::CertificateStorage& storage = StorageJAdES();
    QString datiFirmatario;

    TParametriBatch p;
    p.unit = kUnit;
    p.routine = routine;
    p.formatKey = QStringLiteral("JAdES");
    p.registraOutput = false;
    p.attivaFirma = [&] { return FirmaCommonCode().AttivaFirma(TipoSSCD, storage, datiFirmatario); };
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Sono prima di firmare"));
        host.ProcessaMessaggi();
        QString motivo;
        if (FirmaJAdES(TipoSSCD, storage, input, output, &motivo))
            return TEsitoFile::Firmato;
        formati::MostraFileNonFirmato(input, motivo);
        return TEsitoFile::NonFirmato;
    };
    p.chiudiSessione = [&] { formati::ChiudiSessione(kUnit, routine, TipoSSCD); };

    if (EseguiBatchPerFile(p, host) < 0)
        SetStopFirma(true);
    ChiudiComponentiJAdES();
}

} // namespace telvar
