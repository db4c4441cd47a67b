#pragma once

#include "app/UserPrompts.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QStatusBar;

namespace telvar {

// The application message box: an icon by kind, the message, and up to three buttons packed to
// the right of its status bar. Created once and reused.
class TFrmMsgDlgMA : public QDialog {
    Q_OBJECT
public:
    explicit TFrmMsgDlgMA(QWidget* parent = nullptr);

    // Stores what the next showing displays.
    void Prepare(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons);
    // Lays the window out for the stored message (runs on activation).
    void FormActivate();

    // The label and result of a button kind.
    static QString ButtonLabel(TMsgDlgBtn kind);
    static int ButtonResult(TMsgDlgBtn kind);

    static constexpr int kIconWidth = 81;
    static constexpr int kIconHeight = 89;
    static constexpr int kStatusBarHeight = 30;
    static constexpr int kMinHeight = 160;

    // The button Enter presses (the first one shown); null when there is none.
    QPushButton* EnterButton() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void AssignButton(QPushButton* button, TMsgDlgBtn kind);
    void PlaceButtons();

    QString m_message;
    TMsgDlgType m_kind = TMsgDlgType::Information;
    TMsgDlgButtons m_buttons = 0;
    QLabel* m_icons[4];
    QLabel* m_text;
    QStatusBar* m_bar;
    QPushButton* m_sb[3];
    QPushButton* m_escape = nullptr;
};

// The one message box window of the process, created on first use.
TFrmMsgDlgMA* FrmMsgDlgMA();

// Shows the message box modally and returns the pressed button's result. helpContext and
// defaultButton are accepted for the callers' sake and not used.
int MessageDlg(const QString& AMessage, TMsgDlgType ADialogType, TMsgDlgButtons AButtons, int AHelpContext = 0);
int MessageDlg(const QString& AMessage, TMsgDlgType ADialogType, TMsgDlgButtons AButtons, int AHelpContext,
               TMsgDlgBtn ADefaultButton);

} // namespace telvar
