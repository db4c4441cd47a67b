#pragma once

#include <QString>

#include <cstddef>
#include <memory>

namespace telvar {

enum class TLogKind { Info, Error };

// Writes one trace line "<unit padded to 34> -> <indentation><routine> : <text>" to the log.
// A text holding "==>" opens a routine (indentation grows after the line), "<==" closes it
// (indentation shrinks before the line). Called from the GUI thread; never blocks on the disk.
// Texts are written as given: callers keep PINs, passwords, OTPs, tokens and keys out of them.
void WriteLogLine(TLogKind kind, const QString& unit, const QString& routine, const QString& text);

// The line written for a caught exception or failure:
// "Exception <className> error raised, with message : <message>".
void WriteExceptionLine(const QString& unit, const QString& routine, const QString& className, const QString& message);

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

// Blocks until every line queued so far is written (or given up on). Used at shutdown and by tests.
void FlushLog();

// Name of log file number 0..5 in the data folder: "<executable base name>.NN.ERROR.log".
QString LogFileName(int number = 0);

// The rotating file writer behind WriteLogLine. Lines are queued by the callers and written in
// queue order by a thread of its own into "<baseName>.NN.ERROR.log" (NN = 00 for the current file,
// 01..backupCount for older ones). A full queue drops the line instead of blocking or throwing;
// the count of dropped lines is written as a "#[DROPPED ...]" marker once the writer catches up.
// File problems (folder not creatable, open or rename failing, disk full) lose lines quietly.
class LogWriter {
public:
    enum class Level { Info, Error };

    struct Options {
        QString folder;
        QString baseName;
        qint64 maxFileSize = 1024000;
        int backupCount = 5;
        std::size_t queueCapacity = 50000;
    };

    explicit LogWriter(Options options);
    // Stops the thread after writing what is queued.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Starts the writer thread. Lines queued before are kept and written first.
    void start();
    // Writes what is queued, then stops the thread. Later lines are written by the caller itself.
    void stop();

    // Queues one line stamped with the current time and the calling thread's id.
    // Returns false when the queue is full and the line was dropped.
    bool enqueue(Level level, const QString& message);
    // Waits until every line queued before the call has been handled.
    void flush();

    QString filePath(int number) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace telvar
