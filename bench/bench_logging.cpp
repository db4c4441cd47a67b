// Cost of a trace line for the caller (compose + queue) and the writer's throughput to disk,
// rotation included. Runs in a private temporary data folder; prints one result per line.
#include "foundation/DataFolder.h"
#include "foundation/uLogger.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Returns the duration as a fractional number of microseconds, so the cost of a single call that
// takes less than one microsecond is kept instead of being truncated to zero.
double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Times each WriteLogLine call on its own, then waits in FlushLog until the writer has finished.
// The percentiles come from the sorted per-call costs, and the lines per second come from the time
// until everything is on disk.
void run(int lines, int textLength)
{
    const QString text(textLength, QLatin1Char('t'));
    std::vector<double> cost;
    cost.reserve(static_cast<size_t>(lines));
    const auto begin = Clock::now();
    for (int i = 0; i < lines; ++i) {
        const auto t0 = Clock::now();
        telvar::WriteLogLine(telvar::TLogKind::Info, QStringLiteral("uBenchmark"), QStringLiteral("run"), text);
        cost.push_back(micros(Clock::now() - t0));
    }
    // The gap between `queued` and `written` is the work the writer still had left after the
    // caller had handed over its last line.
    const auto queued = Clock::now();
    telvar::FlushLog();
    const auto written = Clock::now();
    std::sort(cost.begin(), cost.end());
    // Nearest-rank lookup by truncation, index q*(size-1). With 10000 lines the median is
    // cost[4999] (from 4999.5) and p99 is cost[9899] (from 9899.01).
    const auto at = [&](double q) { return cost[static_cast<size_t>(q * static_cast<double>(cost.size() - 1))]; };
    std::printf("%7d lines of %4d chars: caller median %.2f us, p99 %.2f us, max %.1f us; "
                "queued in %.1f ms, on disk after %.1f ms (%.0f lines/s)\n",
                lines, textLength, at(0.5), at(0.99), cost.back(), micros(queued - begin) / 1000.0,
                micros(written - begin) / 1000.0, lines / (micros(written - begin) / 1e6));
}

} // namespace

int main()
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // XDG_DATA_HOME is set to the temporary directory before the first log line is written.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    run(10000, 40);
    run(40000, 40);
    run(20000, 400);
    // The listing shows how many log files the three runs left behind.
    const QStringList files = QDir(telvar::DataFolder()).entryList(QDir::Files);
    std::printf("log files: %s\n", qPrintable(files.join(QStringLiteral(", "))));
    return 0;
}
