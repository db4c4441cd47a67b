#pragma once

#include "app/UserPrompts.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace telvar {

// The mode of the remote-credentials window: "Firma" (also when empty) or "Verifica".
QString& FirmaRemotaMode();

// The OTP the verification mode returns in place of a one-time password.
inline constexpr const char* kVerificationOtpFiller = "00000000";

// The remote-signature credentials window.
class TFrmFirmaRemota : public QDialog {
    Q_OBJECT
public:
    explicit TFrmFirmaRemota(QWidget* parent = nullptr);

    QLabel* LbServizioFirmaRemota;
    QComboBox* CBRemoteSignatureProvider;
    QLabel* LbUser;
    QLineEdit* EdUser;
    QLabel* Label1;
    QLineEdit* EdPassword;
    QLabel* Label2;
    QLineEdit* EdOTP;
    QToolButton* Bt_ShowPassword;
    QToolButton* Bt_ShowOTP;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;
    // Annulla, Escape and the close button all answer Cancel (2), as the callers expect.
    void reject() override { done(mrCancel); }
};

} // namespace telvar
