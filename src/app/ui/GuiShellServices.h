#pragma once

#include "app/uShellServices.h"
#include "remote/ArchiveService.h"

#include <QPointer>

#include <memory>

namespace telvar {

class TSmartCardInterface;
class TFrmPDFPlaceSignature;
class TFR_ConfFirmPAdES;
class TFR_ConfSignature;
class TFrmRegistraz;

// The services of the program: the card detection over PC/SC, the archive service (as the command
// line has it), the signing-device window, the stamp windows and the account window.
class GuiShellServices final : public ArchiveShellServices {
public:
    GuiShellServices();
    ~GuiShellServices() override;

    void CreateSmartCardInterface(const QString& dataFolder) override;
    void ReleaseSmartCard() override;
    SmartCardPresence SmartCardPresenceNow() override;
    WindowOutcome OpenDeviceConfiguration() override;
    WindowOutcome OpenPadesAppearance() override;
    WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request, TPosizionamentoScelto& chosen) override;
    WindowOutcome OpenAccountWindow() override;
    bool OpenDocument(const QString& path) override;

private:
    std::unique_ptr<TSmartCardInterface> m_smartCard;
    // Created at first use and reused (the placement window keeps its state between files); owned
    // by the main window when there is one, so these only watch them.
    QPointer<TFrmPDFPlaceSignature> m_placement;
    QPointer<TFR_ConfFirmPAdES> m_appearance;
    QPointer<TFR_ConfSignature> m_deviceWindow;
    QPointer<TFrmRegistraz> m_accountWindow;
};

} // namespace telvar
