/*
 * Drives the message dialog TFrmMsgDlgMA with QtTest. Each test calls Prepare with a text, a kind
 * and a button set, shows the dialog, then checks which of the three buttons SB_N1..SB_N3 appear
 * and with what labels, where they sit, how large the window grows, and what result a click or key
 * returns. MessageDlg blocks in a modal loop. The modal tests therefore queue a zero-delay timer
 * that reaches the open dialog through FrmMsgDlgMA() and answers it before MessageDlg returns.
 * Expected geometry rests on fixed numbers: 80x20 buttons, a 5-pixel right margin and a 160-pixel
 * one-line height.
 */
#include "app/ui/MsgDlgMA.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

#include <cmath>

using namespace telvar;

class TstGuiMsgDlg : public QObject {
    Q_OBJECT
private:
    // Looks a button up by object name; returns null when no such child exists, which the callers
    // catch with QVERIFY.
    static QPushButton* Button(TFrmMsgDlgMA* dlg, const char* name)
    {
        return dlg->findChild<QPushButton*>(QString::fromLatin1(name));
    }

private slots:
    void buttons_data()
    {
        QTest::addColumn<unsigned>("set");
        QTest::addColumn<QStringList>("labels"); // SB_N1, SB_N2, SB_N3; empty = hidden
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        // A single button lands on SB_N1, two fill SB_N2 and SB_N3 with SB_N1 hidden, and three
        // fill all slots. The result column is what result() gives after the click: in "Yes No",
        // pressing SB_N3 (No) gives 7 and SB_N2 (Yes) gives 6.
        QTest::newRow("OK alone on N1") << Buttons(TMsgDlgBtn::OK) << QStringList{"OK", "", ""} << "SB_N1" << 1;
        QTest::newRow("Yes No") << (TMsgDlgBtn::Yes | TMsgDlgBtn::No) << QStringList{"", "Yes", "No"} << "SB_N3" << 7;
        QTest::newRow("Yes No, press Yes")
            << (TMsgDlgBtn::Yes | TMsgDlgBtn::No) << QStringList{"", "Yes", "No"} << "SB_N2" << 6;
        QTest::newRow("OK Retry") << (TMsgDlgBtn::OK | TMsgDlgBtn::Retry) << QStringList{"", "OK", "Retry"} << "SB_N3"
                                  << 4;
        QTest::newRow("OK Cancel") << (TMsgDlgBtn::OK | TMsgDlgBtn::Cancel) << QStringList{"", "OK", "Cancel"}
                                   << "SB_N3" << 2;
        QTest::newRow("three") << (TMsgDlgBtn::Yes | TMsgDlgBtn::No | TMsgDlgBtn::Close)
                               << QStringList{"Yes", "No", "Close"} << "SB_N3" << 8;
        QTest::newRow("Abort Ignore Help") << (TMsgDlgBtn::Abort | TMsgDlgBtn::Ignore | TMsgDlgBtn::Help)
                                           << QStringList{"Abort", "Ignore", "Help"} << "SB_N1" << 3;
        QTest::newRow("YesToAll alone") << Buttons(TMsgDlgBtn::YesToAll) << QStringList{"YesToAll", "", ""} << "SB_N1"
                                        << 14;
        // With four buttons no slot is shown, so there is nothing to press; the empty press makes
        // the test stop before clicking.
        QTest::newRow("four: none shown") << (TMsgDlgBtn::Yes | TMsgDlgBtn::No | TMsgDlgBtn::OK | TMsgDlgBtn::Cancel)
                                          << QStringList{"", "", ""} << "" << 0;
    }
    // The first loop checks visibility and labels; the second checks that visible buttons keep the
    // 80x20 size and strictly increase left to right.
    void buttons()
    {
        QFETCH(unsigned, set);
        QFETCH(QStringList, labels);
        QFETCH(QString, press);
        TFrmMsgDlgMA dlg;
        dlg.Prepare("Messaggio", TMsgDlgType::Confirmation, set);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (int i = 0; i < 3; ++i) {
            QPushButton* b = Button(&dlg, qPrintable(QStringLiteral("SB_N%1").arg(i + 1)));
            QVERIFY(b);
            QCOMPARE(b->isVisible(), !labels[i].isEmpty());
            if (b->isVisible())
                QCOMPARE(b->text(), labels[i]);
        }
        // Visible buttons are packed to the right, the last one rightmost.
        int previousRight = -1;
        for (int i = 0; i < 3; ++i) {
            QPushButton* b = Button(&dlg, qPrintable(QStringLiteral("SB_N%1").arg(i + 1)));
            if (!b->isVisible())
                continue;
            QCOMPARE(b->size(), QSize(80, 20));
            QVERIFY2(b->geometry().left() > previousRight,
                     qPrintable(QStringLiteral("%1 %2 %3").arg(b->objectName()).arg(b->x()).arg(previousRight)));
            previousRight = b->geometry().right();
        }
        // previousRight stays -1 when nothing is visible, so the margin check is skipped.
        // geometry().right() is left + width - 1, hence the +1 before adding the 5-pixel margin to
        // reach the dialog width.
        if (previousRight >= 0)
            QCOMPARE(previousRight + 1 + 5, dlg.width());
        if (press.isEmpty())
            return;
        QTest::mouseClick(Button(&dlg, qPrintable(press)), Qt::LeftButton);
        // Clicking a button must both set the result and hide the dialog.
        QTEST(dlg.result(), "result");
        QVERIFY(!dlg.isVisible());
    }

