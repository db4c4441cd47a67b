#pragma once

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
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace telvar
