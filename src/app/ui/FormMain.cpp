/*
 * Builds and drives the main signing window: the menus, a toolbar of file buttons with a consent
 * check, a slot for the file list frame, and a status bar. The window never touches the list
 * directly. It emits request signals that the wiring connects to the frame, and it counts or
 * clears the list through FileListHooks; the frame calls back into public methods such as
 * FirmaInCorso and UpdateStatusBar. FormCreate runs after the wiring: it guards against a second
 * instance, loads and checks the configuration in GV, applies the signature type, and looks for
 * news and updates. Menu type changes go through ApplyTypeChange. m_signing blocks menus and
 * closing while a batch runs.
 */
#include "app/ui/FormMain.h"
#include "app/ui/FormVerificaFirme.h"

#include "app/StartupChecks.h"
#include "app/UserPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/session/ConfigurationSave.h"
#include "app/uShellServices.h"
#include "app/uStartup.h"
#include "app/uTipoFirma.h"
#include "app/uVersion.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/InstallLayout.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "periphery/CallBrowser.h"
#include "periphery/FormAbout.h"
#include "periphery/FormMyFontSelection.h"
#include "periphery/uCursorService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormMain");

// The returned LogScope is kept in a local by callers, so it spans the whole method.
LogScope Scope(const char* routine)
{
    return LogScope(kUnit, QString::fromLatin1(routine));
}

// Returns the mr code of the button the user pressed.
int Ask(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    return Prompts().MessageDlg(message, kind, buttons);
}

// The two faces of the news button, drawn in code: lit is an orange disc, unlit is grey, both with
// a white mark. TimerBlinkNewsTimer swaps them.
QPixmap NewsImage(bool lit)
{
    QPixmap pix(24, 24);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? QColor(230, 160, 0) : QColor(150, 150, 150));
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    p.drawPoint(QPointF(12, 17));
    return pix;
}

// Listed in type-code order: entry i belongs to code i + 1. SetTipoFirmaSelezionato and
// ApplyTypeChange index this list with code - 1.
const char* kTypeEntries[] = {"Telvar", "PAdES", "CAdES", "XAdES", "ASIC", "JAdES"};

} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kAppName));
    // Opening a file and choosing signed files go through these two members, so both can be
    // replaced; the help, view and verify handlers call only the members.
    m_openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    m_chooseSignedFiles = [this] {
        return QFileDialog::getOpenFileNames(
            this, QStringLiteral("Selezionare i file firmati da verificare"), GV.PadesPDFWorkDir,
            QStringLiteral(
                "File firmati (*.p7m *.p7s *.pdf *.xml *.json *.asics *.asice *.scs *.sce);;Tutti i file (*)"));
    };
    BuildMenus();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The toolbar is created with the window as parent and then moved into the central widget, so
    // it sits above the file list slot.
    BuildToolBar();
    ToolBar1->setParent(central);
    layout->addWidget(ToolBar1);
    // An empty holder that SetFileListFrame fills later; stretch 1 gives it all the height the
    // toolbar leaves.
    m_fileListSlot = new QWidget(central);
    m_fileListSlot->setObjectName(QStringLiteral("FileListSlot"));
    m_fileListLayout = new QVBoxLayout(m_fileListSlot);
    m_fileListLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_fileListSlot, 1);
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    Lb_Message = new QLabel(StatusBar1);
    Lb_Message->setObjectName(QStringLiteral("Lb_Message"));
    setStatusBar(StatusBar1);

    TimerBlinkNews = new QTimer(this);
    TimerBlinkNews->setObjectName(QStringLiteral("TimerBlinkNews"));
    // 300 ms for each phase of the news blink.
    TimerBlinkNews->setInterval(300);
    connect(TimerBlinkNews, &QTimer::timeout, this, &TForm1::TimerBlinkNewsTimer);

    setMinimumSize(650, 450);
    resize(700, 492);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred on the primary screen's available area; with no screen, the window keeps its
        // default position.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    SetStatusBarrDim();
    // No hooks exist yet, so FileCount is 0 and the consent controls start hidden.
    VisualizzaToolBar1();
}

TForm1::~TForm1()
{
    // FormClose returns at once when closeEvent has already run it, so nothing is released twice.
    FormClose();
}

QAction* TForm1::Action(const char* name) const
{
    // Looks the action up by object name and returns null for a name BuildMenus never set. Callers
    // dereference the result directly, so the names must match those set there, including the
    // "Action" suffix of menu titles.
    return findChild<QAction*>(QString::fromLatin1(name));
}

