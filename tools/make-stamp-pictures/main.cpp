// Writes the pictures of the two stamps for the documentation: the Telvar stamp (QR code inside,
// at the right) and the PAdES stamp, composed by the program's own stamp code from the seals in
// resources/seals, with a sample signer.
// Usage: telvar_make_stamp_pictures <resources/seals folder> <output folder>

#include "foundation/DataFolder.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

using namespace telvar;

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: telvar_make_stamp_pictures <seals folder> <output folder>\n", stderr);
        return 2;
    }
    const QString seals = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    if (!EnsureDataFolder())
        return 1;
    for (const char* seal : {"TelvarSeal.png", "PAdESSeal.png"}) {
        if (!QFile::copy(seals + QLatin1Char('/') + QLatin1String(seal), DataFilePath(QLatin1String(seal))))
            return 1;
    }

    TContestoTimbro context;
    context.certificato = {QStringLiteral("ROSSI MARIO"), QStringLiteral("TINIT-RSSMRA80A01H501U"),
                           QStringLiteral("Dott."), QStringLiteral("Ombrix S.r.l."), QStringLiteral("IT")};
    context.disclaimer = QStringLiteral("Copia conforme al documento firmato digitalmente");
    context.now = QDateTime(QDate(2026, 12, 13), QTime(9, 30));
    const struct {
        quint8 tipo;
        const char* file;
        const char* qr;
    } stamps[] = {{1, "stamp-telvar.png", "https://archivio.example/IT/down_info_uqr/?;;SQ:0306;esempio;"},
                  {2, "stamp-pades.png", ""}};
    for (const auto& s : stamps) {
        TStampComposer composer;
        const QString file = out + QLatin1Char('/') + QLatin1String(s.file);
        composer.CostruisciEvidenzaGrafica(false, s.tipo, QLatin1String(s.qr), DatiDaCertificato, 0, 0, file, context);
        QTextStream(stdout) << "wrote " << file << '\n';
    }
    return 0;
}
