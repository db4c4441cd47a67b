#include "app/ui/GuiShellServices.h"

#include "app/ui/PromptCommon.h"
#include "remote/ui/FormRegistrazione.h"
#include "signing/ui/FormConfFormatoFirmaPAdES.h"
#include "signing/ui/FormPDFPlaceSignature.h"
#include "smartcard/uSmartCardInterfaceWin.h"
#include "smartcard/ui/FormConfSignature.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace telvar {

namespace {

// What the detection does while it waits for the reader: the events of the window program go on;
// a program that is ending stops the wait.
bool KeepEventsFlowing()
{
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        return false;
    QCoreApplication::processEvents();
    return true;
}

} // namespace

GuiCardDetection::GuiCardDetection() = default;

GuiCardDetection::~GuiCardDetection()
{
    ReleaseSmartCard();
}

void GuiCardDetection::CreateSmartCardInterface(const QString& dataFolder)
{
    m_smartCard = std::make_unique<TSmartCardInterface>(dataFolder, Rec_SmartCard, KeepEventsFlowing);
}

void GuiCardDetection::ReleaseSmartCard()
{
    // The window may close while a card detection pauses inside a PC/SC handler: freed once it returned.
    TSmartCardInterface::Release(std::move(m_smartCard));
}

SmartCardPresence GuiCardDetection::SmartCardPresenceNow()
{
    return SmartCardPresence{Rec_SmartCard.SC_TrovataSC, Rec_SmartCard.SC_ATR};
}

GuiConfigurationWindows::~GuiConfigurationWindows()
{
    // Windows created without a main window have no owner; after the application object is gone
    // a widget can no longer be deleted, and the process is ending anyway.
    if (QCoreApplication::instance()) {
        delete m_placement.data();
        delete m_appearance.data();
        delete m_deviceWindow.data();
        delete m_accountWindow.data();
    }
}

WindowOutcome GuiConfigurationWindows::OpenDeviceConfiguration()
{
    if (!m_deviceWindow)
        m_deviceWindow = new TFR_ConfSignature(m_cards.Interface(), Rec_SmartCard, MainWindow());
    m_deviceWindow->SetDetection(m_cards.Interface());
    CentreOnMainWindow(m_deviceWindow);
    return m_deviceWindow->exec() == 1 ? WindowOutcome::Confirmed : WindowOutcome::Cancelled;
}

WindowOutcome GuiConfigurationWindows::OpenPadesAppearance()
{
    if (!m_appearance)
        m_appearance = new TFR_ConfFirmPAdES(MainWindow());
    // Each opening reloads the window from the configuration.
    m_appearance->SetInizializzato(false);
    CentreOnMainWindow(m_appearance);
    return m_appearance->exec() == 1 ? WindowOutcome::Confirmed : WindowOutcome::Cancelled;
}

WindowOutcome GuiConfigurationWindows::OpenPlacementWindow(const TRichiestaPosizionamento& request,
                                                           TPosizionamentoScelto& chosen)
{
    if (!m_placement)
        m_placement = new TFrmPDFPlaceSignature(MainWindow());
    m_placement->Prepara(request);
    m_placement->SetReinizializza(true);
    // The batch shows the hourglass; the window needs the user's pointer.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = m_placement->exec();
    QGuiApplication::restoreOverrideCursor();
    if (result != 1)
        return WindowOutcome::Cancelled;
    chosen = m_placement->Scelto();
    return WindowOutcome::Confirmed;
}

WindowOutcome GuiConfigurationWindows::OpenAccountWindow()
{
    if (!m_accountWindow)
        m_accountWindow = new TFrmRegistraz(MainWindow());
    CentreOnMainWindow(m_accountWindow);
    m_accountWindow->exec();
    return TFrmRegistraz::RegistrazioneCompletata() ? WindowOutcome::Confirmed : WindowOutcome::Cancelled;
}

bool DesktopDocumentOpener::OpenDocument(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

GuiShellServices::~GuiShellServices()
{
    cards.ReleaseSmartCard();
}

} // namespace telvar
