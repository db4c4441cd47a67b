#include "uLogger.h"

#include <QApplication>
#include <QGuiApplication>

#ifdef TELVAR_HAVE_APP_UI
#include "TelvarApplication.h"
#endif

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TelvarSign"));
    QApplication::setApplicationVersion(QStringLiteral(TELVAR_VERSION_FULL));
#ifdef TELVAR_HAVE_APP_UI
    return telvar::RunTelvarApplication(app);
#else
    telvar::WriteLogLine(telvar::TLogKind::Info, QStringLiteral("FormMain"), QStringLiteral("initialization"),
                         QStringLiteral("==>   TelvarSign " TELVAR_VERSION_FULL "----- Nuova esecuzione -----"));
    telvar::WriteLogLine(telvar::TLogKind::Info, QStringLiteral("FormMain"), QStringLiteral("initialization"),
                         QStringLiteral("<=="));
    telvar::FlushLog();
    return 0;
#endif
}
