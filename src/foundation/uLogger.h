#pragma once

#include <QString>

namespace telvar {

enum class TLogKind { Info, Error };

// Writes one trace line "<unit padded to 34> -> <indentation><routine> : <text>" to the log.
// A text holding "==>" opens a routine (indentation grows after the line), "<==" closes it
// (indentation shrinks before the line). Called from the GUI thread; never blocks on the disk.
void WriteLogLine(TLogKind kind, const QString& unit, const QString& routine, const QString& text);

// The line written for a caught exception or failure:
// "Exception <className> error raised, with message : <message>".
void WriteExceptionLine(const QString& unit, const QString& routine, const QString& className,
                        const QString& message);

// Writes the entry line on construction and the exit line on destruction.
class LogScope {
public:
    LogScope(QString unit, QString routine);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    QString m_unit;
    QString m_routine;
};

// Blocks until every queued line is written. Used at shutdown and by tests.
void FlushLog();

// Name of log file number 0..5 in the data folder: "<executable base name>.NN.ERROR.log".
QString LogFileName(int number = 0);

}  // namespace telvar
