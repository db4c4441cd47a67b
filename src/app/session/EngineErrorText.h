#pragma once

#include "signing/engine/Result.h"

#include <QString>
#include <QStringList>

namespace telvar {

// The engine error code's name, as the exception lines of the log show it ("engine::Io", ...).
QString NomeCodiceErrore(engine::ErrorCode code);

// Writes the exception line for an engine failure.
void LogErrore(const QString& unit, const QString& routine, const engine::Error& error);

// What went wrong with the file (or files) being signed, in words for the user: a file that is gone
// or empty first, then the engine's error code. The one table from engine errors to the user's texts.
QString MotivoErrore(const engine::Error& error, const QStringList& inputs = {});

} // namespace telvar
