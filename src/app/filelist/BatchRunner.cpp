/*
 * Turns a signing request into one run. BatchSettings copies the configuration fields once, and
 * BatchRunner lines the rows up with the request's files. BatchRun is what a format routine works
 * through: each mark updates both the shared BatchRows and the run's own per-row outcomes, and the
 * event goes on to the observer. The session opens on demand and is released when the run is
 * destroyed, so every return from Run ends it.
 */
#include "app/filelist/BatchRunner.h"

#include "app/filelist/uBatchFirma.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("BatchRunner");
}

BatchSettings BatchSettings::From(const TRec_GV& gv)
{
    BatchSettings s;
    s.dispositivo = DeviceSettings::From(gv);
    s.PadesVisibileSignature = gv.PadesVisibileSignature;
    s.PadesPositionX = gv.PadesPositionX;
    s.PadesPositionY = gv.PadesPositionY;
    s.PadesDimensionX = gv.PadesDimensionX;
    s.PadesDimensionY = gv.PadesDimensionY;
    s.PadesPagePos = gv.PadesPagePos;
    s.PadesPosQRCode = gv.PadesPosQRCode;
    s.PosizionamentoQRCode = gv.PosizionamentoQRCode;
    s.PadesMultifirma = gv.PadesMultifirma;
    s.PadesAllertMultifirma = gv.PadesAllertMultifirma;
    s.GetDataFromCert = gv.GetDataFromCert;
    s.GetDataFromForm = gv.GetDataFromForm;
    s.GetDataFromImmage = gv.GetDataFromImmage;
    s.Disclaimer = gv.Disclaimer;
    // Only a pointer to gv is captured, so the account is read again at each call, and gv must
    // outlive the settings and any run that uses them.
    const TRec_GV* record = &gv;
    s.accountArchivio = [record] { return AccountArchivio{record->NomeServerTelvar, record->UserId, record->TokenId}; };
    return s;
}

// m_esiti is sized from the row count once, here; Esito ignores indexes outside that size.
BatchRun::BatchRun(const BatchRequest& request, BatchRows& rows, BatchObserver& observer)
    : m_request(request), m_rows(rows), m_observer(observer), m_esiti(static_cast<size_t>(rows.Count()))
{
}

BatchRun::~BatchRun()
{
    // The cursor is restored before the session closes; CursoreAttesa does nothing when the run
    // was not busy.
    CursoreAttesa(false);
    ChiudiSessione();
}

bool BatchRun::ApriSessione()
{
    // A second call reuses the open session instead of opening the device again.
    if (!m_session)
        m_session = FirmaCommonCode().AttivaFirma(m_request.TipoSSCD, m_request.impostazioni.dispositivo);
    return m_session != nullptr;
}

void BatchRun::ChiudiSessione()
{
    m_session.reset();
}

BatchOutcome* BatchRun::Esito(int riga)
{
    if (riga < 0 || static_cast<size_t>(riga) >= m_esiti.size())
        return nullptr;
    return &m_esiti[static_cast<size_t>(riga)];
}

TRec_File BatchRun::FileRiga(int riga)
{
    if (riga < 0 || riga >= m_rows.Count())
        return TRec_File{};
    m_observer.RigaIniziata(riga);
    return m_rows.File(riga);
}

void BatchRun::SegnaEsitoRiga(int riga, bool firmato)
{
    m_rows.SegnaEsito(riga, firmato);
    if (BatchOutcome* e = Esito(riga)) {
        e->stato = firmato ? BatchOutcome::Stato::Firmato : BatchOutcome::Stato::NonFirmato;
        // A failed row loses any output that OutputRiga recorded for it earlier.
        if (!firmato)
            e->output.clear();
        m_observer.RigaConclusa(riga, *e);
    }
}

void BatchRun::MotivoRiga(int riga, const QString& motivo)
{
    m_rows.ImpostaMotivo(riga, motivo);
    if (BatchOutcome* e = Esito(riga)) {
        e->motivo = motivo;
        m_observer.RigaConclusa(riga, *e);
    }
}

void BatchRun::OutputRiga(int riga, const QString& output)
{
    if (BatchOutcome* e = Esito(riga))
        e->output = output;
}

void BatchRun::ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded, int Pos)
{
    m_rows.RegistraOutput(Pos, FilePdfSigned, FilePdfSignedEnCoded);
}

bool BatchRun::RigaGiaNonFirmata(int riga) const
{
    return riga >= 0 && riga < m_rows.Count() && m_rows.GiaNonFirmata(riga);
}

void BatchRun::AggiornaLbActiveStep(quint8 Code, const QStringList& StrList)
{
    m_observer.Avanzamento(Code, StrList);
}

void BatchRun::ProcessaMessaggi()
{
    m_observer.Pump();
}

void BatchRun::CursoreAttesa(bool attesa)
{
    // Only changes are forwarded, so repeated calls with the same value send a single Occupato.
    if (attesa == m_attesa)
        return;
    m_attesa = attesa;
    m_observer.Occupato(attesa);
}

std::vector<BatchOutcome> BatchRunner::Run(const BatchRequest& request, BatchObserver& observer)
{
    return Run(request, observer, BatchFirma(request.TipoFirma));
}

std::vector<BatchOutcome> BatchRunner::Run(const BatchRequest& request, BatchObserver& observer,
                                           const TBatchRoutine& routine)
{
    BatchRows own;
    BatchRows& rows = m_rows ? *m_rows : own;
    // The caller's rows are kept when their files equal the request's, so earlier failed-once
    // marks survive; otherwise the rows are rebuilt and those marks are lost.
    if (rows.Files() != request.files) {
        rows.Svuota();
        for (const QString& f : request.files)
            rows.Aggiungi(f);
    }
    BatchRun run(request, rows, observer);
    // Even with no routine, the run returns one NonToccato outcome per file.
    if (!routine) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("Run"),
                     QStringLiteral("Nessuna routine di firma per TipoFirma = %1").arg(request.TipoFirma));
        return run.Esiti();
    }
    routine(run);
    return run.Esiti();
}

} // namespace telvar
