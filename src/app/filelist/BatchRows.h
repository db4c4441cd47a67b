#pragma once

#include "app/filelist/uFileList.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace telvar {

// The rows of a file list and their state: the file array (entry i is row i), whether each row is
// new, signed or not signed, the reason a row was not signed, and the mark that a row already
// failed once. That mark stays once set, also when the row is later signed, because the stop rule
// of the batch reads it. The file-list window draws each row from this model (onRigaCambiata);
// the command line and the tests keep the same model without widgets.
class BatchRows {
public:
    enum class Stato { Nuovo, Firmato, NonFirmato };

    BatchRows() = default;
    explicit BatchRows(const QStringList& files);

    int Count() const { return m_array.Length(); }
    const TRec_File& File(int riga) const { return m_array.At(riga); }
    QStringList Files() const;
    const TArrayNomeFile& ArrayNomeFile() const { return m_array; }

    Stato StatoRiga(int riga) const { return m_righe.at(static_cast<size_t>(riga)).stato; }
    // The row failed in this run or an earlier one (the not-signed mark at full opacity).
    bool GiaNonFirmata(int riga) const { return m_righe.at(static_cast<size_t>(riga)).giaNonFirmata; }
    const QString& Motivo(int riga) const { return m_righe.at(static_cast<size_t>(riga)).motivo; }

    // Keeping the rows in step with the list.
    void Aggiungi(const QString& path);
    void Rimuovi(int riga);
    void Svuota();

    // What a batch does to a row. Out-of-range rows are logged and ignored.
    void SegnaEsito(int riga, bool firmato);
    void ImpostaMotivo(int riga, const QString& motivo);
    bool RegistraOutput(int riga, const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded);
    // Back to the look of a new row before the next run; the failed-once mark is kept.
    void RiportaANuovo(int riga);

    // Called after each change of a row's state or reason (not after additions, removals or outputs).
    std::function<void(int riga)> onRigaCambiata;

private:
    struct Riga {
        Stato stato = Stato::Nuovo;
        bool giaNonFirmata = false;
        QString motivo;
    };
    bool Valida(int riga, const char* routine) const;
    void Cambiata(int riga);

    TArrayNomeFile m_array;
    std::vector<Riga> m_righe;
};

} // namespace telvar