void TForm1::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto menu = [bar](const char* name, const QString& title) {
        QMenu* m = bar->addMenu(title);
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Action"));
        return m;
    };
    // The slot is optional; entries without one are connected separately or do nothing.
    auto item = [this](QMenu* m, const char* name, const QString& text, void (TForm1::*slot)() = nullptr) {
        QAction* a = m->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        if (slot)
            connect(a, &QAction::triggered, this, slot);
        return a;
    };

    // A hidden menu with one hidden entry; FormCreate hides it again.
    QMenu* fake = menu("FakeForOSX", QStringLiteral("FakeForOSX"));
    item(fake, "MenuItem1", QStringLiteral("MenuItem1"))->setVisible(false);
    fake->menuAction()->setVisible(false);

    QMenu* file = menu("Mm_File", QStringLiteral("File"));
    QAction* select = item(file, "SelectPdf", QStringLiteral("Selezionare i file da firmare"));
    // Here selecting is only a signal; the frame does the work once the wiring has connected it.
    connect(select, &QAction::triggered, this, &TForm1::selectFilesRequested);
    item(file, "VerificaFirme", QStringLiteral("Verifica file firmati..."), &TForm1::VerificaFirmeClick);

    QMenu* setup = menu("SetUp", QStringLiteral("SetUp"));
    item(setup, "SetUpClient", QStringLiteral("Configurazione utente Telvar Services"))->setVisible(false);
    item(setup, "SetUpAspettoFirmaPDf", QStringLiteral("Configurazione aspetto firma pdf"),
         &TForm1::SetUpAspettoFirmaPDfClick);
    item(setup, "SetUpSignature", QStringLiteral("Configurazione Firma Digitale"), &TForm1::SetUpSignatureClick);
    item(setup, "ResetConf", QStringLiteral("Elimina Configurazione"), &TForm1::ResetConfClick);
    item(setup, "ResetSmartCard", QStringLiteral("ResetSmartCard"), &TForm1::ResetSmartCardClick)->setVisible(false);
    QAction* fontSize = item(setup, "DimensioneFont", QStringLiteral("Dimensione Font"));
    connect(fontSize, &QAction::triggered, this, [this] {
        if (m_fontWindow && m_fontWindow->exec() == QDialog::Accepted) {
            VisualizzaToolBar1();
            SetStatusBarrDim();
        }
    });
    QAction* systemFont = item(setup, "ResetToSystemFont", QStringLiteral("Reset to System Font"));
    connect(systemFont, &QAction::triggered, this, [this] {
        if (m_fontWindow) {
            m_fontWindow->ResetToSystemFont();
            VisualizzaToolBar1();
            SetStatusBarrDim();
        }
    });
    QAction* defaults = item(setup, "SetConfigurazioneDefault", QStringLiteral("Set Configurazione di Default"));
    // These three entries are built but stay hidden and disabled, so their handlers cannot run
    // from the menu.
    for (QAction* a : {fontSize, systemFont, defaults}) {
        a->setVisible(false);
        a->setEnabled(false);
    }

    QMenu* lingua = menu("MenuLingua", QStringLiteral("Lingua"));
    item(lingua, "Italiano", QStringLiteral("Italiano"));
    item(lingua, "Inglese", QStringLiteral("Inglese"));
    lingua->menuAction()->setEnabled(false);

    QMenu* tipo = menu("TipoFirma", QStringLiteral("TipoFirma"));
    void (TForm1::*handlers[])() = {&TForm1::TelvarClick, &TForm1::PAdESClick, &TForm1::CAdESClick,
                                    &TForm1::XAdESClick,  &TForm1::ASICClick,  &TForm1::JAdESClick};
    for (int i = 0; i < 6; ++i) {
        QAction* a = item(tipo, kTypeEntries[i], QString::fromLatin1(kTypeEntries[i]));
        a->setCheckable(true);
        // The check marks follow the applied type, not the click.
        connect(a, &QAction::triggered, this, [this, a, handler = handlers[i]] {
            // A checkable action flips its own check before triggered fires. Flipping it back
            // leaves the marks to SetTipoFirmaSelezionato and ApplyTypeChange, so a refused or
            // failed switch leaves the old mark in place.
            a->setChecked(!a->isChecked());
            if (RifiutaDuranteLaFirma())
                return;
            (this->*handler)();
        });
    }
    // "ASIC" and "JAdES" are offered like the other types: their signers are part of the program.
    Action("Telvar")->setChecked(true);

    QMenu* help = menu("Help", QStringLiteral("Help"));
    item(help, "TelvarSignHelp", QStringLiteral("TelvarSign"), &TForm1::TelvarSignHelpClick);
    item(help, "ViewLog", QStringLiteral("View Log"), &TForm1::ViewLogClick);
    item(help, "ViewIniFile", QStringLiteral("View IniFile"), &TForm1::ViewIniFileClick);
    item(help, "About", QStringLiteral("About"), &TForm1::AboutClick);
}

