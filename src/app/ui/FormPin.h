#pragma once

#include "app/UserPrompts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace telvar {

// The smart-card PIN window.
class TFrmPin : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPin(QWidget* parent = nullptr);

    QLabel* lPrompt;
    QLineEdit* Ed_Pin;
    QToolButton* Bt_ShowPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;
    // Annulla, Escape and the close button all answer Cancel (2), as the callers expect.
    void reject() override { done(mrCancel); }
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace telvar
