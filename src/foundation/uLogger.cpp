#include "foundation/uLogger.h"

#include "foundation/DataFolder.h"
#include "foundation/LogRedaction.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvar {

namespace {

constexpr int kOpenAttempts = 6;
constexpr auto kOpenPause = std::chrono::milliseconds(200);
constexpr int kRenameAttempts = 5;
constexpr auto kRenamePause = std::chrono::milliseconds(50);
// Lines are gathered and handed to the kernel in pieces of about this size.
constexpr qsizetype kWriteChunk = 64 * 1024;

// The writer thread may still be at work while the process exits and Qt's own statics are being
// destroyed, so it keeps to the C library and to plain QString/QByteArray values: time, folders and
// files go through libc and POSIX here, not through QDateTime, QDir or QFile.

qint64 nowMsecs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Local time as "yyyy-mm-dd hh:nn:ss:zzz".
QString formatTime(qint64 msecsSinceEpoch)
{
    const std::time_t seconds = static_cast<std::time_t>(msecsSinceEpoch / 1000);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char text[64]; // room for any int the compiler can imagine in each field
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(msecsSinceEpoch % 1000));
    return QString::fromLatin1(text);
}

QString nowText()
{
    return formatTime(nowMsecs());
}

// mkdir -p; the last component (the log folder) gets mode 0700.
bool makeFolder(const QByteArray& folder)
{
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    for (qsizetype slash = folder.indexOf('/', 1); slash > 0; slash = folder.indexOf('/', slash + 1))
        ::mkdir(folder.left(slash).constData(), 0755); // an existing parent is fine
    return ::mkdir(folder.constData(), S_IRWXU) == 0 || errno == EEXIST;
}

bool fileExists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool renameWithRetries(const QByteArray& from, const QByteArray& to)
{
    for (int attempt = 1;; ++attempt) {
        if (::rename(from.constData(), to.constData()) == 0)
            return true;
        if (attempt == kRenameAttempts)
            return false;
        std::this_thread::sleep_for(kRenamePause);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// LogWriter

struct LogWriter::Impl {
    struct Entry {
        qint64 msecs;
        quint64 tid;
        Level level;
        QString message;
    };
    enum class State { NotStarted, Running, Stopped };

    explicit Impl(Options o) : opt(std::move(o)), folderBytes(QFile::encodeName(opt.folder))
    {
        for (int number = 0; number <= opt.backupCount; ++number)
            paths.push_back(QFile::encodeName(pathText(number)));
    }

    Options opt;
    QByteArray folderBytes;
    std::vector<QByteArray> paths; // file 00 and the backups, encoded once

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable handled;
    std::deque<Entry> queue;
    quint64 acceptedCount = 0;
    quint64 handledCount = 0;
    quint64 droppedCount = 0;
    bool stopRequested = false;
    State state = State::NotStarted;
    std::thread thread;

    // File side: touched by the writer thread, or by callers under `mutex` once stopped.
    int fd = -1;
    qint64 fileSize = 0;
    QByteArray pending;
    int openAttempts = kOpenAttempts; // one once stopped: the caller itself is waiting then
    bool openGaveUp = false;          // for the current batch
    bool rotationGaveUp = false;      // for the current batch

    const QByteArray& path(int number) const { return paths.at(static_cast<std::size_t>(number)); }
    QString pathText(int number) const
    {
        return opt.folder + QLatin1Char('/') +
               QStringLiteral("%1.%2.ERROR.log").arg(opt.baseName).arg(number, 2, 10, QLatin1Char('0'));
    }

    void run();
    void writeBatch(const std::deque<Entry>& batch, quint64 dropped);
    void writeLine(const QString& line);
    bool ensureOpen();
    bool openCurrent();
    void closeFile();
    bool writePending();
    void rotate();
};

void LogWriter::Impl::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return !queue.empty() || droppedCount > 0 || stopRequested; });
        if (queue.empty() && droppedCount == 0 && stopRequested)
            break;
        std::deque<Entry> batch;
        batch.swap(queue);
        const quint64 dropped = std::exchange(droppedCount, 0);
        lock.unlock();
        writeBatch(batch, dropped);
        lock.lock();
        handledCount += batch.size();
        handled.notify_all();
    }
    // Under the lock: a line queued from now on is written by its caller.
    state = State::Stopped;
    openAttempts = 1;
    closeFile();
    handled.notify_all();
}

