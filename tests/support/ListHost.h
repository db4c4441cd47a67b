#pragma once

// The file list of the tests that drive a batch: the program's row model (BatchRows) run through
// BatchRunner, with an observer that records what the batch reported.

#include "app/filelist/BatchRows.h"
#include "app/filelist/BatchRunner.h"
#include "app/filelist/uBatchFirma.h"
#include "app/filelist/uFileList.h"
#include "foundation/uGlobalDefinitions.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <vector>

namespace telvar::test {

class ListHost : public BatchObserver {
public:
    BatchRows righe;
    QStringList progress;
    QMap<int, QString> reasons;      // the reason given for each failed row
    int currentRow = -1;             // the row taken in hand last
    std::function<void()> onProcess; // runs where the event loop would (stop button, removal)
    std::vector<BatchOutcome> outcomes;

    explicit ListHost(const QStringList& files) : righe(files) {}

    // The batch of the signature type, with the configuration as it is now.
    void Run(quint8 tipoFirma, quint8 tipoSSCD)
    {
        outcomes = BatchRunner(righe).Run(Request(tipoFirma, tipoSSCD), *this);
    }
    // A routine of the test's own over the same rows.
    void Run(quint8 tipoFirma, quint8 tipoSSCD, const TBatchRoutine& routine)
    {
        outcomes = BatchRunner(righe).Run(Request(tipoFirma, tipoSSCD), *this, routine);
    }

    const TRec_File& File(int i) const { return righe.File(i); }
    const std::vector<TRec_File>& Files() const { return righe.ArrayNomeFile().Items(); }

    // "S" signed, "N" not signed, "-" untouched, one letter per row.
    QString MarksText() const
    {
        QString text;
        for (int i = 0; i < righe.Count(); ++i) {
            switch (righe.StatoRiga(i)) {
            case BatchRows::Stato::Firmato:
                text += QChar('S');
                break;
            case BatchRows::Stato::NonFirmato:
                text += QChar('N');
                break;
            case BatchRows::Stato::Nuovo:
                text += QChar('-');
                break;
            }
        }
        return text;
    }

    void RigaIniziata(int riga) override { currentRow = riga; }
    void RigaConclusa(int riga, const BatchOutcome& esito) override
    {
        if (!esito.motivo.isEmpty())
            reasons[riga] = esito.motivo;
    }
    void Avanzamento(quint8 code, const QStringList& list) override { progress << TestoLbActiveStep(code, list); }
    void Pump() override
    {
        if (onProcess)
            onProcess();
    }

private:
    BatchRequest Request(quint8 tipoFirma, quint8 tipoSSCD) const
    {
        return BatchRequest{righe.Files(), tipoFirma, tipoSSCD, BatchSettings::From(GV)};
    }
};

} // namespace telvar::test
