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
    // The window may close while a card detection pauses inside a PC/SC handler: freed once it returned.
    TSmartCardInterface::Release(std::move(m_smartCard));
}

SmartCardPresence GuiShellServices::SmartCardPresenceNow()
{
    return SmartCardPresence{Rec_SmartCard.SC_TrovataSC, Rec_SmartCard.SC_ATR};
}

} // namespace telvar
