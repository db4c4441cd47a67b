#pragma once

#include "app/UserPrompts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace telvar {

// The password window; the caller sets MsgInfo (and, if it wants, the caption) before showing.
class TFrmPw : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPw(QWidget* parent = nullptr);

    QString MsgInfo;
    QLabel* Lb_Password;
    QLineEdit* Ed_Password;
    QToolButton* Bt_ShowPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;
    // Annulla, Escape and the close button all answer Cancel (2), as the callers expect.
    void reject() override { done(mrCancel); }
};

} // namespace telvar
