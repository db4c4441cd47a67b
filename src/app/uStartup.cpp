/*
 * Startup and shutdown helpers: preparing the private data and TMP folders, stocking embedded
 * resource files, checking that required shared libraries load, holding the per-user instance
 * lock, probing a TCP endpoint, turning arguments into absolute paths and ending the process.
 * EndProcess consults two callbacks kept in function-local statics, which are built on first use
 * and set by SetEndProcessHandler and SetBeforeEndProcess.
 */
#include "app/uStartup.h"

#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/ResourceStock.h"
#include "foundation/uLogger.h"

#include <link.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLockFile>
#include <QSet>
#include <QTcpSocket>
#include <QUrl>

#include <cstdlib>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormMain");

std::function<void(int)>& EndHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

std::function<void()>& BeforeEnd()
{
    static std::function<void()> cleanup;
    return cleanup;
}

} // namespace

QString GenTempFileName(const QString& fileName)
{
    // For example, "a.pdf" gives "a.pdf" inside the data folder's TMP; the folder itself is not
    // created here.
    return QDir(DataFilePath(QStringLiteral("TMP"))).filePath(fileName);
}

IniDirResult EnsureDataFolders()
{
    // Both are made private at every start, not only when created.
    if (!EnsureDataFolder())
        return IniDirResult::DataFolderFailed;
    const QString tmp = DataFilePath(QStringLiteral("TMP"));
    if (!QFileInfo(tmp).isDir() && !QDir().mkpath(tmp))
        return IniDirResult::TmpFolderFailed;
    // S_IRWXU leaves read, write and search to the owner only; a failing chmod yields
    // TmpFolderFailed even though the folder exists.
    const bool privateTmp = ::chmod(QFile::encodeName(tmp).constData(), S_IRWXU) == 0;
    return QFileInfo(tmp).isDir() && privateTmp ? IniDirResult::Ok : IniDirResult::TmpFolderFailed;
}

const QList<StockedResource>& StockedResources()
{
    static const QList<StockedResource> list = {
        {QStringLiteral("TelvarSeal.png"), QStringLiteral(":/telvar/TIMBR1.png")},
        {QStringLiteral("telvarSealDefaut.png"), QStringLiteral(":/telvar/TIMBR2.png")},
        {QStringLiteral("TimbroFake.png"), QStringLiteral(":/telvar/TIMBR3.png")},
        {QStringLiteral("PAdESSealDefault.png"), QStringLiteral(":/telvar/TIMBR4.png")},
        {QStringLiteral("PAdESSeal.png"), QStringLiteral(":/telvar/TIMBR5.png")},
        {QStringLiteral("ATR.TXT"), QStringLiteral(":/telvar/ATR.TXT")},
    };
    return list;
}

QStringList StockResourceFiles(const QString& folder)
{
    QStringList written;
    const QDir dir(folder);
    for (const StockedResource& r : StockedResources()) {
        const QString target = dir.filePath(r.fileName);
        QFile source(r.resourcePath);
        // A resource that cannot be opened counts as a failed copy and is logged. An existing
        // target, reported as neither Written nor Failed, is skipped silently.
        const StockResult result =
            source.open(QIODevice::ReadOnly) ? StockFile(target, source.readAll()) : StockResult::Failed;
        if (result == StockResult::Written) {
            written << r.fileName;
        } else if (result == StockResult::Failed) {
            WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("TestIniDir"),
                         QStringLiteral("Impossibile copiare la risorsa ") + r.fileName);
        }
    }
    return written;
}

QSet<QString> LoadedLibraryNames()
{
    QSet<QString> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // Skips entries with no name, such as the main program. It keeps only the file name,
            // so entries compare with the plain library names of the required list.
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<QSet<QString>*>(data)->insert(QFileInfo(QFile::decodeName(info->dlpi_name)).fileName());
            return 0;
        },
        &names);
    return names;
}

QStringList RequiredNativeLibraries()
{
    // The PDF renderer and the QR code encoder, by the names this build linked (a library of another
    // version under the same file would not be these); the PC/SC client is opened with dlopen
    // later, and a missing one would otherwise show only as "no reader".
    return {QStringLiteral(TELVAR_QTPDF_SONAME), QStringLiteral(TELVAR_ZXING_SONAME), Deployment().pcscLibraryName};
}

QString FirstMissingNativeLibrary(const QStringList& libraries)
{
    const QSet<QString> loaded = LoadedLibraryNames();
    for (const QString& name : libraries) {
        if (loaded.contains(name))
            continue; // in the process already: what the loader found for this name
        // A trial load proves the loader can find the library, and the handle is let go straight
        // away.
        QLibrary lib(name);
        if (!lib.load())
            return name;
        lib.unload();
    }
    return QString();
}

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : m_path(QDir(folder).filePath(QStringLiteral("TelvarSign-OmbrixSrl.lock")))
{
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::TryAcquire()
{
    // A repeated call on a guard that already holds the lock succeeds without touching the file.
    if (m_lock && m_lock->isLocked())
        return true;
    // A fresh QLockFile is made on each attempt. tryLock(0) does not wait, so a lock held by a
    // live process fails at once.
    m_lock = std::make_unique<QLockFile>(m_path);
    // Only a dead owner makes a lock stale; a long-running first instance keeps it.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}

void SingleInstanceGuard::Release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

bool CheckInternetAt(const QString& host, quint16 port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    const bool ok = socket.waitForConnected(timeoutMs);
    // abort drops the connection at once, so the probe sends no data and leaves no socket behind.
    socket.abort();
    return ok;
}

QStringList CommandLineFiles(const QStringList& arguments, const QString& workingFolder)
{
    QStringList files;
    const QDir base(workingFolder);
    // Starts at 1 to skip the program name; empty arguments are dropped.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.isEmpty())
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        // A relative path is joined to workingFolder, and cleanPath removes "." and "..":
        // "../x.pdf" from "/home/u/doc" gives "/home/u/x.pdf".
        files << QDir::cleanPath(base.absoluteFilePath(path));
    }
    return files;
}

void EndProcess(int exitCode)
{
    // An installed handler takes over entirely: the cleanup, the log line and the exit are all
    // skipped, and the caller carries on.
    if (EndHandler()) {
        EndHandler()(exitCode);
        return;
    }
    if (BeforeEnd())
        BeforeEnd()();
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("EndProcess"),
                 QStringLiteral("Fine esecuzione, codice ") + QString::number(exitCode));
    // The final line is flushed before std::exit, which does not return.
    FlushLog();
    std::exit(exitCode);
}

void SetEndProcessHandler(std::function<void(int)> handler)
{
    EndHandler() = std::move(handler);
}

void SetBeforeEndProcess(std::function<void()> cleanup)
{
    BeforeEnd() = std::move(cleanup);
}

} // namespace telvar
