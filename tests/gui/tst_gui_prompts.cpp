/*
 * Tests the signing prompts: the PIN, password, password-and-OTP, remote-credential and stamp-line
 * windows. Each test either builds a window and drives it directly, or calls a GuiPrompts method
 * and answers the window it raises. Answering works by queuing an action with WhenModal before the
 * blocking call, so the action runs inside the modal loop and finds the window through the active
 * modal widget. The tests check what the user would see, which input is accepted, how the fields
 * filter characters, and what each call returns on OK or Cancel.
 */
#include "app/ui/FormDatiFirma.h"
#include "app/ui/FormFirmaRemota.h"
#include "app/ui/FormPin.h"
#include "app/ui/FormPw.h"
#include "app/ui/FormPwEOTP.h"
#include "app/ui/GuiPrompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace telvar;

namespace {

// Looks a child widget up by object name. qFatal stops the whole run when it is missing, so
// callers can use the pointer without a null check.
template <typename T> T* Child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("missing child %s", name);
    return c;
}

// Runs action once the next modal window is up.
void WhenModal(std::function<void(QWidget*)> action)
{
    // A zero-delay timer fires only once an event loop runs. Queued before exec() or an Ask call,
    // the action therefore runs inside that modal loop; queued after, it would never run while the
    // call blocks.
    QTimer::singleShot(0, [action] {
        QWidget* w = QApplication::activeModalWidget();
        // A failing QVERIFY here returns only from this lambda, not from the test function.
        QVERIFY(w);
        action(w);
    });
}

} // namespace

