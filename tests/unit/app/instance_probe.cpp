// Holds or probes the single-instance lock from a separate process.
//   instance_probe hold <folder>: takes the lock, prints "locked", keeps it until stdin closes.
//   instance_probe try <folder>: exit 0 when the lock could be taken, 3 when refused.
#include "app/uStartup.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    telvar::SingleInstanceGuard guard(QString::fromLocal8Bit(argv[2]));
    if (!guard.TryAcquire()) {
        std::puts("refused");
        return 3;
    }
    std::puts("locked");
    std::fflush(stdout);
    if (mode == QLatin1String("hold")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, stdin)) {
        }
    }
    guard.Release();
    return 0;
}
