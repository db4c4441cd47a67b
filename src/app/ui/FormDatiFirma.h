#pragma once

#include "app/UserPrompts.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace telvar {

// The shared signer-lines record the stamp prints.
TDatiFirmatario& DatiFirmatario();

// The stamp-lines window: five lines and the date choice. The lines stay between showings.
class TFrmDatiFirma : public QDialog {
    Q_OBJECT
public:
    explicit TFrmDatiFirma(QWidget* parent = nullptr);

    QCheckBox* Cb_InsertDataFirma;
    QLineEdit* Ed_Riga1;
    QLineEdit* Ed_Riga2;
    QLineEdit* Ed_Riga3;
    QLineEdit* Ed_Riga4;
    QLineEdit* Ed_Riga5;
    QPushButton* btnOK;
    QPushButton* btnAnnullaFirma;

    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;
    // Annulla, Escape and the close button all answer Cancel (2), as the callers expect.
    void reject() override { done(mrCancel); }
    void done(int result) override;

private:
    int m_savedCursor = 0;
};

} // namespace telvar
