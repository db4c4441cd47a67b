#pragma once

// A file list without widgets, for the tests that drive a batch.

#include "app/filelist/uBatchFirma.h"
#include "app/filelist/uFileList.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <vector>

namespace telvar::test {

// The file list as a batch sees it, recording what the batch does to it.
class ListHost : public TBatchHost {
public:
    std::vector<TRec_File> rows;
    QMap<int, bool> marks; // last mark of each row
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
    QMap<int, QString> reasons; // the reason given for each failed row
    void SegnaEsitoRiga(int riga, bool firmato, const QString&) override { marks[riga] = firmato; }
    void MotivoRiga(int riga, const QString& motivo) override { reasons[riga] = motivo; }
    void ArrayNomeFileAddSignedFile(const QString& signedFile, const QString& encoded, int pos) override
    {
        rows.at(static_cast<size_t>(pos)).NomeFilePdfSigned = signedFile;
        rows.at(static_cast<size_t>(pos)).NomeFilePdfSignedEncoded = encoded;
    }
    void AggiornaLbActiveStep(quint8 code, const QStringList& list) override
    {
        progress << TestoLbActiveStep(code, list);
    }
    // The not-signed mark is shown at full opacity once a row failed, faint otherwise.
    double OpacitaFlagNotSigned(int riga) const override { return marks.value(riga, true) ? 0.01 : 1.0; }
    void ProcessaMessaggi() override
    {
        if (onProcess)
            onProcess();
    }
    void CursoreAttesa(bool) override {}

    // "S" signed, "N" not signed, "-" untouched, one letter per row.
    QString MarksText() const
    {
        QString text;
        for (int i = 0; i < NumeroRighe(); ++i)
            text += marks.contains(i) ? (marks.value(i) ? QChar('S') : QChar('N')) : QChar('-');
        return text;
    }
};

} // namespace telvar::test