void TForm1::BuildToolBar()
{
    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(32);
    auto button = [this](const char* name, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setFixedSize(32, 32);
        b->setIconSize(QSize(24, 24));
        b->setAutoRaise(true);
        b->setIcon(style()->standardIcon(icon));
        return b;
    };
    Sb_SelectFile = button("Sb_SelectFile", QStringLiteral("Seleziona i file da firmare"), QStyle::SP_DirOpenIcon);
    Sb_RemoveAllFile = button("Sb_RemoveAllFile", QStringLiteral("Rimuovi i file selezionati"), QStyle::SP_TrashIcon);
    Sb_StopSigning = button("Sb_StopSigning", QStringLiteral("Interrompe la firma"), QStyle::SP_BrowserStop);
    Sb_StopSigning->hide();
    Lb_PresaVisione = new QLabel(
        QStringLiteral("Dichiaro di aver preso visione del documento, di sottoscriverne il contenuto e di essere "
                       "consapevole della validità legale della firma apposta."),
        ToolBar1);
    Lb_PresaVisione->setObjectName(QStringLiteral("Lb_PresaVisione"));
    Lb_PresaVisione->setWordWrap(true);
    Lb_PresaVisione->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Cb_PresaVisione = new QCheckBox(ToolBar1);
    Cb_PresaVisione->setObjectName(QStringLiteral("Cb_PresaVisione"));
    Cb_PresaVisione->setFixedSize(32, 32);
    Sp_FirmaFile = button("Sp_FirmaFile", QStringLiteral("Firma i file selezionati"), QStyle::SP_DialogApplyButton);
    Sp_FirmaFile->setEnabled(false);
    // The standard icon is cleared at once; the two labels laid over the button draw its face.
    SB_UpdateDisp = button("SB_UpdateDisp", QStringLiteral("Ci sono notizie"), QStyle::SP_CustomBase);
    SB_UpdateDisp->setIcon(QIcon());
    Image9 = new QLabel(SB_UpdateDisp);
    Image9->setObjectName(QStringLiteral("Image9"));
    Image9->setPixmap(NewsImage(true));
    Image9->setGeometry(4, 4, 24, 24);
    // Clicks pass through the image to the button beneath it; the same holds for Image2.
    Image9->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image2 = new QLabel(SB_UpdateDisp);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(NewsImage(false));
    Image2->setGeometry(4, 4, 24, 24);
    Image2->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image2->hide();
    // Nothing to announce until the software list says so.
    SB_UpdateDisp->hide();

    connect(Sb_SelectFile, &QToolButton::clicked, this, &TForm1::selectFilesRequested);
    connect(Sb_RemoveAllFile, &QToolButton::clicked, this, &TForm1::removeAllFilesRequested);
    connect(Sb_StopSigning, &QToolButton::clicked, this, &TForm1::stopSigningRequested);
    connect(Sp_FirmaFile, &QToolButton::clicked, this, &TForm1::signFilesRequested);
    connect(SB_UpdateDisp, &QToolButton::clicked, this, &TForm1::SB_UpdateDispClick);
    // toggled fires only on a real change; SetPresaVisione calls the handler itself to cover the
    // other case.
    connect(Cb_PresaVisione, &QCheckBox::toggled, this, &TForm1::Cb_PresaVisioneChange);
}

void TForm1::SetFileListFrame(QWidget* frame)
{
    m_fileListLayout->addWidget(frame);
}

void TForm1::SetFileListHooks(const FileListHooks& hooks)
{
    m_hooks = hooks;
    VisualizzaToolBar1();
}

int TForm1::FileCount() const
{
    // 0 until SetFileListHooks has run.
    return m_hooks.fileCount ? m_hooks.fileCount() : 0;
}

// ---- status bar ----------------------------------------------------------------------------

void TForm1::UpdateStatusBar(int TipoMsg, int ProgessBarrValue, const QString& LabelMsg)
{
    auto scope = Scope("UpdateStatusBar");
    Q_UNUSED(ProgessBarrValue);
    QPalette pal = Lb_Message->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    Lb_Message->setPalette(pal);
    // Only kind 2 sets the text. Every kind resets the colour to black and repaints, and
    // processEvents then runs pending events, user input included, inside this call, so the text
    // is painted before the caller goes on.
    if (TipoMsg == 2) {
        Lb_Message->setVisible(true);
        Lb_Message->setText(LabelMsg);
    }
    Lb_Message->repaint();
    QCoreApplication::processEvents();
}

void TForm1::SetStatusBarrDim()
{
    auto scope = Scope("SetStatusBarrDim");
    StatusBar1->setFixedHeight(30);
    // The label spans the bar less 10 px on each side, clamped at 0 for a bar that is not laid out
    // yet.
    Lb_Message->setGeometry(10, 5, std::max(0, StatusBar1->width() - 20), 20);
    QPalette pal = Lb_Message->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    Lb_Message->setPalette(pal);
}

bool TForm1::CheckInternet()
{
    auto scope = Scope("CheckInternet");
    return CheckInternetAt(Deployment().internetCheckHost, Deployment().internetCheckPort, 2000);
}

void TForm1::Save()
{
    // Start-up alone saves several times: a refusal is told once, and again after a save that worked.
    SalvaConfigurazione(GV, Prompts(), SaveRequest::Automatic);
}

// ---- start-up ------------------------------------------------------------------------------

