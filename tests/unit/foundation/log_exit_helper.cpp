// Writes a burst of log lines and leaves main without flushing: every line must still reach the
// file, including one written by a static object's destructor during exit.
#include "foundation/uLogger.h"

#include <QString>

namespace {
struct TracesOnDestruction {
    TracesOnDestruction() = default;
    TracesOnDestruction(const TracesOnDestruction&) = delete;
    TracesOnDestruction& operator=(const TracesOnDestruction&) = delete;
    ~TracesOnDestruction()
    {
        telvar::WriteLogLine(telvar::TLogKind::Info, QStringLiteral("uExitHelper"), QStringLiteral("finalization"),
                             QStringLiteral("last line"));
    }
};
} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    static TracesOnDestruction late;
    for (int i = 0; i < count; ++i)
        telvar::WriteLogLine(telvar::TLogKind::Info, QStringLiteral("uExitHelper"), QStringLiteral("main"),
                             QString::number(i));
    return 0;
}