void LogWriter::Impl::writeBatch(const std::deque<Entry>& batch, quint64 dropped)
{
    openGaveUp = false;
    rotationGaveUp = false;
    for (const Entry& e : batch) {
        const QString level = e.level == Level::Error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
        writeLine(formatTime(e.msecs) + QStringLiteral(" [TID ") + QString::number(e.tid).rightJustified(10) +
                  QStringLiteral("][") + level.leftJustified(8) + QStringLiteral("] ") + e.message +
                  QStringLiteral(" "));
    }
    // The dropped lines were refused after everything in this batch had been queued.
    if (dropped > 0)
        writeLine(QStringLiteral("#[DROPPED %1 LOG LINES %2]").arg(dropped).arg(nowText()));
    writePending();
}

void LogWriter::Impl::writeLine(const QString& line)
{
    if (!ensureOpen())
        return;
    pending += line.toUtf8();
    pending += '\n';
    if (fileSize + pending.size() > opt.maxFileSize && !rotationGaveUp) {
        if (writePending())
            rotate();
    } else if (pending.size() >= kWriteChunk) {
        writePending();
    }
}

bool LogWriter::Impl::ensureOpen()
{
    if (fd >= 0)
        return true;
    if (openGaveUp)
        return false;
    if (openCurrent())
        return true;
    openGaveUp = true;
    return false;
}

bool LogWriter::Impl::openCurrent()
{
    makeFolder(folderBytes);
    const QByteArray& p = path(0);
    for (int attempt = 1;; ++attempt) {
        fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            break;
        if (attempt >= openAttempts)
            return false;
        std::this_thread::sleep_for(kOpenPause);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file left by an older run may carry wider permissions.
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        fileSize = st.st_size;
    } else {
        fileSize = 0;
    }
    return true;
}

void LogWriter::Impl::closeFile()
{
    writePending();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool LogWriter::Impl::writePending()
{
    if (pending.isEmpty())
        return true;
    if (fd < 0) {
        pending.clear();
        return false;
    }
    const char* data = pending.constData();
    qsizetype left = pending.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Disk full or the file went away: these lines are lost; the next batch opens the file again.
            pending.clear();
            ::close(fd);
            fd = -1;
            return false;
        }
        data += n;
        left -= n;
        fileSize += n;
    }
    pending.clear();
    return true;
}

void LogWriter::Impl::rotate()
{
    pending = QStringLiteral("#[ROTATE LOG %1]\n").arg(nowText()).toUtf8();
    closeFile();

    const QByteArray oldest = path(opt.backupCount);
    if (fileExists(oldest))
        ::unlink(oldest.constData());
    for (int n = opt.backupCount - 1; n >= 1; --n) {
        const QByteArray from = path(n);
        if (fileExists(from))
            renameWithRetries(from, path(n + 1));
    }
    if (!renameWithRetries(path(0), path(1))) {
        // Keep appending to the current file; the next batch tries again.
        rotationGaveUp = true;
        ensureOpen();
        return;
    }
    if (!ensureOpen())
        return;
    pending = QStringLiteral("#[START LOG %1]\n").arg(nowText()).toUtf8();
    writePending();
}

LogWriter::LogWriter(Options options) : d(std::make_unique<Impl>(std::move(options))) {}

LogWriter::~LogWriter()
{
    stop();
    std::lock_guard lock(d->mutex);
    d->closeFile();
}

void LogWriter::start()
{
    std::lock_guard lock(d->mutex);
    if (d->state != Impl::State::NotStarted)
        return;
    d->state = Impl::State::Running;
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

void LogWriter::stop()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->state == Impl::State::Stopped || d->stopRequested)
            return;
        if (d->state == Impl::State::NotStarted) {
            // Lines queued before a start that never came are written now.
            d->state = Impl::State::Stopped;
            d->openAttempts = 1;
            std::deque<Impl::Entry> batch;
            batch.swap(d->queue);
            d->writeBatch(batch, std::exchange(d->droppedCount, 0));
            d->handledCount += batch.size();
            return;
        }
        d->stopRequested = true;
    }
    d->wake.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

