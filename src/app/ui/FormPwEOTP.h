#pragma once

#include "app/UserPrompts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace telvar {

// The archive-service password and one-time password window.
class TFrmPwOTP : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPwOTP(QWidget* parent = nullptr);

    QLabel* Lb_Password;
    QLineEdit* Ed_Password;
    QLabel* Lb_OTP;
    QLineEdit* Ed_OTP;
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
