#include "app/ui/TelvarApplication.h"

#include "app/uStartup.h"
#include "app/ui/AppWiring.h"
#include "app/ui/FormMain.h"
#include "app/ui/GuiPrompts.h"
#include "app/ui/GuiShellServices.h"
#include "app/ui/MsgDlgMA.h"
#include "app/ui/PromptCommon.h"
#include "app/ui/filelist/TFileListFrame.h"
#include "app/ui/filelist/TFileListRow.h"
#include "foundation/DataFolder.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "periphery/FormMyFontSelection.h"
#include "periphery/uCursorService.h"
#include "periphery/uFontService.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormMain");

void RefuseFolder(const QString& message)
{
    MessageDlg(message, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
    WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("TestIniDir"),
                 QStringLiteral("Errore impossibile creare cartella  ") + DataFolder() +
                     QStringLiteral(" per il file ini."));
}

bool TestIniDir()
{
    LogScope scope(kUnit, QStringLiteral("TestIniDir"));
    switch (EnsureDataFolders()) {
    case IniDirResult::DataFolderFailed:
        RefuseFolder(QStringLiteral("Errore impossibile creare cartella file ini.\r\n Il programma verrà chiuso."));
        return false;
    case IniDirResult::TmpFolderFailed:
        RefuseFolder(QStringLiteral("Errore impossibile creare cartella TMP.\r\n Il programma verrà chiuso."));
        return false;
    case IniDirResult::Ok:
        break;
    }
    StockResourceFiles(DataFolder());
    return true;
}

// Files named on the command line go into the list as a drop of them would, with the drop's checks
// and messages. The log names the rows the list then holds.
void OpenInFileList(TFileListFrame& frame, const QStringList& files)
{
    frame.LB_FileToSignDragDrop(files);
    QStringList rows;
    for (int i = 0; i < frame.LB_FileToSign()->count(); ++i) {
        if (const TFileListRow* row = frame.Riga(i))
            rows << row->NomeFile();
    }
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("OpenInFileList"),
                 QStringLiteral("File dalla riga di comando: %1; in lista: %2")
                     .arg(files.size())
                     .arg(rows.join(QStringLiteral(" | "))));
}

} // namespace

bool InitializeProgram()
{
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("initialization"),
                 QStringLiteral("==>   TelvarSign " TELVAR_VERSION_FULL "----- Nuova esecuzione -----"));
    GV.LoadedConfig = false;
    if (!TestIniDir()) {
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("initialization"), QStringLiteral("<=="));
        return false;
    }
    FrmMsgDlgMA();
    const QString missing = FirstMissingNativeLibrary(RequiredNativeLibraries());
    if (!missing.isEmpty()) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("initialization"),
                     QStringLiteral("Non trovata la dll ") + missing);
        QMessageBox::critical(nullptr, QStringLiteral("TelvarSign"),
                              QStringLiteral("Non è stata trovata la libreria %1 nel sistema.\r\nIl programma verrà "
                                             "chiuso.")
                                  .arg(missing));
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("initialization"), QStringLiteral("<=="));
        return false;
    }
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("initialization"), QStringLiteral("<=="));
    return true;
}

bool InstallQtItalianTranslation()
{
    // One per process, installed once; it lives as long as the application object.
    static QTranslator* translator = nullptr;
    if (translator)
        return true;
    auto* loaded = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!loaded->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                      folder)) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("initialization"),
                     QStringLiteral("Traduzione italiana di Qt non trovata in ") + folder);
        delete loaded;
        return false;
    }
    QCoreApplication::installTranslator(loaded);
    translator = loaded;
    return true;
}

int RunTelvarApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("TelvarSign"));
    QApplication::setApplicationVersion(QStringLiteral(TELVAR_VERSION_FULL));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/telvar/icons/telvarsign.svg")));
    // Lets the desktop match the windows with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("it.telvarsign.TelvarSign"));
    InstallQtItalianTranslation();
    if (!InitializeProgram()) {
        FlushLog();
        return 1;
    }
    InitFontSettings();
    static GuiPrompts prompts;
    SetPrompts(&prompts);
    // Static, like the prompts: a refusal that ends the process with exit() still releases the
    // PC/SC watcher through the destructor.
    static GuiShellServices services;
    SetServices(services.All());

    auto* form = new TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose);
    SetMainWindow(form);
    WireMainWindow(form);
    form->FormCreate();
    // The windows the start-up creates after the main one, in their order; the ones of the
    // device, appearance and account configuration come with their subsystems.
    FrmFirmaRemota();
    FrmMsgDlgMA();
    auto* fonts = new TFormMyFontSelection(form);
    fonts->SetTargetWindow(form);
    form->SetFontWindow(fonts);
    FrmPin();
    form->show();
    // Once the event loop runs, so that a message about a refused file has its window behind it.
    const QStringList files = CommandLineFiles(QCoreApplication::arguments(), QDir::currentPath());
    if (auto* frame = form->findChild<TFileListFrame*>(); frame && !files.isEmpty())
        QTimer::singleShot(0, frame, [frame, files] { OpenInFileList(*frame, files); });

    const int code = app.exec();
    UnwireMainWindow();
    SetPrompts(nullptr);
    SetServices({});
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("finalization"), QStringLiteral("Fine esecuzione"));
    FlushLog();
    return code;
}

} // namespace telvar
