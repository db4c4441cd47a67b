#include "app/session/ConfigurationSave.h"

#include "app/UserPrompts.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"

namespace telvar {

namespace {

// The refusal the user was last told of; one per process, like the configuration record.
QString& RifiutoComunicato()
{
    static QString told;
    return told;
}

} // namespace

IniWriteResult SalvaConfigurazione(const TRec_GV& rec, UserPrompts& prompts, SaveRequest request,
                                   const QString& message)
{
    // SaveConfiguration has logged the refusal itself.
    const IniWriteResult result = SaveConfiguration(rec);
    QString& told = RifiutoComunicato();
    if (result.ok()) {
        told.clear();
        return result;
    }
    if (request == SaveRequest::Automatic && result.errorText == told)
        return result;
    told = result.errorText;
    prompts.MessageDlg(message.isEmpty() ? result.errorText : message.arg(result.errorText), TMsgDlgType::Error,
                       Buttons(TMsgDlgBtn::OK));
    return result;
}

} // namespace telvar
