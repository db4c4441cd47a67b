#pragma once

#include "app/uShellServices.h"

#include <memory>

namespace telvar {

class TSmartCardInterface;

// The services of the program: the card detection over PC/SC. The archive client and the
// configuration windows are not part of this build yet, so those calls keep the neutral
// "not available" answers.
class GuiShellServices final : public NeutralShellServices {
public:
    GuiShellServices();
    ~GuiShellServices() override;

    void CreateSmartCardInterface(const QString& dataFolder) override;
    void ReleaseSmartCard() override;
    SmartCardPresence SmartCardPresenceNow() override;

private:
    std::unique_ptr<TSmartCardInterface> m_smartCard;
};

} // namespace telvar