void TForm1::FormCreate()
{
    auto scope = Scope("FormCreate");
    Cards().CreateSmartCardInterface(DataFolder());
    SetStatusBarrDim();
    if (QMenu* fake = findChild<QMenu*>(QStringLiteral("FakeForOSX")))
        fake->menuAction()->setVisible(false);
    // Hidden when the menus are built; shown and enabled only once start-up gets this far.
    Action("ResetSmartCard")->setVisible(true);
    Action("ResetSmartCard")->setEnabled(true);
    QApplication::setApplicationName(QString::fromLatin1(kAppName));
    // Another instance is running: CheckSecondInstance has already called EndProcess.
    if (!CheckSecondInstance())
        return;

    // If loading fails while LoadedConfig is set, no question is asked and start-up goes on with
    // what GV holds; any answer other than No goes on to configuration.
    if (LoadConfiguration(GV)) {
        // The menu shows the type of the file just read.
        SetTipoFirmaSelezionato(GV.TipoFirma);
    } else if (!GV.LoadedConfig) {
        const int answer = Ask(QStringLiteral("Non è stata trovata una configurazione.\r\nSi procederà con la "
                                              "configurazione dell'utenza Telvar.\r\nPer proseguire Yes, per "
                                              "terminare No"),
                               TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        if (answer == mrNo) {
            EndProcess(0);
            return;
        }
    }
    // E.g. code 9 in the INI is logged, and both GV and the menu are reset to 0;
    // SetFileTipeTSign(0) then empties the accepted extension and shows the "not selected"
    // caption.
    if (GV.TipoFirma > TipoFirmaCode::JAdES) {
        // An edited INI: a code that names no type counts as no type, which the checks then report.
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("FormCreate"),
                     QStringLiteral("TipoFirma sconosciuto nel file ini: %1").arg(GV.TipoFirma));
        GV.TipoFirma = 0;
        SetTipoFirmaSelezionato(0);
    }
    SetFileTipeTSign(GV.TipoFirma);
    // The PDF appearance entry stays usable only for the PDF types, Telvar and PAdES.
    if (GV.TipoFirma != TipoFirmaCode::Telvar && GV.TipoFirma != TipoFirmaCode::PAdES)
        Action("SetUpAspettoFirmaPDf")->setEnabled(false);

    // The about box doubles as the start screen: creating it shows it for a moment.
    auto* about = new TFrmAbout(this);
    about->setObjectName(QStringLiteral("FrmAboutStart"));
    // Frees itself when it closes.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
    SetFormMainAppName(QString::fromLatin1(kAppName), TFrmAbout::GetAppVersionStr(QLatin1Char('S')), QString(),
                       QStringLiteral("R"));

    // Created before the software list download in AnalyzeVersion, which goes through this archive
    // client.
    Archive().CreateArchiveClient();
    const bool online = CheckInternet();
    if (online) {
        AnalyzeVersion(GenTempFileName(QStringLiteral("new_software_list.txt")));
    } else {
        // Offline start-up is only warned about; AnalyzeVersion is skipped, so neither news nor an
        // update prompt appears in this run.
        Ask(QStringLiteral("Errore ci sono problemi con Internet.\r\nOk per continuare."), TMsgDlgType::Warning,
            Buttons(TMsgDlgBtn::OK));
    }
    // Can end the process when the device check answers EndProgram.
    CheckConfiguration(GV, false);
    Save();
    VisualizzaToolBar1();
    // Passes the result of the probe made above.
    if (GV.TipoFirma == TipoFirmaCode::Telvar)
        CheckTelvarAccount(online);
    SetAppCursor(crDefault);
    // The checks can change the type (an account check falling back to CAdES calls CAdESClick).
    // Reapplying sets the extension, caption and saved code for the type they left.
    SetFileTipeTSign(GV.TipoFirma);
    UpdateStatusBar(2, 0, QStringLiteral(" Sono dopo Inizzializzazione e aspetto i file da firmare."));
}

