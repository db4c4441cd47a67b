/*
 * Wires the main window to the file list frame and to the signer registrations at start-up. A set
 * of callbacks lets the frame reach the window's public methods, signals carry the window's
 * requests to the frame, and FileListHooks let the window query and clear the list.
 * UnwireMainWindow releases the smart card when the event loop ends.
 */
#include "app/ui/AppWiring.h"

#include "app/uShellServices.h"
#include "app/uTipoFirma.h"
#include "app/ui/FormMain.h"
#include "app/ui/filelist/TFileListFrame.h"
#include "app/ui/filelist/TFileListHost.h"
#include "remote/uFirmaRemotaAruba.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/batch/uFirmaPAdES.h"

#include <QListWidget>
#include <QProgressBar>
#include <QStatusBar>

#include <memory>

namespace telvar {

namespace {

// The frame's host lives as long as the frame: it is owned by a child object of the frame.
class HostHolder : public QObject {
public:
    HostHolder(std::unique_ptr<TFileListHostCallbacks> host, QObject* parent) : QObject(parent), m_host(std::move(host))
    {
    }

private:
    std::unique_ptr<TFileListHostCallbacks> m_host;
};

// Builds both directions of the link between window and frame. The callbacks capture the raw form
// pointer, which stays valid for the frame because the frame is the form's child.
void WireFileList(TForm1* form)
{
    auto host = std::make_unique<TFileListHostCallbacks>();
    // Read on each call, so the frame always sees the extension of the type applied at that
    // moment.
    host->estensioneTipoFirma = [] { return AcceptedExtension(); };
    host->filtroTipoFirma = [form] { return form->FiltroTipoFirma(); };
    host->minDimTimbro = [] { return MinDimTimbro(); };
    host->updateStatusBar = [form](int kind, int progress, const QString& text) {
        form->UpdateStatusBar(kind, progress, text);
    };
    host->setPresaVisione = [form](bool checked) { form->SetPresaVisione(checked); };
    host->setPresaVisioneVisibile = [form](bool visible) { form->SetPresaVisioneVisibile(visible); };
    host->visualizzaToolBar1 = [form] { form->VisualizzaToolBar1(); };
    host->visualizzaTipoFirma = [form] { form->VisualizzaTipoFirma(); };
    host->firmaInCorso = [form](bool running) { form->FirmaInCorso(running); };
    // Opens the verification window and reports success unconditionally; verifying does not block
    // the caller.
    host->verificaFileFirmati = [form](const QStringList& files) {
        form->VerificaFileFirmati(files);
        return true;
    };

    // host.get() is taken before the move; the pointer stays valid because the holder, a child of
    // this frame, keeps the object as long as the frame exists.
    auto* frame = new TFileListFrame(host.get(), form);
    new HostHolder(std::move(host), frame);
    form->SetFileListFrame(frame);
    // The stop button lives in the window's toolbar, but the frame controls it.
    frame->SetStopButton(form->Sb_StopSigning);
    // The frame's progress bar goes into the window's status bar.
    form->StatusBar1->addPermanentWidget(frame->ProgressBar());

    // The toolbar and menu requests reach the frame only through these connections; before them
    // the buttons do nothing.
    QObject::connect(form, &TForm1::selectFilesRequested, frame, &TFileListFrame::BT_SelectFileClick);
    QObject::connect(form, &TForm1::removeAllFilesRequested, frame, &TFileListFrame::Sb_RemoveAllFileClick);
    QObject::connect(form, &TForm1::signFilesRequested, frame, &TFileListFrame::BT_EseguiSuFileClick);

    // Lets the window count, empty and prune the list without knowing the frame's type.
    FileListHooks hooks;
    hooks.fileCount = [frame] { return frame->LB_FileToSign()->count(); };
    hooks.removeAllFiles = [frame] { frame->Sb_RemoveAllFileClick(); };
    hooks.emptyFileArray = [frame] { frame->ArrayNomeFileEmpty(); };
    hooks.dialogHoldsSelection = [frame] { return frame->DialogoConSelezione(); };
    hooks.eliminaFileGiaFirmati = [frame] { frame->EliminaFileGiaFirmatiPresentiInLista(); };
    form->SetFileListHooks(hooks);
}

} // namespace

// The file list is wired first, so the hooks are set before anything else runs.
void WireMainWindow(TForm1* form)
{
    WireFileList(form);
    RegisterFormatSigners();
    RegisterPAdESSigner();
    RegisterRemoteSigningDevices();
}

void UnwireMainWindow()
{
    // Also when the event loop ended without the window's close: the watcher thread must not
    // outlive the application object.
    Cards().ReleaseSmartCard();
}

} // namespace telvar