class TstGuiPrompts : public QObject {
    Q_OBJECT
private slots:
    // Typed key by key or pasted at once, at the end or in the middle of what is there: only the
    // characters that do not belong go, and a number too large for the field is not taken.
    void typingFilter_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("cursorAfter");
        // The rows feed the same text to both numeric fields, the PIN field and the OTP field,
        // since the loop below checks each with one expectation.
        QTest::newRow("letter dropped") << "" << 0 << "12a3" << false << "123" << 3;
        QTest::newRow("letter into empty field") << "" << 0 << "a" << false << "" << 0;
        QTest::newRow("blank dropped") << "" << 0 << "1 2" << false << "12" << 2;
        // A rejected letter leaves the text as it was, and the cursor stays at 2 rather than
        // moving past a character.
        QTest::newRow("letter in the middle keeps the digits after it") << "1234" << 2 << "a" << false << "1234" << 2;
        QTest::newRow("digit in the middle") << "1234" << 2 << "9" << false << "12934" << 3;
        QTest::newRow("largest int fits") << "" << 0 << "2147483647" << false << "2147483647" << 10;
        QTest::newRow("one digit too many") << "" << 0 << "21474836470" << false << "2147483647" << 10;
        // Typed one key at a time, "214748364" is accepted. The final '8' would make 2147483648,
        // one above the largest int, so only that key is refused and the cursor stays at 9.
        QTest::newRow("above the range") << "" << 0 << "2147483648" << false << "214748364" << 9;
        // Inserting '9' at position 0 of "214748364" would give 9214748364, which exceeds the int
        // range. The whole keystroke is refused and the cursor stays at 0.
        QTest::newRow("too large by a digit in the middle") << "214748364" << 0 << "9" << false << "214748364" << 0;
        QTest::newRow("pasted with blanks and a dash") << "" << 0 << "12 34-56" << true << "123456" << 6;
        // The paste is filtered to "345" and inserted at 2, giving "1234578". The cursor ends
        // after the inserted digits, at 2 + 3 = 5.
        QTest::newRow("pasted between digits") << "1278" << 2 << "3x4 5" << true << "1234578" << 5;
        QTest::newRow("pasted letters only") << "12" << 2 << "ab" << true << "12" << 2;
        // A paste whose digits overflow is rejected as a whole rather than cut to fit, unlike
        // typing, where the digits before the overflowing key remain.
        QTest::newRow("pasted too large") << "" << 0 << "12345678901234" << true << "" << 0;
        // A dash inside a paste is dropped, but a leading minus on an empty field is kept as a
        // sign.
        QTest::newRow("pasted signed number") << "" << 0 << "-42" << true << "-42" << 3;
    }
    void typingFilter()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, input);
        QFETCH(bool, pasted);
        TFrmPin pin;
        TFrmPwOTP otp;
        // Both windows are shown before typing, so the edits are visible and receive the simulated
        // keys.
        pin.show();
        otp.show();
        for (QLineEdit* edit : {pin.Ed_Pin, otp.Ed_OTP}) {
            edit->setText(before);
            edit->setCursorPosition(cursor);
            if (pasted)
                edit->insert(input); // what a paste does
            else
                QTest::keyClicks(edit, input);
            QTEST(edit->text(), "kept");
            QTEST(edit->cursorPosition(), "cursorAfter");
        }
    }

    // Annulla, Escape and the close button give Cancel (2) in every prompt window.
    void cancelAnswersTwo_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("how"); // 0 Annulla, 1 Escape, 2 close
        const char* windows[] = {"pin", "password", "password and OTP", "remote", "stamp lines"};
        const char* ways[] = {"Annulla", "Escape", "close"};
        // Builds 5 windows × 3 ways = 15 rows. The indexes chosen here select the dialog in the
        // switch and the action in the lambda below.
        for (int w = 0; w < 5; ++w)
            for (int h = 0; h < 3; ++h)
                QTest::addRow("%s, %s", windows[w], ways[h]) << w << h;
    }
    void cancelAnswersTwo()
    {
        QFETCH(int, window);
        QFETCH(int, how);
        // A unique_ptr to QDialog lets one exec() call serve every window type.
        std::unique_ptr<QDialog> dlg;
        switch (window) {
        case 0:
            dlg = std::make_unique<TFrmPin>();
            break;
        case 1:
            dlg = std::make_unique<TFrmPw>();
            break;
        case 2:
            dlg = std::make_unique<TFrmPwOTP>();
            break;
        case 3:
            dlg = std::make_unique<TFrmFirmaRemota>();
            break;
        default:
            dlg = std::make_unique<TFrmDatiFirma>();
            break;
        }
        WhenModal([how](QWidget* w) {
            if (how == 0) {
                // The stamp-lines window names its cancel button btnAnnullaFirma instead of
                // btnCancel, so the second lookup covers that one window.
                QPushButton* cancel = w->findChild<QPushButton*>("btnCancel");
                if (!cancel)
                    cancel = w->findChild<QPushButton*>("btnAnnullaFirma");
                QVERIFY(cancel);
                cancel->click();
            } else if (how == 1) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                w->close();
            }
        });
        // exec() blocks until the queued action closes the dialog, and its return value must equal
        // mrCancel whichever way was used.
        QCOMPARE(dlg->exec(), int(mrCancel));
    }

    void pinTrimsAndConfirms()
    {
        TFrmPin pin;
        pin.show();
        QCOMPARE(pin.windowTitle(), QStringLiteral("TelvarSign Inserimento Pin"));
        QCOMPARE(pin.btnOK->text(), QStringLiteral("Firma"));
        QCOMPARE(pin.lPrompt->text(), QStringLiteral("Inserire il Pin della SmartCard"));
        QTest::mouseClick(pin.btnOK, Qt::LeftButton);
        // With the field empty, OK does nothing, and the dialog must still be visible.
        QVERIFY(pin.isVisible()); // nothing typed: stays open
        QTest::keyClicks(pin.Ed_Pin, "1234");
        QCOMPARE(pin.Ed_Pin->echoMode(), QLineEdit::Password);
        QTest::mouseClick(pin.btnOK, Qt::LeftButton);
        QVERIFY(!pin.isVisible());
        // result() keeps the code of the last close, so it can be read after the window is hidden.
        QCOMPARE(pin.result(), int(mrOk));
        // A new showing starts empty; resizing is undone.
        pin.show();
        QVERIFY(pin.Ed_Pin->text().isEmpty());
        pin.resize(400, 400);
        // The requested 400×400 is not applied; the dialog keeps its fixed 224×150.
        QCOMPARE(pin.size(), QSize(224, 150));
    }

    void showHideTogglesMaskAndImages()
    {
        TFrmFirmaRemota w;
        // An empty mode is the signing mode, in which the OTP field and its show/hide button are
        // in use, as the signing-mode test below also expects.
        FirmaRemotaMode() = QString();
        w.show();
        auto* show = Child<QLabel>(&w, "Img_ShowOTP");
        auto* hide = Child<QLabel>(&w, "Img_HideOTP");
        QCOMPARE(w.EdOTP->echoMode(), QLineEdit::Password);
        // Only one of the two pictures shows at a time, and it tells the state the next click will
        // switch to.
        QVERIFY(show->isVisible() && !hide->isVisible());
        QCOMPARE(show->toolTip(), QStringLiteral("Visualizza password."));
        QTest::mouseClick(w.Bt_ShowOTP, Qt::LeftButton);
        QCOMPARE(w.EdOTP->echoMode(), QLineEdit::Normal);
        QVERIFY(!show->isVisible() && hide->isVisible());
        QCOMPARE(w.EdPassword->echoMode(), QLineEdit::Password); // the other edit is untouched
        // A second click brings the mask back, so the button toggles rather than only unmasking.
        QTest::mouseClick(w.Bt_ShowOTP, Qt::LeftButton);
        QCOMPARE(w.EdOTP->echoMode(), QLineEdit::Password);
    }

    void remoteCredentialsVerificationMode()
    {
        GuiPrompts prompts;
        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmFirmaRemota*>(w);
            QVERIFY(f);
            // In verification mode, OK reads "Verifica", the OTP row is hidden, and the provider
            // is fixed and disabled.
            QCOMPARE(f->btnOK->text(), QStringLiteral("Verifica"));
            QVERIFY(!f->EdOTP->isVisible());
            QVERIFY(!f->Label2->isVisible());
            QVERIFY(!f->Bt_ShowOTP->isVisible());
            QCOMPARE(f->CBRemoteSignatureProvider->currentText(), QStringLiteral("ARUBA"));
            QVERIFY(!f->CBRemoteSignatureProvider->isEnabled());
            QTest::keyClicks(f->EdPassword, "  segreta ");
            f->btnOK->click();
        });
        // The user name comes from the call, not from typing. The password is returned trimmed,
        // and although no OTP was shown, an 8-digit one is filled in.
        const auto answer = prompts.AskRemoteCredentials("Verifica", "mario.rossi");
        QVERIFY(answer);
        QCOMPARE(answer->user, QStringLiteral("mario.rossi"));
        QCOMPARE(answer->password, QStringLiteral("segreta"));
        QCOMPARE(answer->otp.size(), 8);
        QVERIFY(QRegularExpression("^[0-9]{8}$").match(answer->otp).hasMatch());
    }

    void remoteCredentialsSigningModeNeedsAllThree()
    {
        GuiPrompts prompts;
        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmFirmaRemota*>(w);
            QVERIFY(f);
            QCOMPARE(f->btnOK->text(), QStringLiteral("Firma"));
            QVERIFY(f->EdOTP->isVisible());
            QVERIFY(f->EdOTP->text().isEmpty());
            QTest::keyClicks(f->EdPassword, "pw");
            f->btnOK->click();
            // OK with password but no OTP leaves the window open. Only the second click, after the
            // OTP, closes it.
            QVERIFY(f->isVisible()); // OTP missing
            QTest::keyClicks(f->EdOTP, "123456");
            f->btnOK->click();
        });
        // An empty mode string gives signing mode, in which all three credentials are required.
        const auto answer = prompts.AskRemoteCredentials("", "utente");
        QVERIFY(answer);
        QCOMPARE(answer->otp, QStringLiteral("123456"));
    }

    void stampLinesKeptBetweenShowings()
    {
        GuiPrompts prompts;
        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmDatiFirma*>(w);
            QVERIFY(f);
            QTest::keyClicks(f->Ed_Riga1, "ROSSI MARIO");
            QTest::keyClicks(f->Ed_Riga2, "CF: RSSMRA80A01H501U");
            f->Cb_InsertDataFirma->setChecked(false);
            f->btnOK->click();
        });
        auto first = prompts.AskSignerLines("Dati firma documento 1");
        QVERIFY(first);
        QCOMPARE(first->CommonName, QStringLiteral("ROSSI MARIO"));
        QCOMPARE(first->CodiceFiscale, QStringLiteral("CF: RSSMRA80A01H501U"));
        QVERIFY(!first->UseDateTimeFormSystem);

        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmDatiFirma*>(w);
            QVERIFY(f);
            QCOMPARE(f->windowTitle(), QStringLiteral("Dati firma documento 2"));
            // The second showing is prefilled with the lines accepted in the first, so the record
            // survives between calls on the same GuiPrompts.
            QCOMPARE(f->Ed_Riga1->text(), QStringLiteral("ROSSI MARIO"));
            QCOMPARE(f->Ed_Riga2->text(), QStringLiteral("CF: RSSMRA80A01H501U"));
            f->btnAnnullaFirma->click();
        });
        // Cancel makes AskSignerLines return an empty optional.
        QVERIFY(!prompts.AskSignerLines("Dati firma documento 2"));
        // Cancel leaves the record as the caller emptied it.
        QVERIFY(DatiFirmatario().CommonName.isEmpty());
    }

    void passwordWindow()
    {
        GuiPrompts prompts;
        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmPw*>(w);
            QVERIFY(f);
            // An empty title argument falls back to this default window title.
            QCOMPARE(f->windowTitle(), QStringLiteral("TelvarSign Insrimento Password"));
            QCOMPARE(f->Lb_Password->text(), QStringLiteral("Spiegazione"));
            // OK stays disabled until the field holds text, and typing one character enables it.
            QVERIFY(!f->btnOK->isEnabled());
            QTest::keyClicks(f->Ed_Password, " abc ");
            QVERIFY(f->btnOK->isEnabled());
            f->btnOK->click();
        });
        // value_or turns a cancel into "cancelled", so a wrong outcome shows up as a comparison
        // failure. The typed " abc " comes back trimmed.
        QCOMPARE(prompts.AskPassword(QString(), "Spiegazione").value_or("cancelled"), QStringLiteral("abc"));

        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmPw*>(w);
            QVERIFY(f);
            QCOMPARE(f->windowTitle(), QStringLiteral("Richiesta password Delegato"));
            // Each call starts with an empty password field, even on the same GuiPrompts.
            QVERIFY(f->Ed_Password->text().isEmpty());
            f->btnCancel->click();
        });
        QVERIFY(!prompts.AskPassword("Richiesta password Delegato", "Inserire la Password del Delegato per firmare."));
    }

    void passwordAndOtpNeedsBoth()
    {
        GuiPrompts prompts;
        WhenModal([](QWidget* w) {
            auto* f = qobject_cast<TFrmPwOTP*>(w);
            QVERIFY(f);
            // Only the start of the explanation is compared; the rest of the text is not checked.
            QVERIFY(
                f->Lb_Password->text().startsWith("Inserire la password scelta in fase di registrazione sul portale "));
            QTest::keyClicks(f->Ed_Password, "pw ");
            f->btnOK->click();
            // With the OTP still empty, OK leaves the window open.
            QVERIFY(f->isVisible());
            QTest::keyClicks(f->Ed_OTP, "42");
            f->btnOK->click();
        });
        const auto answer = prompts.AskPasswordAndOtp();
        QVERIFY(answer);
        // The trailing blank typed after "pw" is trimmed from the returned password.
        QCOMPARE(answer->password, QStringLiteral("pw"));
        QCOMPARE(answer->otp, QStringLiteral("42"));
    }
};

// QTEST_MAIN creates the application object and runs every private slot in turn. The .moc include
// is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TstGuiPrompts)
#include "tst_gui_prompts.moc"