bool TForm1::CheckSecondInstance()
{
    auto scope = Scope("CheckSecondInstance");
    // The guard lives in m_instance for the whole run; its lock is held until Release.
    m_instance = std::make_unique<SingleInstanceGuard>(DataFolder());
    if (!m_instance->TryAcquire()) {
        m_instance.reset();
        Ask(QStringLiteral("Una copia di TelvarSign è già in esecuzione.\r\nIl programma verrà chiuso."),
            TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        EndProcess(1);
        return false;
    }
    SingleInstanceGuard* guard = m_instance.get();
    // EndProcess runs this release first. The raw pointer stays valid because FormClose clears
    // this callback before resetting m_instance.
    SetBeforeEndProcess([guard] { guard->Release(); });
    return true;
}

// ---- version and news ----------------------------------------------------------------------

void TForm1::AnalyzeVersion(const QString& file)
{
    auto scope = Scope("AnalyzeVersion");
    // Cleared first, so a failed download keeps nothing from an earlier call; the early return
    // also skips setting the news address.
    m_productKey.clear();
    m_latestVersion.clear();
    m_downloadUrl.clear();
    m_newsUrl.clear();
    if (!Archive().DownloadSoftwareList(file))
        return;
    if (const auto record = ReadSoftwareListFile(file)) {
        m_productKey = record->productKey;
        m_latestVersion = record->latestVersion;
        m_downloadUrl = record->downloadUrl;
        m_newsUrl = record->newsUrl;
    }
    SetRunNewsAddress(m_newsUrl);
    // Saving and touching the button happen only with a loaded configuration and a changed
    // address. E.g. an empty InfoURL and a list giving an address saves it and starts the blink;
    // an unchanged address leaves the button as it was, hidden since BuildToolBar.
    if (GV.LoadedConfig && m_newsUrl != GV.InfoURL) {
        GV.InfoURL = m_newsUrl;
        Save();
        // The news button only when there is news to open.
        if (!m_newsUrl.isEmpty()) {
            TimerBlinkNews->start();
            SB_UpdateDisp->show();
            Image9->show();
            Image2->hide();
        } else {
            TimerBlinkNews->stop();
            SB_UpdateDisp->hide();
        }
    }
    // E.g. list "2.1.10" against running "2.1.3" gives 2011000 > 2010300, so the user is asked. An
    // empty latest version, or no download address, gives no prompt.
    if (CompareVersions(m_latestVersion, TFrmAbout::GetAppVersionStr(QLatin1Char('S'))) > 0 &&
        !m_downloadUrl.isEmpty()) {
        const int answer = Ask(QStringLiteral("E' disponibile una nuova versione del programma.\r\nVuoi scaricarla "
                                              "ed installarla?"),
                               TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        if (answer == mrYes)
            CallBrowser::Open(m_downloadUrl);
    }
}

void TForm1::TimerBlinkNewsTimer()
{
    // Alternates the faces: while Image9 shows, it is hidden and Image2 shown, and the next tick
    // reverses that.
    const bool lit = Image9->isVisible() || !Image2->isVisible();
    Image9->setVisible(!lit);
    Image2->setVisible(lit);
}

void TForm1::SB_UpdateDispClick()
{
    auto scope = Scope("SB_UpdateDispClick");
    // Stopping the blink leaves the lit face showing on a visible button.
    TimerBlinkNews->stop();
    SB_UpdateDisp->show();
    Image9->show();
    Image2->hide();
    if (!GV.InfoURL.isEmpty())
        CallBrowser::Open(GV.InfoURL);
}

// ---- toolbar -------------------------------------------------------------------------------

void TForm1::Cb_PresaVisioneChange()
{
    auto scope = Scope("Cb_PresaVisioneChange");
    if (Cb_PresaVisione->isChecked()) {
        Sp_FirmaFile->setEnabled(true);
        // Each hook is checked before use, since all are empty until the wiring sets them.
        if (m_hooks.dialogHoldsSelection && m_hooks.dialogHoldsSelection() && m_hooks.eliminaFileGiaFirmati)
            m_hooks.eliminaFileGiaFirmati();
    } else {
        Sp_FirmaFile->setEnabled(false);
    }
}

QString TForm1::FiltroTipoFirma() const
{
    // E.g. PAdES gives "Firma PAdES Pdf file (*.pdf)"; code 0 gives an empty filter.
    return QtDialogFilter(TipoFirmaInfo(GV.TipoFirma).dialogFilter);
}

void TForm1::SetPresaVisione(bool checked)
{
    Cb_PresaVisione->setChecked(checked);
    // Called directly because toggled is not emitted when the state does not change; on a real
    // change the handler therefore runs twice.
    Cb_PresaVisioneChange();
}

void TForm1::SetPresaVisioneVisibile(bool visible)
{
    Lb_PresaVisione->setVisible(visible);
    Cb_PresaVisione->setVisible(visible);
}

void TForm1::FirmaInCorso(bool running)
{
    m_signing = running;
    if (!running && m_closeAfterBatch) {
        m_closeAfterBatch = false;
        // Queued with zero delay, so the close runs from the event loop after the frame's call
        // returns; closeEvent then sees m_signing false and closes normally.
        QTimer::singleShot(0, this, &QWidget::close);
    }
    // No second run and no new selection while a batch is signing; nor anything that changes the
    // list, the type or the configuration under it.
    Sb_SelectFile->setEnabled(!running);
    Action("SelectPdf")->setEnabled(!running);
    Sb_RemoveAllFile->setEnabled(!running);
    Cb_PresaVisione->setEnabled(!running);
    // These are the title actions of the TipoFirma and SetUp menus, named by BuildMenus, so whole
    // menus are disabled.
    for (const char* menu : {"TipoFirmaAction", "SetUpAction"})
        Action(menu)->setEnabled(!running);
    if (running)
        Sp_FirmaFile->setEnabled(false);
    else
        Sp_FirmaFile->setEnabled(Cb_PresaVisione->isChecked() && FileCount() > 0);
}

void TForm1::VisualizzaToolBar1()
{
    auto scope = Scope("VisualizzaToolBar1");
    // The toolbar spans the client width; its own width lags behind until the layout runs.
    const int width = centralWidget() ? std::max(centralWidget()->width(), this->width()) : this->width();
    // Three 32-px buttons sit left of the label and three sit right of it (checkbox, sign, news),
    // hence the extra 96. E.g. width 700 gives label width 508, checkbox at 604, sign at 636 and
    // news at 668.
    const int labelX = 3 * 32;
    const int labelWidth = std::max(32, width - labelX - 96);
    // The consent label wraps; the toolbar grows to its height when it needs more than 32.
    const int labelHeight = std::max(32, Lb_PresaVisione->heightForWidth(labelWidth));
    if (ToolBar1->height() != labelHeight)
        ToolBar1->setFixedHeight(labelHeight);
    // Centres the 32-px controls vertically: a 48-px toolbar gives y 8.
    const int y = std::max(0, (ToolBar1->height() - 32) / 2);
    Sb_SelectFile->move(0, y);
    Sb_RemoveAllFile->move(32, y);
    Sb_StopSigning->move(64, y);
    Lb_PresaVisione->setGeometry(labelX, 0, labelWidth, labelHeight);
    Cb_PresaVisione->move(labelX + labelWidth, y);
    Sp_FirmaFile->move(labelX + labelWidth + 32, y);
    SB_UpdateDisp->move(labelX + labelWidth + 64, y);
    if (FileCount() == 0) {
        Sb_RemoveAllFile->hide();
        Lb_PresaVisione->hide();
        Cb_PresaVisione->hide();
        Sp_FirmaFile->setEnabled(false);
        // An empty list also has the frame clear its file array.
        if (m_hooks.emptyFileArray)
            m_hooks.emptyFileArray();
    } else {
        Sb_RemoveAllFile->show();
        // The consent was given for the run in progress: a resize does not ask for it again.
        Lb_PresaVisione->setVisible(!m_signing);
        Cb_PresaVisione->setVisible(!m_signing);
    }
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Enforces the 650x450 floor on top of setMinimumSize by resizing back.
    if (width() < 650 || height() < 450)
        resize(std::max(650, width()), std::max(450, height()));
    VisualizzaToolBar1();
    SetStatusBarrDim();
    update();
}

// ---- signature types -----------------------------------------------------------------------

void TForm1::SetFileTipeTSign(quint8 TipoFirma)
{
    auto scope = Scope("SetFileTipeTSign");
    // The globals and GV.TipoFirma are set before the caption, which reads GV, so the tag matches;
    // Save then stores the new code.
    ApplyTipoFirmaValues(TipoFirma);
    GV.TipoFirma = TipoFirma;
    SetFormMainAppName(QString::fromLatin1(kAppName), TFrmAbout::GetAppVersionStr(QLatin1Char('S')), QString(),
                       QStringLiteral("R"));
    Save();
}

void TForm1::SetTipoFirmaSelezionato(quint8 TipoFirma)
{
    auto scope = Scope("SetTipoFirmaSelezionato");
    ResetTipoMenu();
    // Code 0, or any code outside 1 to 6, leaves every entry unchecked.
    if (TipoFirma >= 1 && TipoFirma <= 6)
        Action(kTypeEntries[TipoFirma - 1])->setChecked(true);
}

void TForm1::ResetTipoMenu()
{
    for (const char* name : kTypeEntries)
        Action(name)->setChecked(false);
}

void TForm1::SetFormMainAppName(const QString& name, const QString& version, const QString& extra,
                                const QString& suffix)
{
    auto scope = Scope("SetFormMainAppName");
    setWindowTitle(FormMainCaption(name, version, extra, suffix, GV.TipoFirma));
}

void TForm1::VisualizzaTipoFirma()
{
    auto scope = Scope("VisualizzaTipoFirma");
    const QString text = TipoFirmaInfo(GV.TipoFirma).statusText;
    // Telvar, and any type with an empty status text, shows nothing; code 0 shows its error text.
    if (GV.TipoFirma != TipoFirmaCode::Telvar && !text.isEmpty())
        UpdateStatusBar(2, 0, text);
}

// code must be 1 to 6, as it indexes kTypeEntries with code - 1. Opening the appearance window
// here gives no "not available" message, unlike the menu entry.
void TForm1::ApplyTypeChange(quint8 code, bool emptyList, bool applyCode, bool openAppearance, bool enableAppearance)
{
    ResetTipoMenu();
    Action(kTypeEntries[code - 1])->setChecked(true);
    if (applyCode)
        SetFileTipeTSign(code);
    if (emptyList) {
        if (m_hooks.removeAllFiles)
            m_hooks.removeAllFiles();
        VisualizzaToolBar1();
        VisualizzaTipoFirma();
    }
    Action("SetUpAspettoFirmaPDf")->setEnabled(enableAppearance);
    if (openAppearance)
        ConfigWindows().OpenPadesAppearance();
}

void TForm1::TelvarClick()
{
    auto scope = Scope("TelvarClick");
    const quint8 current = GV.TipoFirma;
    if (!CheckInternet()) {
        Ask(QStringLiteral("Attenzione ci sono problemi con Internet.\r\nLa firma in modalità Telvar non può essere "
                           "realizzata.\r\nPer continuare con la modatià attuale scegliere OK"),
            TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        // The click changed no mark, so the mark of the type in force is restored.
        SetTipoFirmaSelezionato(current);
        Action("SetUpAspettoFirmaPDf")->setEnabled(true);
        return;
    }
    // Without a user id, registration must succeed first; a CAdES fall-back inside it has already
    // switched the type.
    if (GV.UserId.isEmpty() && !RegistraUtente())
        return;
    // A fall-back to CAdES inside the account check ends the switch here.
    if (!CheckTelvarAccount(true))
        return;
    // Switching between Telvar and PAdES keeps the list, since both sign PDF; coming from any
    // other type empties it. The code is applied and the appearance window opened only on a real
    // change, e.g. from CAdES the list is emptied, the code applied and the window opened.
    const bool fromPdf = current == TipoFirmaCode::Telvar || current == TipoFirmaCode::PAdES;
    ApplyTypeChange(TipoFirmaCode::Telvar, !fromPdf, current != TipoFirmaCode::Telvar, current != TipoFirmaCode::Telvar,
                    true);
}

void TForm1::PAdESClick()
{
    auto scope = Scope("PAdESClick");
    const quint8 current = GV.TipoFirma;
    const bool fromPdf = current == TipoFirmaCode::Telvar || current == TipoFirmaCode::PAdES;
    ApplyTypeChange(TipoFirmaCode::PAdES, !fromPdf, current != TipoFirmaCode::PAdES, current != TipoFirmaCode::PAdES,
                    true);
}

void TForm1::CAdESClick()
{
    auto scope = Scope("CAdESClick");
    // CAdES accepts any file, so the list is kept; the PDF appearance entry is disabled. This is
    // also the target of the account and registration fall-backs.
    ApplyTypeChange(TipoFirmaCode::CAdES, false, true, false, false);
}

void TForm1::XAdESClick()
{
    auto scope = Scope("XAdESClick");
    // The list is emptied only when the type actually changes; the same holds for ASiC and JAdES.
    ApplyTypeChange(TipoFirmaCode::XAdES, GV.TipoFirma != TipoFirmaCode::XAdES, true, false, false);
}

void TForm1::ASICClick()
{
    auto scope = Scope("ASICClick");
    ApplyTypeChange(TipoFirmaCode::ASiC, GV.TipoFirma != TipoFirmaCode::ASiC, true, false, false);
}

void TForm1::JAdESClick()
{
    auto scope = Scope("JAdESClick");
    ApplyTypeChange(TipoFirmaCode::JAdES, GV.TipoFirma != TipoFirmaCode::JAdES, true, false, false);
}

// ---- configuration checks ------------------------------------------------------------------

void TForm1::CheckConfiguration(TRec_GV& rec, bool repeat)
{
    auto scope = Scope("CheckConfiguration");
    Q_UNUSED(repeat);
    // Telvar without a user id asks for registration first; its outcome is not checked here, and
    // the device check follows either way.
    if (rec.UserId.isEmpty() && rec.TipoFirma == TipoFirmaCode::Telvar)
        RegistraUtente();
    if (telvar::CheckSigningDevice(rec, Prompts(), Cards(), ConfigWindows()) == CheckOutcome::EndProgram)
        EndProcess(0);
}

bool TForm1::RegistraUtente()
{
    // SwitchToCAdES applies CAdES and returns false, so the caller stops its own switch; NotReady
    // returns false without ending.
    switch (telvar::RegistraUtente(Prompts(), ConfigWindows())) {
    case CheckOutcome::Continue:
        return true;
    case CheckOutcome::EndProgram:
        EndProcess(0);
        return false;
    case CheckOutcome::SwitchToCAdES:
        CAdESClick();
        return false;
    case CheckOutcome::NotReady:
        break;
    }
    return false;
}

bool TForm1::CheckTelvarAccount(std::optional<bool> online)
{
    bool tokenObtained = false;
    const CheckOutcome outcome =
        telvar::CheckTelvarAccount(online.value_or(CheckInternet()), GV, Prompts(), Archive(), &tokenObtained);
    // A newly obtained token is held in GV, so it is saved at once.
    if (tokenObtained)
        Save();
    if (outcome == CheckOutcome::SwitchToCAdES)
        CAdESClick();
    return outcome == CheckOutcome::Continue;
}

bool TForm1::GetTockenId(bool UseOTP, const QString& URLTelvar, const QString& UserId, QString& TokenId)
{
    std::optional<QString> token = telvar::GetTockenId(UseOTP, URLTelvar, UserId, Prompts(), Archive());
    if (!token)
        return false;
    // On failure TokenId is left unchanged.
    TokenId = *token;
    return true;
}

// ---- menu entries --------------------------------------------------------------------------

bool TForm1::RifiutaDuranteLaFirma() const
{
    // The menus are disabled during a run; a shortcut still reaches the entries.
    if (!m_signing)
        return false;
    // Only logged; the user sees nothing.
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("Menu"), QStringLiteral("Firma in corso: comando ignorato."));
    return true;
}

void TForm1::SetUpSignatureClick()
{
    auto scope = Scope("SetUpSignatureClick");
    if (RifiutaDuranteLaFirma())
        return;
    // Only the NotAvailable outcome produces a message.
    if (ConfigWindows().OpenDeviceConfiguration() == WindowOutcome::NotAvailable)
        Ask(QStringLiteral("La configurazione del dispositivo di firma non è disponibile in questa versione del "
                           "programma."),
            TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
}

void TForm1::SetUpAspettoFirmaPDfClick()
{
    auto scope = Scope("SetUpAspettoFirmaPDfClick");
    if (RifiutaDuranteLaFirma())
        return;
    // Asked for from the menu, a missing window is said; opened by a type switch, it is not.
    if (ConfigWindows().OpenPadesAppearance() == WindowOutcome::NotAvailable)
        Ask(QStringLiteral("La configurazione dell'aspetto della firma PDF non è disponibile in questa versione del "
                           "programma."),
            TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
}

void TForm1::ResetConfClick()
{
    auto scope = Scope("ResetConfClick");
    if (RifiutaDuranteLaFirma())
        return;
    if (Ask(QStringLiteral("Sei sicuro di voler cancellare la configurazione?"), TMsgDlgType::Confirmation,
            TMsgDlgBtn::Yes | TMsgDlgBtn::No) != mrYes)
        return;
    QString error;
    // -1 means the deletion failed; an error text is logged when one was given.
    if (DeleteConfiguration(&error) == -1) {
        if (!error.isEmpty())
            WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("ResetConfClick"), error);
        Ask(QStringLiteral("Errore La configurazione non è stata cancellata"), TMsgDlgType::Error,
            Buttons(TMsgDlgBtn::OK));
        return;
    }
    Ask(QStringLiteral("La configurazione è stata cancellata\r\nIl programma viene chiuso."), TMsgDlgType::Information,
        Buttons(TMsgDlgBtn::OK));
    EndProcess(0);
}

void TForm1::ResetSmartCardClick()
{
    auto scope = Scope("ResetSmartCardClick");
    if (RifiutaDuranteLaFirma())
        return;
    // Forgets the stored card choice: slot and certificate numbers go to -1, SignatureSec back to
    // 0.5, and the result is saved at once.
    GV.SC_Verificata = false;
    GV.SC_DriverPKCS11.clear();
    GV.SC_Slot.clear();
    GV.SC_Cert.clear();
    GV.SC_SlotNum = -1;
    GV.SC_CertNum = -1;
    GV.SignatureSec = 0.5f;
    Save();
}

void TForm1::TelvarSignHelpClick()
{
    auto scope = Scope("TelvarSignHelpClick");
    // Searched in the document folders beside the executable; a miss is logged with the path that
    // came back.
    const QString manual = FindInstalledFile(DocumentFolders(ExecutableFolder()), QStringLiteral("ManualeUtente.pdf"));
    if (!QFileInfo::exists(manual)) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("TelvarSignHelpClick"),
                     QStringLiteral("Manuale non trovato: ") + manual);
        Ask(QStringLiteral("Il manuale utente non è stato trovato."), TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        return;
    }
    if (!m_openFile(manual))
        Ask(QStringLiteral("Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo."),
            TMsgDlgType::Warning, Buttons(TMsgDlgBtn::Yes));
}

QString TForm1::ViewCopiesFolder() const
{
    // Empty until ViewFile first creates the folder.
    return m_viewDir ? m_viewDir->path() : QString();
}

void TForm1::ViewFile(const QString& source, const QString& copyName)
{
    if (!QFileInfo::exists(source)) {
        Ask(QStringLiteral("Nen è stato trovato il file di log.\r\nPer continuare premere OK."), TMsgDlgType::Warning,
            Buttons(TMsgDlgBtn::OK));
        return;
    }
    // Copies go to a folder only this user can read, made once per run.
    if (!m_viewDir || !m_viewDir->isValid())
        m_viewDir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("TelvarSign-XXXXXX")));
    const QString copy = QDir(m_viewDir->path()).filePath(copyName);
    // QFile::copy does not overwrite, so an earlier copy with the same name is removed first.
    QFile::remove(copy);
    if (!m_viewDir->isValid() || !QFile::copy(source, copy)) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("ViewFile"), QStringLiteral("Copia non riuscita: ") + copy);
        return;
    }
    // Only the owner may read or write the copy.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!m_openFile(copy)) {
        Ask(QStringLiteral("Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo."),
            TMsgDlgType::Warning, Buttons(TMsgDlgBtn::Yes));
    }
}

