#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QLockFile;

namespace telvar {

// The application name shown in captions.
inline constexpr const char* kAppName = "TelvarSign";

// "TMP" under the data folder joined with fileName.
QString GenTempFileName(const QString& fileName);

// Creating the data folder and its "TMP" folder.
enum class IniDirResult { Ok, DataFolderFailed, TmpFolderFailed };
IniDirResult EnsureDataFolders();

// One file the program stocks in the data folder from its resources.
struct StockedResource {
    QString fileName;     // name in the data folder
    QString resourcePath; // ":/..." path of the embedded resource
};
// The six files, in the order they are stocked.
const QList<StockedResource>& StockedResources();
// Copies each missing resource file into folder; an existing file is never touched.
// Returns the names written.
QStringList StockResourceFiles(const QString& folder);

// The run-time libraries the program cannot work without, in the order they are checked.
QStringList RequiredNativeLibraries();
// The file names of the shared libraries loaded in this process.
QSet<QString> LoadedLibraryNames();
// The first library of the list that cannot be loaded, or an empty text.
QString FirstMissingNativeLibrary(const QStringList& libraries);

// One running instance per user: a lock file in the data folder named after the system-wide
// name "TelvarSign-OmbrixSrl". A lock left by a process that died is taken over.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& folder);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    bool TryAcquire();
    void Release();

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};

// The files named on the program's command line (the desktop entry passes them with "Apri con"),
// as absolute paths: relative names are taken from workingFolder and file:// addresses become
// paths. arguments are the process's own, Qt's options already removed; the first is the program.
QStringList CommandLineFiles(const QStringList& arguments, const QString& workingFolder);

// True when a TCP connection to host:port opens within timeoutMs. Nothing is sent.
bool CheckInternetAt(const QString& host, quint16 port, int timeoutMs = 2000);

// Ends the process at once after a refusal. The handler (tests set one) replaces the exit; the
// caller returns normally when the handler returns.
void EndProcess(int exitCode);
void SetEndProcessHandler(std::function<void(int)> handler);
// Run just before the process ends (releases what must not outlive it, such as the instance lock).
void SetBeforeEndProcess(std::function<void()> cleanup);

} // namespace telvar
