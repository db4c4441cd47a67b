#pragma once

// The trace log as the program has written it so far.

#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uLogger.h"

#include <QUuid>

namespace telvar::test {

inline QByteArray LogFileContent()
{
    FlushLog();
    return ReadAll(DataFilePath(LogFileName(0)));
}

// The log written since this object was made. A unique mark line is written at the start, so the
// text is found again when the file was rotated in between (the earlier part is then in file 1).
class LogSince {
public:
    LogSince() : m_mark(QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
    {
        WriteLogLine(TLogKind::Info, QStringLiteral("test"), QStringLiteral("LogSince"), QString::fromLatin1(m_mark));
    }

    QByteArray text() const
    {
        FlushLog();
        const QByteArray both = ReadAll(DataFilePath(LogFileName(1))) + ReadAll(DataFilePath(LogFileName(0)));
        const qsizetype at = both.lastIndexOf(m_mark);
        return at < 0 ? both : both.mid(at);
    }

private:
    QByteArray m_mark;
};

} // namespace telvar::test