    void kindsSetCaptionAndIcon_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("margin");
        // Kinds 0 to 4 are cast to TMsgDlgType in this order. The message label starts at x 81
        // when an icon is shown and at 10 for the plain kind, which has no caption and no icon.
        QTest::newRow("warning") << 0 << "Warning"
                                 << "ImgWarning" << 81;
        QTest::newRow("error") << 1 << "Error"
                               << "ImgError" << 81;
        QTest::newRow("information") << 2 << "Information"
                                     << "ImgInfo" << 81;
        QTest::newRow("confirmation") << 3 << "Confirmation"
                                      << "ImgConfirmation" << 81;
        QTest::newRow("plain") << 4 << ""
                               << "" << 10;
    }
    void kindsSetCaptionAndIcon()
    {
        QFETCH(int, kind);
        QFETCH(QString, icon);
        TFrmMsgDlgMA dlg;
        dlg.Prepare("Testo", static_cast<TMsgDlgType>(kind), Buttons(TMsgDlgBtn::OK));
        dlg.show();
        QTEST(dlg.windowTitle(), "caption");
        // Exactly the icon matching the kind is visible; for the plain kind the expected name is
        // empty, so all four must be hidden.
        for (const char* name : {"ImgWarning", "ImgError", "ImgInfo", "ImgConfirmation"}) {
            auto* img = dlg.findChild<QLabel*>(name);
            QVERIFY(img);
            QCOMPARE(img->isVisible(), icon == QLatin1String(name));
        }
        QTEST(dlg.findChild<QLabel*>("LbMessage")->x(), "margin");
    }

    void sizeFollowsTheText()
    {
        TFrmMsgDlgMA dlg;
        const QString oneLine = QStringLiteral("Operazione completata con successo, premere OK");
        dlg.Prepare(oneLine, TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
        dlg.show();
        QCOMPARE(dlg.height(), 160);
        const QFont font = dlg.findChild<QLabel*>("LbMessage")->font();
        // Width is 82 plus the measured text width plus a tenth of it, rounded. For example, text
        // measuring 300 pixels gives 82 + 300 + 30 = 412.
        const int shortWidth = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(oneLine)));
        QCOMPARE(dlg.width(), 82 + shortWidth + static_cast<int>(std::lround(shortWidth / 10.0)));
        dlg.hide();

        // A very short text still leaves room for three buttons.
        dlg.Prepare("Ok?", TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No | TMsgDlgBtn::Cancel);
        dlg.show();
        // Three buttons take 90 pixels each plus the 5-pixel margin, so the short text still gives
        // a width of 275.
        QCOMPARE(dlg.width(), 5 + 3 * 90);
        QVERIFY(dlg.findChild<QPushButton*>("SB_N1")->x() >= 0);
        dlg.hide();

        const QString longText(QStringLiteral("Una riga di messaggio lunga ").repeated(2));
        dlg.Prepare(longText, TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        dlg.show();
        const int w = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(longText)));
        QVERIFY(dlg.width() > 432);
        QCOMPARE(dlg.width(), 82 + w + static_cast<int>(std::lround(w / 10.0)));
        QCOMPARE(dlg.height(), 160);
        dlg.hide();

        // Many lines: every line is inside the message area, above the status bar.
        const QString lines = QStringLiteral("riga\r\n").repeated(12) + QStringLiteral("fine");
        dlg.Prepare(lines, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        dlg.show();
        const QLabel* label = dlg.findChild<QLabel*>("LbMessage");
        QVERIFY(dlg.height() > 160);
        QVERIFY2(label->height() >= 13 * QFontMetrics(font).lineSpacing(), "the last lines are cut");
        // The status bar must start at or below the label's bottom edge, so no line is hidden
        // under it.
        QVERIFY(dlg.findChild<QStatusBar*>("StatusBarMSG")->y() >= label->geometry().bottom());
    }

    // A message wider than the screen (a long path) wraps inside it, and its buttons stay in reach.
    void longPathFitsTheScreen()
    {
        TFrmMsgDlgMA dlg;
        const QString path = QStringLiteral("/home/utente") + QStringLiteral("/cartella con nome lungo").repeated(60) +
                             QStringLiteral("/contratto.pdf");
        dlg.Prepare(QStringLiteral("Il file \"") + path + QStringLiteral("\" non è stato firmato."), TMsgDlgType::Error,
                    Buttons(TMsgDlgBtn::OK));
        dlg.show();
        // The limit is the available area of the screen the dialog is on, not the whole screen.
        const int screenWidth = dlg.screen()->availableGeometry().width();
        QVERIFY2(dlg.width() <= screenWidth, qPrintable(QString::number(dlg.width())));
        const QLabel* label = dlg.findChild<QLabel*>("LbMessage");
        // heightForWidth at the label's current width is the height its wrapped text needs; a
        // smaller actual height would cut lines.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(), "the wrapped text is cut");
        QVERIFY(label->geometry().right() <= dlg.width());
        const QPushButton* ok = Button(&dlg, "SB_N1");
        QVERIFY(ok->isVisible());
        // The OK button's bottom-right corner, mapped into dialog coordinates, must fall inside
        // the dialog, so the button is reachable.
        QVERIFY(QRect(QPoint(0, 0), dlg.size()).contains(ok->mapTo(&dlg, ok->rect().bottomRight())));
    }

    // Enter presses the first button; Escape and the close button the cancelling one, or the only
    // one; a box without such a button stays open (-1: still open).
    void keysAndCloseButton_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("enter");
        QTest::addColumn<int>("escape");
        QTest::newRow("OK") << int(Buttons(TMsgDlgBtn::OK)) << int(mrOk) << int(mrOk);
        QTest::newRow("Yes No") << int(TMsgDlgBtn::Yes | TMsgDlgBtn::No) << int(mrYes) << int(mrNo);
        QTest::newRow("OK Cancel") << int(TMsgDlgBtn::OK | TMsgDlgBtn::Cancel) << int(mrOk) << int(mrCancel);
        QTest::newRow("Yes No Cancel") << int(TMsgDlgBtn::Yes | TMsgDlgBtn::No | TMsgDlgBtn::Cancel) << int(mrYes)
                                       << int(mrCancel);
        QTest::newRow("Abort Retry Ignore")
            << int(TMsgDlgBtn::Abort | TMsgDlgBtn::Retry | TMsgDlgBtn::Ignore) << int(mrAbort) << int(mrAbort);
        // Retry and Ignore give neither a cancelling button nor a single button, so Escape and
        // close leave the box open.
        QTest::newRow("Retry Ignore") << int(TMsgDlgBtn::Retry | TMsgDlgBtn::Ignore) << int(mrRetry) << -1;
    }
    void keysAndCloseButton()
    {
        QFETCH(int, buttons);
        QFETCH(int, enter);
        QFETCH(int, escape);
        // The zero-delay timer fires inside MessageDlg's modal loop. If the action left the dialog
        // open, clicking EnterButton ends the loop so MessageDlg can return, and -1 is reported
        // instead of its result.
        auto ask = [&](std::function<void(TFrmMsgDlgMA*)> act) {
            bool stayedOpen = false;
            QTimer::singleShot(0, [&] {
                TFrmMsgDlgMA* dlg = FrmMsgDlgMA();
                act(dlg);
                if (dlg->isVisible()) { // nothing answered: end it with its first button
                    stayedOpen = true;
                    dlg->EnterButton()->click();
                }
            });
            const int result = MessageDlg(QStringLiteral("Procedere?"), TMsgDlgType::Confirmation,
                                          static_cast<TMsgDlgButtons>(buttons));
            return stayedOpen ? -1 : result;
        };
        QCOMPARE(ask([](TFrmMsgDlgMA* d) { QTest::keyClick(d, Qt::Key_Return); }), enter);
        QCOMPARE(ask([](TFrmMsgDlgMA* d) { QTest::keyClick(d, Qt::Key_Enter, Qt::KeypadModifier); }), enter);
        QCOMPARE(ask([](TFrmMsgDlgMA* d) { QTest::keyClick(d, Qt::Key_Escape); }), escape);
        // Closing the window is expected to give the same result as Escape.
        QCOMPARE(ask([](TFrmMsgDlgMA* d) { d->close(); }), escape);
    }

    // FormActivate resizes to fit the text and shifts the window by half the growth, clamped at 0.
    // For example, growing 100 pixels wider moves x from 400 to 350.
    void growingKeepsTheWindowCentred()
    {
        TFrmMsgDlgMA dlg;
        dlg.move(400, 300);
        dlg.Prepare(QStringLiteral("x").repeated(60), TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        const QSize before = dlg.size();
        dlg.FormActivate();
        QCOMPARE(dlg.pos(), QPoint(std::max(0, 400 - (dlg.width() - before.width()) / 2),
                                   std::max(0, 300 - (dlg.height() - before.height()) / 2)));
        dlg.move(5, 5);
        const QSize was = dlg.size();
        dlg.Prepare(QStringLiteral("y").repeated(400), TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        dlg.FormActivate();
        // Near the top-left corner, a 400-character text grows the width by at least 10 pixels, so
        // half the growth exceeds 5 and x clamps to 0.
        QCOMPARE(dlg.pos(), QPoint(0, std::max(0, 5 - (dlg.height() - was.height()) / 2)));
    }

    void messageDlgIsModalAndReturnsTheResult()
    {
        // Runs once MessageDlg has shown the dialog. For Yes|No, SB_N3 holds No, so the call must
        // return mrNo.
        QTimer::singleShot(0, [] {
            auto* b = FrmMsgDlgMA()->findChild<QPushButton*>("SB_N3");
            QVERIFY(b && b->isVisible());
            b->click();
        });
        QCOMPARE(MessageDlg("Continuare?", TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No), int(mrNo));
    }
};

QTEST_MAIN(TstGuiMsgDlg)
#include "tst_gui_msgdlg.moc"
