/*
 * Turns signing-engine errors into text: a short code name used in log lines, and an Italian
 * reason for the user. MotivoErrore checks the input files first, because a file that vanished or
 * is empty explains a failure better than the engine's code. Only after that, for invalid content,
 * does it read the engine's message through MotivoContenuto to find refusals the user can act on.
 * Any remaining error falls back to one text per code.
 */
#include "app/session/EngineErrorText.h"

#include "foundation/uLogger.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace telvar {

QString NomeCodiceErrore(engine::ErrorCode code)
{
    // Every enumerator is listed without a default, so a value outside them falls through to
    // "Error".
    switch (code) {
    case engine::ErrorCode::Io:
        return QStringLiteral("Io");
    case engine::ErrorCode::InvalidInput:
        return QStringLiteral("InvalidInput");
    case engine::ErrorCode::Crypto:
        return QStringLiteral("Crypto");
    case engine::ErrorCode::Device:
        return QStringLiteral("Device");
    case engine::ErrorCode::PinIncorrect:
        return QStringLiteral("PinIncorrect");
    case engine::ErrorCode::PinLocked:
        return QStringLiteral("PinLocked");
    case engine::ErrorCode::TokenNotPresent:
        return QStringLiteral("TokenNotPresent");
    case engine::ErrorCode::NoCertificate:
        return QStringLiteral("NoCertificate");
    case engine::ErrorCode::Cancelled:
        return QStringLiteral("Cancelled");
    case engine::ErrorCode::Network:
        return QStringLiteral("Network");
    case engine::ErrorCode::NotSupported:
        return QStringLiteral("NotSupported");
    }
    return QStringLiteral("Error");
}

void LogErrore(const QString& unit, const QString& routine, const engine::Error& error)
{
    // The log category reads like "engine::PinLocked", followed by the engine's own message.
    WriteExceptionLine(unit, routine, QStringLiteral("engine::") + NomeCodiceErrore(error.code),
                       QString::fromStdString(error.message));
}

namespace {

// The refusals of the signers that the user can act on, told apart by the signer's own words; any
// other invalid content keeps the general text.
QString MotivoContenuto(const QString& message)
{
    // The name runs to the end of the message: "...same name in the container: report.pdf"
    // captures "report.pdf".
    static const QRegularExpression duplicate(QStringLiteral("same name in the container: (.+)$"));
    if (const auto m = duplicate.match(message); m.hasMatch()) {
        const QString name = m.captured(1);
        if (name == QLatin1String("mimetype"))
            return QStringLiteral("Un file di nome \"mimetype\" non può entrare in un contenitore ASiC: il nome è "
                                  "riservato. Rinominare il file.");
        return QStringLiteral("Più file si chiamano \"") + name +
               QStringLiteral("\": un contenitore ASiC non può contenere due file con lo stesso nome. Rinominare "
                              "uno dei file o firmarli in due volte.");
    }
    static const QRegularExpression tooLarge(QStringLiteral("too large for an enveloped XML signature \\((\\d+) "
                                                            "bytes; the limit is (\\d+) bytes\\)"));
    if (const auto m = tooLarge.match(message); m.hasMatch()) {
        // The byte limit becomes whole megabytes by integer division: 10485760 gives 10, and
        // 5000000 gives 4.
        const qint64 limitMb = m.captured(2).toLongLong() / (1024 * 1024);
        return QStringLiteral("Il file è troppo grande per una firma XAdES: il limite è di %1 MB. Usare la firma "
                              "CAdES o ASiC.")
            .arg(limitMb);
    }
    // A plain substring test on the message.
    if (message.contains(QLatin1String("document type declaration")))
        return QStringLiteral("Il documento XML contiene una dichiarazione di tipo (DTD): non viene firmato perché "
                              "le sue entità cambierebbero il contenuto firmato. Usare la firma CAdES o ASiC.");
    static const QRegularExpression malformed(QStringLiteral("^malformed XML in .*?(?: \\(line (\\d+)\\))?(?::|$)"));
    if (const auto m = malformed.match(message); m.hasMatch()) {
        const QString line = m.captured(1);
        return QStringLiteral("Il file non è un documento XML ben formato") +
               (line.isEmpty() ? QString() : QStringLiteral(" (errore alla riga ") + line + QStringLiteral(")")) +
               QStringLiteral(".");
    }
    return {};
}

} // namespace

QString MotivoErrore(const engine::Error& error, const QStringList& inputs)
{
    // The inputs are checked in list order and the first missing or empty file wins over any
    // engine code: a removed file reports "non esiste più" even for a Device error.
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (!info.isFile())
            return QStringLiteral("Il file \"") + info.fileName() + QStringLiteral("\" non esiste più.");
        if (info.size() == 0)
            return QStringLiteral("Il file \"") + info.fileName() + QStringLiteral("\" è vuoto.");
    }
    // Message parsing applies only to InvalidInput; an unrecognised message falls through to that
    // code's general text.
    if (error.code == engine::ErrorCode::InvalidInput) {
        if (QString specifico = MotivoContenuto(QString::fromStdString(error.message)); !specifico.isEmpty())
            return specifico;
    }
    switch (error.code) {
    case engine::ErrorCode::Io:
        return QStringLiteral("Il file non è leggibile o è vuoto, oppure il file firmato non può essere scritto.");
    case engine::ErrorCode::InvalidInput:
        return QStringLiteral("Il contenuto del file non è valido per il formato di firma scelto.");
    case engine::ErrorCode::PinIncorrect:
        return QStringLiteral("Il PIN non è corretto.");
    case engine::ErrorCode::PinLocked:
        return QStringLiteral("Il PIN è bloccato.");
    // A device that stops answering and a removed token share one text.
    case engine::ErrorCode::Device:
    case engine::ErrorCode::TokenNotPresent:
        return QStringLiteral("Il dispositivo di firma non risponde o è stato rimosso.");
    case engine::ErrorCode::NoCertificate:
        return QStringLiteral("La chiave di firma non è disponibile: il dispositivo potrebbe essere stato rimosso.");
    // Crypto, Cancelled, Network and NotSupported all get the general text.
    default:
        return QStringLiteral("Errore durante la firma.");
    }
}

} // namespace telvar