void TForm1::ViewLogClick()
{
    auto scope = Scope("ViewLogClick");
    // Flushed so the copy holds every line written so far.
    FlushLog();
    QString copyName = LogFileName(0);
    // E.g. "x.log" becomes "x.txt", so the file opens through the .txt association.
    if (copyName.endsWith(QLatin1String(".log")))
        copyName = copyName.left(copyName.size() - 4) + QStringLiteral(".txt");
    ViewFile(DataFilePath(LogFileName(0)), copyName);
}

void TForm1::ViewIniFileClick()
{
    auto scope = Scope("ViewIniFileClick");
    ViewFile(ConfigurationFilePath(), QStringLiteral("ZivaRuzivad.txt"));
}

void TForm1::AboutClick()
{
    auto scope = Scope("AboutClick");
    TFrmAbout::AutoCloseMs = 0;
    TFrmAbout about(this);
    about.exec();
}

void TForm1::VerificaFirmeClick()
{
    auto scope = Scope("VerificaFirmeClick");
    // A cancelled dialog returns an empty list, and nothing happens.
    const QStringList files = m_chooseSignedFiles ? m_chooseSignedFiles() : QStringList();
    if (!files.isEmpty())
        VerificaFileFirmati(files);
}

void TForm1::VerificaFileFirmati(const QStringList& files)
{
    auto scope = Scope("VerificaFileFirmati");
    // Beside the main window rather than over it: verifying reads files and signs nothing, so the
    // list and a running batch go on meanwhile. Each window removes its temporary copies on closing.
    auto* window = new TFrmVerificaFirme(files, this);
    // Each window frees itself on closing, and several can be open at once.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

// ---- shutdown ------------------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing now would free the device and the list under the running batch: ask the batch to
    // stop after the file in hand, and close when it has ended.
    if (m_signing) {
        // Unlike the stop button, closing is not undone by the stop rule of a failed file.
        SetStopFirma(true);
        SetChiusuraRichiesta(true);
        // Read by FirmaInCorso(false), which then queues the close.
        m_closeAfterBatch = true;
        // Ignoring the event keeps the window open while the batch stops.
        event->ignore();
        return;
    }
    // Resources are released while the window still exists, before the base class handles the
    // close.
    FormClose();
    QMainWindow::closeEvent(event);
}

void TForm1::FormClose()
{
    // Reached from both closeEvent and the destructor; the flag makes only the first call do the
    // work.
    if (m_closed)
        return;
    m_closed = true;
    auto scope = Scope("FormClose");
    TimerBlinkNews->stop();
    // Cleared before m_instance is reset, so EndProcess cannot call Release on a freed guard.
    SetBeforeEndProcess({});
    if (m_instance)
        m_instance->Release();
    m_instance.reset();
    Archive().FreeArchiveClient();
    Cards().ReleaseSmartCard();
}

} // namespace telvar
