/*
 * Keeps the file array and a parallel vector of per-row state in step, so that entry i of each
 * describes row i. Aggiungi, Rimuovi and Svuota change both together. The setters a batch uses
 * check the index, log a bad one under this unit and call onRigaCambiata after each change of
 * state or reason.
 */
#include "app/filelist/BatchRows.h"

#include "foundation/uLogger.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("BatchRows");
}

BatchRows::BatchRows(const QStringList& files)
{
    for (const QString& f : files)
        Aggiungi(f);
}

QStringList BatchRows::Files() const
{
    QStringList files;
    for (const TRec_File& f : m_array.Items())
        files << f.NomeFilePdf;
    return files;
}

void BatchRows::Aggiungi(const QString& path)
{
    m_array.ArrayNomeFileAddFile(path);
    m_righe.emplace_back();
}

void BatchRows::Rimuovi(int riga)
{
    // The array removal is called for any index, but the state entry is erased only when riga is
    // in range.
    m_array.ArrayNomeFileRemoveItem(riga);
    if (riga >= 0 && static_cast<size_t>(riga) < m_righe.size())
        m_righe.erase(m_righe.begin() + riga);
}

void BatchRows::Svuota()
{
    m_array.ArrayNomeFileEmpty();
    m_righe.clear();
}

bool BatchRows::Valida(int riga, const char* routine) const
{
    if (riga >= 0 && static_cast<size_t>(riga) < m_righe.size())
        return true;
    // routine names the caller in the log line; SegnaEsito with riga -1, for example, logs "Riga
    // inesistente: -1".
    WriteLogLine(TLogKind::Error, kUnit, QString::fromLatin1(routine),
                 QStringLiteral("Riga inesistente: %1").arg(riga));
    return false;
}

void BatchRows::Cambiata(int riga)
{
    if (onRigaCambiata)
        onRigaCambiata(riga);
}

void BatchRows::SegnaEsito(int riga, bool firmato)
{
    if (!Valida(riga, "SegnaEsito"))
        return;
    Riga& r = m_righe[static_cast<size_t>(riga)];
    r.stato = firmato ? Stato::Firmato : Stato::NonFirmato;
    if (firmato)
        r.motivo.clear(); // a signed row has nothing to explain
    else
        r.giaNonFirmata = true;
    Cambiata(riga);
}

void BatchRows::ImpostaMotivo(int riga, const QString& motivo)
{
    if (!Valida(riga, "ImpostaMotivo"))
        return;
    m_righe[static_cast<size_t>(riga)].motivo = motivo;
    Cambiata(riga);
}

bool BatchRows::RegistraOutput(int riga, const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded)
{
    // The outputs are not drawn: the row's "view signed file" reads them when clicked.
    return m_array.ArrayNomeFileAddSignedFile(FilePdfSigned, FilePdfSignedEnCoded, riga);
}

void BatchRows::RiportaANuovo(int riga)
{
    if (!Valida(riga, "RiportaANuovo"))
        return;
    m_righe[static_cast<size_t>(riga)].stato = Stato::Nuovo;
    Cambiata(riga);
}

} // namespace telvar
