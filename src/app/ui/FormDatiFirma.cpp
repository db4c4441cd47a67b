/*
 * A modal window collects five stamp lines and a date choice. On Firma it copies them into the
 * single shared record that DatiFirmatario returns; Annulla leaves the record unchanged. While the
 * window shows, the application cursor is the default one, and the saved cursor is restored
 * whenever the window finishes, by any button.
 */
#include "app/ui/FormDatiFirma.h"

#include "app/ui/PromptCommon.h"
#include "foundation/uLogger.h"
#include "periphery/uCursorService.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace telvar {

// Function-local static shared by every caller, created on first use.
TDatiFirmatario& DatiFirmatario()
{
    static TDatiFirmatario record;
    return record;
}

TFrmDatiFirma::TFrmDatiFirma(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setObjectName(QStringLiteral("FrmDatiFirma"));
    setFixedSize(500, 293);
    Cb_InsertDataFirma = new QCheckBox(QStringLiteral("Inserire la data della firma"), this);
    Cb_InsertDataFirma->setObjectName(QStringLiteral("Cb_InsertDataFirma"));
    Cb_InsertDataFirma->setChecked(true);
    Cb_InsertDataFirma->setGeometry(90, 12, 300, 24);
    // Pointers to the member pointers let one loop create and store the five rows, 38 px apart
    // from y 48, so row 5 sits at y 200.
    QLineEdit** edits[5] = {&Ed_Riga1, &Ed_Riga2, &Ed_Riga3, &Ed_Riga4, &Ed_Riga5};
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel(QStringLiteral("Riga %1").arg(i + 1), this);
        label->setObjectName(QStringLiteral("Lb_Riga%1").arg(i + 1));
        label->setGeometry(20, 48 + i * 38, 64, 26);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Ed_Riga%1").arg(i + 1));
        edit->setGeometry(90, 48 + i * 38, 390, 26);
        *edits[i] = edit;
    }
    btnOK = new QPushButton(QStringLiteral("Firma"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(150, 246, 100, 30);
    btnOK->setDefault(true);
    btnAnnullaFirma = new QPushButton(QStringLiteral("Annulla Firma"), this);
    btnAnnullaFirma->setObjectName(QStringLiteral("btnAnnullaFirma"));
    btnAnnullaFirma->setGeometry(270, 246, 110, 30);
    connect(btnOK, &QPushButton::clicked, this, &TFrmDatiFirma::btnOKClick);
    connect(btnAnnullaFirma, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmDatiFirma::showEvent(QShowEvent* event)
{
    LogScope scope(QStringLiteral("FormDatiFirma"), QStringLiteral("FormActivate"));
    CentreOnMainWindow(this);
    raise();
    // The cursor saved on each showing is put back by done, which runs for OK, Annulla, Escape and
    // the close button alike.
    m_savedCursor = GetAppCursor();
    SetAppCursor(crDefault);
    QDialog::showEvent(event);
}

void TFrmDatiFirma::done(int result)
{
    SetAppCursor(m_savedCursor);
    QDialog::done(result);
}

// Riga1 to Riga5 fill CommonName, CodiceFiscale, Title, Organization and Country, taken as typed,
// empty lines included.
void TFrmDatiFirma::btnOKClick()
{
    TDatiFirmatario& r = DatiFirmatario();
    r.CommonName = Ed_Riga1->text();
    r.CodiceFiscale = Ed_Riga2->text();
    r.Title = Ed_Riga3->text();
    r.Organization = Ed_Riga4->text();
    r.Country = Ed_Riga5->text();
    r.UseDateTimeFormSystem = Cb_InsertDataFirma->isChecked();
    accept();
}

} // namespace telvar
