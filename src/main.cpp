#include "app/ui/TelvarApplication.h"

#include <QApplication>

// No command-line options: everything comes from the configuration and the deployment file.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    return telvar::RunTelvarApplication(app);
}
