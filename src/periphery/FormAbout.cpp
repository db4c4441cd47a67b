/*
 * Builds the about dialog: a logo drawn in code, stacked labels, a link to the deployment's web
 * portal, and a single-shot timer that closes the dialog. The constructor creates the widgets, and
 * the labels above the contacts get only their sizes there. Each showEvent stacks those labels
 * under the picture and starts or stops the close timer from AutoCloseMs.
 */
#include "periphery/FormAbout.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"
#include "periphery/CallBrowser.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace telvar {

// Shared by every instance and read at each show, so a change applies from the next show on.
int TFrmAbout::AutoCloseMs = 2000;

namespace {

// The logo is painted on a transparent 200x120 pixmap, so no image resource is needed.
QPixmap Picture()
{
    QPixmap pix(200, 120);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(196, 28, 36), 5));
    p.drawRoundedRect(QRectF(20, 20, 160, 80), 12, 12);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(26);
    p.setFont(f);
    p.drawText(QRectF(20, 20, 160, 80), Qt::AlignCenter, QStringLiteral("Telvar"));
    return pix;
}

// A pointSize of 0 or less keeps the font inherited from the parent.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int pointSize = 0)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (pointSize > 0) {
        QFont f = l->font();
        f.setPointSize(pointSize);
        l->setFont(f);
    }
    return l;
}

} // namespace

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmAbout"));
    setFixedSize(300, 411);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("ImgLogo"));
    m_picture->setPixmap(Picture());
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setGeometry(0, 10, 300, 120);
    m_name = MakeLabel(this, "LbAppName", QStringLiteral("TelvarSign"), 28);
    m_version = MakeLabel(this, "LbVersion", QStringLiteral("Version ") + GetAppVersionStr(QLatin1Char('C')), 20);
    m_contactHeading = MakeLabel(this, "LbContatti", QStringLiteral("Contatti"));
    auto* contacts = MakeLabel(this, "LbContactLines", QStringLiteral("Ombrix S.r.l.\nassistenza@telvarsign.it"));
    auto* web = MakeLabel(this, "LbWeb",
                          QStringLiteral("<a href=\"#\">") + Deployment().webPortalHost + QStringLiteral("</a>"));
    web->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The href "#" is ignored; the address is built from the deployment host at click time.
    connect(web, &QLabel::linkActivated, this,
            [] { CallBrowser::Open(QStringLiteral("https://") + Deployment().webPortalHost); });
    auto* rights = MakeLabel(this, "LbRights", QStringLiteral("© Ombrix S.r.l. Tutti i diritti riservati."));
    const int w = 300;
    // The y of 0 is a placeholder for these three labels; showEvent moves them.
    m_name->setGeometry(0, 0, w, 50);
    m_version->setGeometry(0, 0, w, 40);
    m_contactHeading->setGeometry(0, 0, w, 24);
    contacts->setGeometry(0, 300, w, 44);
    web->setGeometry(0, 346, w, 22);
    rights->setGeometry(0, 372, w, 22);
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &QDialog::close);
}

QString TFrmAbout::GetAppVersionStr(QChar tipo)
{
    // toUpper lets both 'c' and 'C' pick the full version.
    if (tipo.toUpper() == QLatin1Char('C'))
        return QStringLiteral(TELVAR_VERSION_FULL);
    return QStringLiteral(TELVAR_VERSION_SHORT);
}

void TFrmAbout::showEvent(QShowEvent* event)
{
    LogScope scope(QStringLiteral("FormAbout"), QStringLiteral("FormActivate"));
    setWindowTitle(QStringLiteral("About TelvarSign"));
    const QRect pic = m_picture->geometry();
    // Example: the picture spans y 10 to 129, so the name goes to 135, the version to 190 and the
    // heading to 231.
    m_name->move(0, pic.bottom() + 1 + 5);
    m_version->move(0, m_name->geometry().bottom() + 1 + 5);
    m_contactHeading->move(0, m_version->geometry().bottom() + 1 + 1);
    // A value of 0 stops a timer still running from an earlier show, so the box stays open.
    if (AutoCloseMs != 0)
        m_closeTimer->start(AutoCloseMs);
    else
        m_closeTimer->stop();
    QDialog::showEvent(event);
}

} // namespace telvar
