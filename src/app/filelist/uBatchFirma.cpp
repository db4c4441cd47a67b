/*
 * Runs the per-file loop shared by the signature routines, keeps the registry of routines by
 * signature type and holds two process-wide flags: stop requested and window closing.
 * EseguiBatchPerFile resets both flags and opens the session. For each row it then checks the
 * input, calls the format's firmaFile, records the outcome on the host, applies the stop rule and
 * checks the flags after pumping events. The session is closed on every exit, and the closing
 * summary is shown only when no close was requested.
 */
#include "app/filelist/uBatchFirma.h"

#include "app/UserPrompts.h"
#include "foundation/uLogger.h"

#include <QFileInfo>

#include <exception>
#include <map>
#include <typeinfo>

namespace telvar {

namespace {
std::map<quint8, TBatchRoutine>& Registro()
{
    // A function-local static is built on first use, so registration works whatever the order of
    // static initialisation.
    static std::map<quint8, TBatchRoutine> registro;
    return registro;
}

bool g_stop = false;
bool g_chiusura = false;
} // namespace

void RegistraBatchFirma(quint8 tipoFirma, TBatchRoutine routine)
{
    // An empty routine unregisters the type, and BatchFirma then returns an empty routine for it.
    if (routine)
        Registro()[tipoFirma] = std::move(routine);
    else
        Registro().erase(tipoFirma);
}

TBatchRoutine BatchFirma(quint8 tipoFirma)
{
    const auto it = Registro().find(tipoFirma);
    return it == Registro().end() ? TBatchRoutine() : it->second;
}

bool StopFirmaRichiesto()
{
    return g_stop;
}

void SetStopFirma(bool stop)
{
    g_stop = stop;
}

bool ChiusuraRichiesta()
{
    return g_chiusura;
}

void SetChiusuraRichiesta(bool closing)
{
    g_chiusura = closing;
}

bool ChiediInterruzioneFirma()
{
    return Prompts().MessageDlg(QStringLiteral("Si vuole interrompere la firma dei documenti?"), TMsgDlgType::Custom,
                                TMsgDlgBtn::Yes | TMsgDlgBtn::No) == mrYes;
}

bool RegolaStop(bool stopRichiesto, bool rigaFirmata, int riga, int totale, bool rigaPrecedenteNonFirmata,
                const std::function<bool()>& chiedi)
{
    if (rigaFirmata)
        return stopRichiesto;
    // The first and last rows never stop the batch. For a failure at riga 0 or riga 4 of totale 5,
    // this returns false, and the caller then clears any pending stop request.
    if (riga == 0 || riga == totale - 1)
        return false;
    if (!stopRichiesto)
        return false;
    // The question only makes sense after two failures in a row.
    return rigaPrecedenteNonFirmata && chiedi();
}

int EseguiBatchPerFile(const TParametriBatch& p, BatchRun& host)
{
    LogScope scope(p.unit, p.routine);
    // Both flags are reset first, so a stop or close left over from an earlier run does not end
    // this one at its first row.
    SetStopFirma(false);
    SetChiusuraRichiesta(false);
    const int totale = host.NumeroRighe();
    host.AggiornaLbActiveStep(2, {QString::number(totale)});
    host.ProcessaMessaggi();

    auto chiudiSessione = [&] {
        if (p.chiudiSessione)
            p.chiudiSessione();
        else
            host.ChiudiSessione();
    };
    // A format may supply its own open and close callbacks; otherwise the host's session is used.
    // A failure returns -1, which is distinct from zero signed files.
    if (!(p.attivaFirma ? p.attivaFirma() : host.ApriSessione())) {
        WriteLogLine(TLogKind::Info, p.unit, p.routine, QStringLiteral("Attivazione firma non riuscita."));
        // What failed after the device opened (a remote session) is still closed.
        chiudiSessione();
        return -1;
    }

    host.CursoreAttesa(true);
    int firmati = 0;
    QList<TFileNonFirmato> nonFirmati;
    for (int i = 0; i < totale; ++i) {
        host.ProcessaMessaggi();
        const QString input = host.FileRiga(i).NomeFilePdf;
        const QString output = GeneraNomeFileFirmato(input, p.formatKey);

        TEsitoFile esito = TEsitoFile::NonFirmato;
        QString motivo;
        const QFileInfo fi(input);
        if (!fi.isFile() || !fi.isReadable()) {
            // Removed or made unreadable after it was listed: say so instead of a library error.
            WriteLogLine(TLogKind::Error, p.unit, p.routine, QStringLiteral("File non disponibile: ") + input);
            motivo = QStringLiteral("Il file non esiste più o non è leggibile.");
        } else if (output.isEmpty()) {
            WriteLogLine(TLogKind::Error, p.unit, p.routine,
                         QStringLiteral("Nome file firmato non generato: ") + input);
            motivo = QStringLiteral("Non è stato possibile dare un nome al file firmato.");
        } else {
            try {
                esito = p.firmaFile ? p.firmaFile(i, input, output) : TEsitoFile::NonFirmato;
                if (esito == TEsitoFile::NonFirmato && p.motivoUltimoFile)
                    motivo = p.motivoUltimoFile();
            } catch (const std::exception& e) {
                WriteExceptionLine(p.unit, p.routine, QString::fromLatin1(typeid(e).name()),
                                   QString::fromLocal8Bit(e.what()));
                esito = TEsitoFile::NonFirmato;
                motivo = QStringLiteral("Errore durante la firma.");
            }
        }

        // A skipped row gets no mark, no reason and no count, and the pump and the close and stop
        // checks below are not reached for it.
        if (esito == TEsitoFile::Saltato)
            continue;
        if (esito == TEsitoFile::Firmato) {
            host.OutputRiga(i, output);
            if (p.registraOutput)
                host.ArrayNomeFileAddSignedFile(output, QString(), i);
            host.SegnaEsitoRiga(i, true);
            ++firmati;
            host.AggiornaLbActiveStep(1, {QString::number(firmati), QString::number(totale)});
        } else if (esito == TEsitoFile::NonFirmato) {
            const int retCode = p.ultimoRetCode ? p.ultimoRetCode() : 0;
            WriteLogLine(TLogKind::Info, p.unit, p.routine,
                         QStringLiteral("Errore Firma locale file ") + output + QStringLiteral(" RetCode = ") +
                             QString::number(retCode));
            // prev reads the failed-once mark, so with a window's list a failure in an earlier run
            // counts too; within this run, row i-1 was marked before row i is reached.
            const bool prev = i > 0 && host.RigaGiaNonFirmata(i - 1);
            if (!ChiusuraRichiesta()) // closing asks nothing more
                SetStopFirma(RegolaStop(StopFirmaRichiesto(), false, i, totale, prev));
            host.SegnaEsitoRiga(i, false);
            // A failure for which the format gave no reason gets the generic text, so every row
            // that is not signed carries a reason.
            if (motivo.isEmpty())
                motivo = QStringLiteral("Errore durante la firma.");
            host.MotivoRiga(i, motivo);
            nonFirmati.append({input, motivo});
        }
        host.ProcessaMessaggi();
        // Close is checked before stop. A close returns at once without the summary, while a stop
        // shows its notice, breaks out of the loop and still reaches the summary.
        if (ChiusuraRichiesta()) {
            WriteLogLine(
                TLogKind::Info, p.unit, p.routine,
                QStringLiteral("Finestra in chiusura: firma interrotta dopo %1 file su %2.").arg(i + 1).arg(totale));
            host.CursoreAttesa(false);
            chiudiSessione();
            return firmati;
        }
        if (StopFirmaRichiesto()) {
            host.CursoreAttesa(false);
            Prompts().MessageDlg(QStringLiteral("La firma è stata interrotta su richiesta utente."),
                                 p.tipoMessaggioStop, Buttons(TMsgDlgBtn::OK));
            break;
        }
    }
    host.CursoreAttesa(false);
    chiudiSessione();
    MessaggioFineFirma(firmati, nonFirmati);
    return firmati;
}

} // namespace telvar
