/*
 * Exercises the smaller GUI services: opening web pages, the About window, the font selection
 * window, the start-up font read from the configuration file, and the application cursor override.
 * init deletes the configuration file before every test, so each test starts without one and
 * writes its own when needed. The font tests fill the shared Fonts() state before building a
 * window, because the window reads that state. Desktop URL opening is observed by registering
 * UrlRecorder as the QDesktopServices handler for each scheme and removing it afterwards.
 */
#include "foundation/DataFolder.h"
#include "foundation/uGestioneIniFile.h"
#include "periphery/CallBrowser.h"
#include "periphery/FormAbout.h"
#include "periphery/FormMyFontSelection.h"
#include "periphery/uCursorService.h"
#include "periphery/uFontService.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace telvar;

// Stands in for the desktop: records every address the program asks it to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Holds the URLs in the order the handler received them.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by the name "open" and calls it with the URL.
    void open(const QUrl& url) { opened << url; }
};

class TstGuiPeriphery : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test. The data folder must exist for the configuration path to be usable,
    // and removing the file makes "no configuration" the starting state.
    void init()
    {
        QVERIFY(EnsureDataFolder());
        QFile::remove(ConfigurationFilePath());
    }

    void browserOpensOnlyWebPages()
    {
        UrlRecorder desktop;
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "open");
        CallBrowser::Open(QStringLiteral("https://www.example.org/novita"));
        CallBrowser::Open(QStringLiteral("www.example.org/download"));
        CallBrowser::Open(QStringLiteral("file:///etc/passwd"));
        CallBrowser::Open(QStringLiteral("/usr/share/applications/x.desktop"));
        CallBrowser::Open(QStringLiteral("ftp://example.org/f"));
        // The handlers are removed before the comparison, since a failing QCOMPARE returns at once
        // and would leave QDesktopServices pointing at the destroyed local recorder.
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        // Only the https address and the scheme-less www address, which arrives with http added,
        // reach the desktop; the file URL, the bare path and ftp never do.
        QCOMPARE(desktop.opened, QList<QUrl>({QUrl(QStringLiteral("https://www.example.org/novita")),
                                              QUrl(QStringLiteral("http://www.example.org/download"))}));
    }

    void versionStrings()
    {
        // Upper- and lower-case 'C' both give the full version; 'S' gives the short form with
        // exactly two dots.
        QCOMPARE(TFrmAbout::GetAppVersionStr('C'), QStringLiteral(TELVAR_VERSION_FULL));
        QCOMPARE(TFrmAbout::GetAppVersionStr('c'), QStringLiteral(TELVAR_VERSION_FULL));
        QCOMPARE(TFrmAbout::GetAppVersionStr('S'), QStringLiteral(TELVAR_VERSION_SHORT));
        QCOMPARE(TFrmAbout::GetAppVersionStr('S').count('.'), 2);
    }

    void aboutClosesItselfOnlyAsStartScreen()
    {
        // AutoCloseMs is static and read by windows created afterwards: 50 makes the window close
        // itself, and QTRY_VERIFY polls until it does.
        TFrmAbout::AutoCloseMs = 50;
        TFrmAbout start;
        start.show();
        QCOMPARE(start.windowTitle(), QStringLiteral("About TelvarSign"));
        QCOMPARE(start.findChild<QLabel*>("LbVersion")->text(), QStringLiteral("Version " TELVAR_VERSION_FULL));
        QTRY_VERIFY(!start.isVisible());

        // With 0 the window must stay open well past the 50 ms used above.
        TFrmAbout::AutoCloseMs = 0;
        TFrmAbout fromMenu;
        fromMenu.show();
        QTest::qWait(200);
        QVERIFY(fromMenu.isVisible());
    }

    void fontWindowSizeBox_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("in range") << 16.0 << 16;
        // A stored size outside the 12..18 spin-box range is shown as 12, whether it is above or
        // below.
        QTest::newRow("above") << 20.0 << 12;
        QTest::newRow("below") << 9.0 << 12;
    }
    void fontWindowSizeBox()
    {
        QFETCH(double, stored);
        Fonts().shownSize = stored;
        Fonts().shownFamily = QApplication::font().family();
        TFormMyFontSelection w;
        w.show();
        auto* size = w.findChild<QSpinBox*>("SpinBoxSize");
        QTEST(size->value(), "shown");
        QCOMPARE(size->minimum(), 12);
        QCOMPARE(size->maximum(), 18);
        QCOMPARE(w.findChild<QLabel*>("Label2")->text(), "Font : " + Fonts().shownFamily);
    }

    void fontChoiceAppliedAndSavedOnlyWithAConfiguration()
    {
        Fonts().systemFamily = QApplication::font().family();
        Fonts().systemSize = QApplication::font().pointSizeF();
        QWidget target;
        auto* label = new QLabel("testo", &target);
        TFormMyFontSelection w;
        w.SetTargetWindow(&target);
        w.show();
        w.findChild<QSpinBox*>("SpinBoxSize")->setValue(17);
        // SBOKClick applies the size to the target window's children and records it in Fonts(),
        // but writes nothing while no configuration file exists.
        w.SBOKClick();
        QCOMPARE(label->font().pointSize(), 17);
        QCOMPARE(Fonts().chosenSize, 17.0);
        QVERIFY(!ConfigurationFileExists()); // nothing written without a configuration

        QFile ini(ConfigurationFilePath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // A minimal configuration is enough for the next OK to store the font; it is then read
        // back with 0 and an empty name as defaults.
        ini.write("[Application]\r\nIniVer=1\r\n");
        ini.close();
        w.show();
        w.findChild<QSpinBox*>("SpinBoxSize")->setValue(14);
        w.SBOKClick();
        QCOMPARE(ReadGuiFontSize(0), 14.0);
        QCOMPARE(ReadGuiFontName(QString()), Fonts().chosenFamily);
    }

    void startUpFontFromConfiguration()
    {
        QFile ini(ConfigurationFilePath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[GUI]\r\nFontSize=16\r\n");
        ini.close();
        const QFont before = QApplication::font();
        // InitFontSettings reads FontSize from the GUI section and makes it the application font,
        // so widgets created afterwards inherit 16.
        InitFontSettings();
        QCOMPARE(Fonts().chosenSize, 16.0);
        QCOMPARE(QApplication::font().pointSizeF(), 16.0);
        QLabel created("nuovo");
        QCOMPARE(created.font().pointSizeF(), 16.0);
        // Restores the application font so later tests are not run at 16 points.
        QApplication::setFont(before);
    }

    // Each value shows its own shape; changing it replaces the override instead of stacking one,
    // so a single reset to the default removes it.
    void cursorOverride_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("shape");
        QTest::newRow("arrow") << int(crArrow) << int(Qt::ArrowCursor);
        QTest::newRow("cross") << int(crCross) << int(Qt::CrossCursor);
        QTest::newRow("i-beam") << int(crIBeam) << int(Qt::IBeamCursor);
        QTest::newRow("size NE-SW") << int(crSizeNESW) << int(Qt::SizeBDiagCursor);
        QTest::newRow("size N-S") << int(crSizeNS) << int(Qt::SizeVerCursor);
        QTest::newRow("size NW-SE") << int(crSizeNWSE) << int(Qt::SizeFDiagCursor);
        QTest::newRow("size W-E") << int(crSizeWE) << int(Qt::SizeHorCursor);
        QTest::newRow("hourglass") << int(crHourGlass) << int(Qt::WaitCursor);
        QTest::newRow("hand") << int(crHandPoint) << int(Qt::PointingHandCursor);
        QTest::newRow("move") << int(crSizeAll) << int(Qt::SizeAllCursor);
    }
    void cursorOverride()
    {
        QFETCH(int, value);
        QFETCH(int, shape);
        // Each row must start with no override active, which also checks that the previous row's
        // reset left none.
        QCOMPARE(GetAppCursor(), 0);
        QVERIFY(!QGuiApplication::overrideCursor());
        SetAppCursor(crHourGlass);
        SetAppCursor(value);
        QCOMPARE(GetAppCursor(), value);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(int(QGuiApplication::overrideCursor()->shape()), shape);
        SetAppCursor(value);
        SetAppCursor(crDefault);
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(GetAppCursor(), 0);
        // A second reset with nothing active must not install an override.
        SetAppCursor(crDefault);
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

QTEST_MAIN(TstGuiPeriphery)
#include "tst_gui_periphery.moc"
