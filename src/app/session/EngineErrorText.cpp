#include "app/session/EngineErrorText.h"

#include "foundation/uLogger.h"

#include <QFileInfo>

namespace telvar {

QString NomeCodiceErrore(engine::ErrorCode code)
{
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
    WriteExceptionLine(unit, routine, QStringLiteral("engine::") + NomeCodiceErrore(error.code),
                       QString::fromStdString(error.message));
}

QString MotivoErrore(const engine::Error& error, const QStringList& inputs)
{
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (!info.isFile())
            return QStringLiteral("Il file \"") + info.fileName() + QStringLiteral("\" non esiste più.");
        if (info.size() == 0)
            return QStringLiteral("Il file \"") + info.fileName() + QStringLiteral("\" è vuoto.");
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
    case engine::ErrorCode::Device:
    case engine::ErrorCode::TokenNotPresent:
        return QStringLiteral("Il dispositivo di firma non risponde o è stato rimosso.");
    case engine::ErrorCode::NoCertificate:
        return QStringLiteral("La chiave di firma non è disponibile: il dispositivo potrebbe essere stato rimosso.");
    default:
        return QStringLiteral("Errore durante la firma.");
    }
}

} // namespace telvar
