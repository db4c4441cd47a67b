#include "CallBrowser.h"

#include "uLogger.h"

#include <QDesktopServices>
#include <QUrl>

namespace telvar::CallBrowser {

void Open(const QString& sCommand)
{
    LogScope scope(QStringLiteral("CallBrowser"), QStringLiteral("Open"));
    const QUrl url = QUrl::fromUserInput(sCommand);
    if (!url.isValid() || !QDesktopServices::openUrl(url)) {
        WriteLogLine(TLogKind::Error, QStringLiteral("CallBrowser"), QStringLiteral("Open"),
                     QStringLiteral("Impossibile aprire ") + sCommand);
    }
}

} // namespace telvar::CallBrowser
