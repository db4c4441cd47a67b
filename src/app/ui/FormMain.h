#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QStatusBar;
class QTemporaryDir;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace telvar {

struct TRec_GV;
class SingleInstanceGuard;

// What the main window needs from the file list frame. Unset members mean an empty list.
struct FileListHooks {
    std::function<int()> fileCount;              // rows in LB_FileToSign
    std::function<void()> removeAllFiles;        // as Sb_RemoveAllFileClick
    std::function<void()> emptyFileArray;        // the batch array beside the list
    std::function<bool()> dialogHoldsSelection;  // the open dialog still holds a selection
    std::function<void()> eliminaFileGiaFirmati; // drops already signed files from the list
};

// The main window: menus, toolbar with the consent box, the file list slot and the status bar.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up of the window (configuration, version and account checks).
    void FormCreate();

    // The file list frame goes into this slot, filling the client area.
    void SetFileListFrame(QWidget* frame);
    void SetFileListHooks(const FileListHooks& hooks);

    // Status bar.
    void UpdateStatusBar(int TipoMsg, int ProgessBarrValue, const QString& LabelMsg);
    void SetStatusBarrDim();

    bool CheckInternet();

    // Signature types.
    void SetFileTipeTSign(quint8 TipoFirma);
    void SetTipoFirmaSelezionato(quint8 TipoFirma);
    void SetFormMainAppName(const QString& name, const QString& version, const QString& extra, const QString& suffix);
    void VisualizzaTipoFirma();
    bool GetTockenId(bool UseOTP, const QString& URLTelvar, const QString& UserId, QString& TokenId);
    void CheckConfiguration(TRec_GV& rec, bool repeat);
    bool RegistraUtente();
    // online: the answer of a CheckInternet the caller has just made, so the network is not
    // probed twice in a row (each probe may take two seconds); asked here when not given.
    bool CheckTelvarAccount(std::optional<bool> online = std::nullopt);
    void TelvarClick();
    void PAdESClick();
    void CAdESClick();
    void XAdESClick();
    void ASICClick();
    void JAdESClick();

    // Version and news.
    void AnalyzeVersion(const QString& file);
    void SB_UpdateDispClick();
    void TimerBlinkNewsTimer();

    // Toolbar and consent.
    void VisualizzaToolBar1();
    void Cb_PresaVisioneChange();

    // What the file list asks of the window hosting it.
    QString FiltroTipoFirma() const;
    void SetPresaVisione(bool checked);
    void SetPresaVisioneVisibile(bool visible);
    void FirmaInCorso(bool running);

    // The font window opened by "Dimensione Font" and "Reset to System Font".
    void SetFontWindow(class TFormMyFontSelection* window) { m_fontWindow = window; }

    // Menu entries.
    void SetUpSignatureClick();
    void SetUpAspettoFirmaPDfClick();
    void ResetConfClick();
    void ResetSmartCardClick();
    void TelvarSignHelpClick();
    void ViewLogClick();
    void ViewIniFileClick();
    void AboutClick();

    // "Verifica file firmati...": the files chosen in a dialog, then the verification window.
    void VerificaFirmeClick();
    // Opens a verification window on the files (also signed files dropped on the list).
    void VerificaFileFirmati(const QStringList& files);
    // The dialog that picks the files to verify; tests answer it.
    void SetSignedFileChooser(std::function<QStringList()> chooser) { m_chooseSignedFiles = std::move(chooser); }

    // Opens a local file with its associated program; false when none is associated.
    void SetFileOpener(std::function<bool(const QString&)> opener) { m_openFile = std::move(opener); }
    // The folder that holds the copies opened by "View Log" and "View IniFile".
    QString ViewCopiesFolder() const;

    // Toolbar widgets the file list wires to.
    QToolButton* Sb_SelectFile;
    QToolButton* Sb_RemoveAllFile;
    QToolButton* Sb_StopSigning;
    QLabel* Lb_PresaVisione;
    QCheckBox* Cb_PresaVisione;
    QToolButton* Sp_FirmaFile;
    QToolButton* SB_UpdateDisp;
    QLabel* Image9;
    QLabel* Image2;
    QWidget* ToolBar1;
    QStatusBar* StatusBar1;
    QLabel* Lb_Message;
    QTimer* TimerBlinkNews;

signals:
    void selectFilesRequested();
    void removeAllFilesRequested();
    void stopSigningRequested();
    void signFilesRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // True (and logged) while a batch runs: the entries that change the list, the type or the
    // configuration do nothing then.
    bool RifiutaDuranteLaFirma() const;
    void BuildMenus();
    void BuildToolBar();
    QAction* Action(const char* name) const;
    void ResetTipoMenu();
    void ApplyTypeChange(quint8 code, bool emptyList, bool applyCode, bool openAppearance, bool enableAppearance);
    // False (after the refusal and the end request) when another copy runs.
    bool CheckSecondInstance();
    void ViewFile(const QString& source, const QString& copyName);
    void Save();
    void FormClose();
    int FileCount() const;

    QWidget* m_fileListSlot;
    QVBoxLayout* m_fileListLayout;
    FileListHooks m_hooks;
    std::function<bool(const QString&)> m_openFile;
    std::function<QStringList()> m_chooseSignedFiles;
    std::unique_ptr<QTemporaryDir> m_viewDir;
    std::unique_ptr<SingleInstanceGuard> m_instance;
    QString m_productKey;
    QString m_latestVersion;
    QString m_downloadUrl;
    QString m_newsUrl;
    bool m_closed = false;
    bool m_signing = false;         // a batch is running
    bool m_closeAfterBatch = false; // the user closed the window during the batch
    class TFormMyFontSelection* m_fontWindow = nullptr;
};

} // namespace telvar
