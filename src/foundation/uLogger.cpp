// Interim synchronous writer; the asynchronous rotating writer replaces it.
#include "uLogger.h"

#include "DataFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <sys/syscall.h>

namespace telvar {

namespace {
QString g_indent;

void append(const QString& level, const QString& message)
{
    EnsureDataFolder();
    QFile f(DataFilePath(LogFileName(0)));
    if (!f.open(QIODevice::Append))
        return;
    const QString line = QStringLiteral("%1 [TID %2][%3] %4 \n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")))
                             .arg(static_cast<qulonglong>(::syscall(SYS_gettid)), 10)
                             .arg(level, -8)
                             .arg(message);
    f.write(line.toUtf8());
}
}  // namespace

QString LogFileName(int number)
{
    const QString exe = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).completeBaseName();
    return QStringLiteral("%1.%2.ERROR.log").arg(exe).arg(number, 2, 10, QLatin1Char('0'));
}

void WriteLogLine(TLogKind kind, const QString& unit, const QString& routine, const QString& text)
{
    const QString paddedUnit = unit.leftJustified(34, QLatin1Char(' '));
    auto compose = [&] { return paddedUnit + QStringLiteral(" -> ") + g_indent + routine + QStringLiteral(" : ") + text; };
    if (kind == TLogKind::Error) {
        append(QStringLiteral("ERROR"), compose());
    } else if (text.contains(QStringLiteral("==>"))) {
        append(QStringLiteral("INFO"), compose());
        g_indent += QStringLiteral("  ");
    } else if (text.contains(QStringLiteral("<=="))) {
        if (g_indent.size() >= 2)
            g_indent.chop(2);
        append(QStringLiteral("INFO"), compose());
    } else {
        append(QStringLiteral("INFO"), compose());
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

void FlushLog() {}

}  // namespace telvar
