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

// The card detection over PC/SC. While a detection waits for the reader it keeps the window
// program's events flowing, so that the PC/SC watcher's reports reach this thread.
class GuiCardDetection final : public CardDetection {
public:
    GuiCardDetection();
    ~GuiCardDetection() override;
    GuiCardDetection(const GuiCardDetection&) = delete;
    GuiCardDetection& operator=(const GuiCardDetection&) = delete;

    void CreateSmartCardInterface(const QString& dataFolder) override;
    void ReleaseSmartCard() override;
    SmartCardPresence SmartCardPresenceNow() override;

    // The running detection, for the device window; null before the start and after the release.
    TSmartCardInterface* Interface() const { return m_smartCard.get(); }

private:
    std::unique_ptr<TSmartCardInterface> m_smartCard;
};

// The signing-device window, the stamp windows and the account window.
class GuiConfigurationWindows final : public ConfigurationWindows {
public:
    explicit GuiConfigurationWindows(const GuiCardDetection& cards) : m_cards(cards) {}
    ~GuiConfigurationWindows() override;
    GuiConfigurationWindows(const GuiConfigurationWindows&) = delete;
    GuiConfigurationWindows& operator=(const GuiConfigurationWindows&) = delete;

    WindowOutcome OpenDeviceConfiguration() override;
    WindowOutcome OpenPadesAppearance() override;
    WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request, TPosizionamentoScelto& chosen) override;
    WindowOutcome OpenAccountWindow() override;

private:
    const GuiCardDetection& m_cards;
    // Created at first use and reused (the placement window keeps its state between files); owned
    // by the main window when there is one, so these only watch them.
    QPointer<TFrmPDFPlaceSignature> m_placement;
    QPointer<TFR_ConfFirmPAdES> m_appearance;
    QPointer<TFR_ConfSignature> m_deviceWindow;
    QPointer<TFrmRegistraz> m_accountWindow;
};

// Opens documents with the desktop's associated program.
class DesktopDocumentOpener final : public DocumentOpener {
public:
    bool OpenDocument(const QString& path) override;
};

// The services of the window program, one per concern: the card detection, the archive client (as
// the command line has it), the configuration windows and the desktop's document opener.
class GuiShellServices {
public:
    GuiShellServices() = default;
    // Releases the card detection before the windows go.
    ~GuiShellServices();
    GuiShellServices(const GuiShellServices&) = delete;
    GuiShellServices& operator=(const GuiShellServices&) = delete;

    // The four concerns, for SetServices.
    ShellServices All() { return ShellServices{&cards, &archive, &windows, &documents}; }

    GuiCardDetection cards;
    ArchiveService archive;
    GuiConfigurationWindows windows{cards};
    DesktopDocumentOpener documents;
};

} // namespace telvar