bool LogWriter::enqueue(Level level, const QString& message)
{
    Impl::Entry entry{nowMsecs(), static_cast<quint64>(::gettid()), level, message};
    std::unique_lock lock(d->mutex);
    if (d->state == Impl::State::Stopped) {
        // After shutdown (static destructors that still trace): write in the caller.
        std::deque<Impl::Entry> one;
        one.push_back(std::move(entry));
        d->writeBatch(one, 0);
        ++d->acceptedCount;
        ++d->handledCount;
        return true;
    }
    if (d->queue.size() >= d->opt.queueCapacity) {
        ++d->droppedCount;
        return false;
    }
    d->queue.push_back(std::move(entry));
    ++d->acceptedCount;
    lock.unlock();
    d->wake.notify_one();
    return true;
}

void LogWriter::flush()
{
    std::unique_lock lock(d->mutex);
    if (d->state != Impl::State::Running)
        return;
    const quint64 target = d->acceptedCount;
    d->handled.wait(lock, [&] { return d->handledCount >= target || d->state != Impl::State::Running; });
}

QString LogWriter::filePath(int number) const
{
    return d->pathText(number);
}

// ---------------------------------------------------------------------------------------------
// The process-wide logger

namespace {

QString executableBaseName()
{
    // Kept for the whole process: lines may still be written during static destruction.
    static const QString* const name =
        new QString(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).completeBaseName());
    return *name;
}

struct GlobalLog {
    GlobalLog() : writer(LogWriter::Options{DataFolder(), executableBaseName()}) { writer.start(); }

    std::mutex mutex; // guards the indentation and keeps queue order equal to call order
    QString indent;
    LogWriter writer;
};

std::atomic<bool> g_logCreated{false};

// Never destroyed, so a line written during static destruction still finds its logger; the
// guard below stops the thread at exit and later lines are written synchronously.
GlobalLog& globalLog()
{
    static GlobalLog* const log = [] {
        auto* created = new GlobalLog;
        g_logCreated = true;
        return created;
    }();
    return *log;
}

struct LogShutdown {
    LogShutdown() = default;
    LogShutdown(const LogShutdown&) = delete;
    LogShutdown& operator=(const LogShutdown&) = delete;
    ~LogShutdown()
    {
        if (g_logCreated)
            globalLog().writer.stop();
    }
};
const LogShutdown g_logShutdown;

} // namespace

QString LogFileName(int number)
{
    return QStringLiteral("%1.%2.ERROR.log").arg(executableBaseName()).arg(number, 2, 10, QLatin1Char('0'));
}

void WriteLogLine(TLogKind kind, const QString& unit, const QString& routine, const QString& text)
{
    GlobalLog& log = globalLog();
    const QString head = unit.leftJustified(34, QLatin1Char(' ')) + QStringLiteral(" -> ");
    // Whatever the caller passes, the secrets of the requests under way do not reach the file.
    const QString tail = routine + QStringLiteral(" : ") + RedactSecrets(text);

    std::lock_guard lock(log.mutex);
    if (kind == TLogKind::Error) {
        log.writer.enqueue(LogWriter::Level::Error, head + log.indent + tail);
    } else if (text.contains(QStringLiteral("==>"))) {
        log.writer.enqueue(LogWriter::Level::Info, head + log.indent + tail);
        log.indent += QStringLiteral("  ");
    } else if (text.contains(QStringLiteral("<=="))) {
        if (log.indent.size() >= 2)
            log.indent.chop(2);
        log.writer.enqueue(LogWriter::Level::Info, head + log.indent + tail);
    } else {
        log.writer.enqueue(LogWriter::Level::Info, head + log.indent + tail);
    }
}

void WriteExceptionLine(const QString& unit, const QString& routine, const QString& className, const QString& message)
{
    WriteLogLine(TLogKind::Info, unit, routine,
                 QStringLiteral("Exception %1 error raised, with message : %2").arg(className, message));
}

LogScope::LogScope(QString unit, QString routine) : m_unit(std::move(unit)), m_routine(std::move(routine))
{
    WriteLogLine(TLogKind::Info, m_unit, m_routine, QStringLiteral("==>"));
}

LogScope::~LogScope()
{
    WriteLogLine(TLogKind::Info, m_unit, m_routine, QStringLiteral("<=="));
}

void FlushLog()
{
    globalLog().writer.flush();
}

} // namespace telvar
