#include "app/ui/GuiShellServices.h"

#include "smartcard/uSmartCardInterfaceWin.h"

namespace telvar {

GuiShellServices::GuiShellServices() = default;

GuiShellServices::~GuiShellServices()
{
    ReleaseSmartCard();
}

void GuiShellServices::CreateSmartCardInterface(const QString& dataFolder)
{
    m_smartCard = std::make_unique<TSmartCardInterface>(dataFolder);
}

void GuiShellServices::ReleaseSmartCard()
{
    if (m_smartCard) {
        m_smartCard->PCSCFree();
        m_smartCard.reset();
    }
}

SmartCardPresence GuiShellServices::SmartCardPresenceNow()
{
    return SmartCardPresence{Rec_SmartCard.SC_TrovataSC, Rec_SmartCard.SC_ATR};
}

} // namespace telvar
