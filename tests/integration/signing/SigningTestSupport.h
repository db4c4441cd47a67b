#pragma once

// Shared by the signing integration tests: prompts answered from a script, a file list without
// widgets, and running the independent verifiers.

#include "ScriptedPrompts.h"
#include "UserPrompts.h"
#include "uBatchFirma.h"
#include "uFileList.h"

#include <QFile>
#include <QMap>
#include <QProcess>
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

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    QString describe() const { return QStringLiteral("exit %1\n%2\n%3").arg(exitCode).arg(out, err); }
};

inline Run Execute(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Run run;
    if (!p.waitForStarted(10000)) {
        run.err = program + QStringLiteral(" did not start");
        return run;
    }
    p.waitForFinished(120000);
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// openssl cms -verify on a DER CAdES signature (attached, or detached over `content`).
inline Run CmsVerify(const QString& ca, const QString& signature, const QString& content = {})
{
    QStringList args = {"cms",     "-verify", "-inform",  "DER", "-in",    signature, "-binary",
                        "-CAfile", ca,        "-purpose", "any", "-cades", "-out",    "/dev/null"};
    if (!content.isEmpty())
        args << "-content" << content;
    return Execute(QStringLiteral("openssl"), args);
}

} // namespace telvar::test
