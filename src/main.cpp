#include "app/ui/TelvarApplication.h"
#include "foundation/ProcessHardening.h"

#include <QApplication>

// No command-line options: everything comes from the configuration and the deployment file. The
// arguments are files to put into the list (the desktop entry's "Apri con").
int main(int argc, char* argv[])
{
    // Before anything holds a secret: no core file of this process, ever.
    telvar::DisableCoreDumps();
    QApplication app(argc, argv);
    return telvar::RunTelvarApplication(app);
}
