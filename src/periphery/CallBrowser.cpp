#include "periphery/CallBrowser.h"

#include "foundation/uLogger.h"

#include <QDesktopServices>
#include <QUrl>

namespace telvar::CallBrowser {

void Open(const QString& sCommand)
{
    LogScope scope(QStringLiteral("CallBrowser"), QStringLiteral("Open"));
    // Addresses come from the published software list: only web pages are opened, never a local
    // file or another scheme that the desktop would run.
    const QUrl url = QUrl::fromUserInput(sCommand);
    const bool webPage = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (!url.isValid() || !webPage || !QDesktopServices::openUrl(url)) {
        WriteLogLine(TLogKind::Error, QStringLiteral("CallBrowser"), QStringLiteral("Open"),
                     QStringLiteral("Impossibile aprire ") + sCommand);
    }
}

} // namespace telvar::CallBrowser
