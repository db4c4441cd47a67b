#pragma once

// Shared by the signing integration tests: a file list without widgets. Prompts answered from a
// script are in ScriptedPrompts.h, the verifiers in TestTools.h.

#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "UserPrompts.h"
#include "uBatchFirma.h"
#include "uFileList.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace telvar::test {

// The file list as a batch sees it, recording what the batch does to it.
class ListHost : public TBatchHost {
public:
    std::vector<TRec_File> rows;
    QMap<int, bool> marks; // last mark of each row
    QMap<int, double> notSignedOpacity;
    QStringList progress;
    int currentRow = -1;             // the row whose file was read last
    std::function<void()> onProcess; // runs where the event loop would (stop button, removal)

    explicit ListHost(const QStringList& files)
    {
        for (const QString& f : files)
            rows.push_back(TRec_File{f, {}, {}});
    }
    int NumeroRighe() const override { return static_cast<int>(rows.size()); }
    TRec_File FileRiga(int riga) const override
    {
        const_cast<ListHost*>(this)->currentRow = riga;
        return rows.at(static_cast<size_t>(riga));
    }
    void SegnaEsitoRiga(int riga, bool firmato, const QString&) override
    {
        marks[riga] = firmato;
        if (!firmato)
            notSignedOpacity[riga] = 1.0;
    }
    void ArrayNomeFileAddSignedFile(const QString& signedFile, const QString& encoded, int pos) override
    {
        rows.at(static_cast<size_t>(pos)).NomeFilePdfSigned = signedFile;
        rows.at(static_cast<size_t>(pos)).NomeFilePdfSignedEncoded = encoded;
    }
    void AggiornaLbActiveStep(quint8 code, const QStringList& list) override
    {
        progress << TestoLbActiveStep(code, list);
    }
    double OpacitaFlagNotSigned(int riga) const override { return notSignedOpacity.value(riga, 0.01); }
    void ProcessaMessaggi() override
    {
        if (onProcess)
            onProcess();
    }
    void CursoreAttesa(bool) override {}
};

} // namespace telvar::test
