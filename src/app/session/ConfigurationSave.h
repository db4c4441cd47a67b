#pragma once

// Saving the configuration record with the user told when the file refuses the write. The start-up
// saves several times in a row, so an automatic save tells a refusal once, and again only after a
// save that worked; a save the user asked for is always answered, and counts as told.

#include "foundation/IniFile.h"

#include <QString>

namespace telvar {

struct TRec_GV;
class UserPrompts;

enum class SaveRequest {
    Automatic, // the program saves on its own: the same refusal is not repeated
    ByUser,    // the user pressed a save button: a refusal is always answered
};

// Saves `rec`. A refusal is shown as an error: `message` with the refusal's text in place of %1, or
// the refusal's text alone.
IniWriteResult SalvaConfigurazione(const TRec_GV& rec, UserPrompts& prompts, SaveRequest request,
                                   const QString& message = {});

} // namespace telvar
