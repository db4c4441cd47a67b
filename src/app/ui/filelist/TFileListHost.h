#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace telvar {

// What the file list needs from the window that hosts it. The program wires the main window to it
// with TFileListHostCallbacks (AppWiring); the list never reaches into the window otherwise.
class TFileListHost {
public:
    virtual ~TFileListHost() = default;

    // Accepted extension of the current signature type (".pdf", ".xml", ...) and its open-dialog filter.
    virtual QString EstensioneTipoFirma() const = 0;
    virtual QString FiltroTipoFirma() const = 0;
    // Smallest stamp width and height allowed for the current type.
    virtual int MinDimTimbro() const = 0;
    // The status-bar message (TipoMsg 2 shows LabelMsg).
    virtual void UpdateStatusBar(int TipoMsg, int ProgessBarrValue, const QString& LabelMsg) = 0;
    // The consent checkbox: tick state, and visibility of the checkbox with its label.
    virtual void SetPresaVisione(bool checked) = 0;
    virtual void SetPresaVisioneVisibile(bool visible) = 0;
    // Lays the toolbar out after a change of the list (shows or hides the consent and the remove-all
    // button, disables the signing button when the list is empty).
    virtual void VisualizzaToolBar1() = 0;
    // Shows the status text of the current signature type.
    virtual void VisualizzaTipoFirma() = 0;
    // A run starts (true) or ends (false): the window may disable the signing button and the file
    // selection meanwhile. The list refuses a second run and any change of the list on its own.
    virtual void FirmaInCorso(bool running) { (void)running; }
    // Signed files dropped that the current type would not sign: the window shows their signatures
    // and returns true; false (no verification here) leaves them to the list's own refusal.
    virtual bool VerificaFileFirmati(const QStringList& files)
    {
        (void)files;
        return false;
    }
};

// A host made of callbacks, for wiring the frame into a window with a few lambdas. Unset callbacks
// do nothing (an empty extension and filter, no minimum stamp size).
class TFileListHostCallbacks : public TFileListHost {
public:
    std::function<QString()> estensioneTipoFirma;
    std::function<QString()> filtroTipoFirma;
    std::function<int()> minDimTimbro;
    std::function<void(int, int, const QString&)> updateStatusBar;
    std::function<void(bool)> setPresaVisione;
    std::function<void(bool)> setPresaVisioneVisibile;
    std::function<void()> visualizzaToolBar1;
    std::function<void()> visualizzaTipoFirma;
    std::function<void(bool)> firmaInCorso;
    std::function<bool(const QStringList&)> verificaFileFirmati;

    QString EstensioneTipoFirma() const override { return estensioneTipoFirma ? estensioneTipoFirma() : QString(); }
    QString FiltroTipoFirma() const override { return filtroTipoFirma ? filtroTipoFirma() : QString(); }
    int MinDimTimbro() const override { return minDimTimbro ? minDimTimbro() : 0; }
    void UpdateStatusBar(int TipoMsg, int ProgessBarrValue, const QString& LabelMsg) override
    {
        if (updateStatusBar)
            updateStatusBar(TipoMsg, ProgessBarrValue, LabelMsg);
    }
    void SetPresaVisione(bool checked) override
    {
        if (setPresaVisione)
            setPresaVisione(checked);
    }
    void SetPresaVisioneVisibile(bool visible) override
    {
        if (setPresaVisioneVisibile)
            setPresaVisioneVisibile(visible);
    }
    void VisualizzaToolBar1() override
    {
        if (visualizzaToolBar1)
            visualizzaToolBar1();
    }
    void VisualizzaTipoFirma() override
    {
        if (visualizzaTipoFirma)
            visualizzaTipoFirma();
    }
    void FirmaInCorso(bool running) override
    {
        if (firmaInCorso)
            firmaInCorso(running);
    }
    bool VerificaFileFirmati(const QStringList& files) override
    {
        return verificaFileFirmati && verificaFileFirmati(files);
    }
};

} // namespace telvar
