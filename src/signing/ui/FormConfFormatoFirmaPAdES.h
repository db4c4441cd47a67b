#pragma once

#include "signing/stamp/StampGeometry.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QDialog>
#include <QSize>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace telvar {

// The PAdES appearance window: the seal, where the signer data come from, the QR code's place
// (Telvar only), the stamp's position, size and page in millimetres, the multiple-signature
// options, with a live preview of the stamp. Created once and reused; the opener clears the
// initialised flag before each showing so the window reloads from the configuration. exec() gives
// 1 after a save and 2 after cancel; the configuration is written only by the save.
class TFR_ConfFirmPAdES : public QDialog {
    Q_OBJECT
public:
    explicit TFR_ConfFirmPAdES(QWidget* parent = nullptr);
    ~TFR_ConfFirmPAdES() override;

    void SetInizializzato(bool initialised) { m_inizializzato = initialised; }
    // The file chooser of "Seleziona Immagine Firma"; tests replace the dialog. Empty: no choice.
    void SetSceltaFile(std::function<QString(QWidget*)> chooser) { m_sceltaFile = std::move(chooser); }
    // Height / width of the picture shown in the preview.
    double Rapporto() const { return m_ratio; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void FormActivate();
    bool Telvar() const;
    void MostraImmagine(const QString& file);
    void AggiornaAnteprima();
    void RegolaDimensione(bool widthGiven);
    void RegolaPosizione(bool asseX);
    void AggiornaErrori();
    void CB_DimensioneFoglioChange(int index);
    void FiltraTesto(QLineEdit* box, const QString& text);
    void Bt_ResetDefaultImgClick();
    void Bt_SelImgFirmaClick();
    void SaveConfClick();
    void Bt_CancelClick();

    QTabWidget* m_tabs = nullptr;
    QLabel* ImgFirma = nullptr;
    QRadioButton* RB_SelDatiDaCert = nullptr;
    QRadioButton* RB_SelDatiDaForm = nullptr;
    QRadioButton* RB_NoDati = nullptr;
    QCheckBox* CB_DimensioneMinima = nullptr;
    QLabel* Lb_PadesPosQRCode = nullptr;
    QComboBox* CB_PadesPosQRCode = nullptr;
    QLabel* Lb_PosizionamentoQRCode = nullptr;
    QComboBox* CB_PosizionamentoQRCode = nullptr;
    QPushButton* Bt_ResetDefaultImg = nullptr;
    QPushButton* Bt_SelImgFirma = nullptr;
    QLabel* LbMsgErr = nullptr;
    QComboBox* CB_DimensioneFoglio = nullptr;
    QLabel* Lb_ControlloDimPagina = nullptr;
    QLineEdit* Ed_PosX = nullptr;
    QLineEdit* Ed_PosY = nullptr;
    QLineEdit* Ed_DimX = nullptr;
    QLineEdit* ED_DimY = nullptr;
    QLineEdit* Ed_PaginaConFirma = nullptr;
    QLabel* Lb_ErrorePosizioneFirma = nullptr;
    QLabel* Lb_ErroreDimensioneFirma = nullptr;
    QCheckBox* CbAbilitaMultifirma = nullptr;
    QCheckBox* CbAbilitaAllertMultifirma = nullptr;
    QPushButton* SaveConf = nullptr;
    QPushButton* Bt_Cancel = nullptr;

    bool m_inizializzato = false;
    int m_minimo = 5;       // smallest stamp side in millimetres
    QSize m_pagina;         // the chosen page format in millimetres
    double m_ratio = 1;     // height / width of the shown picture
    int m_ultimaPagina = 0; // the page box's last integer
    bool m_erroreX = false;
    bool m_erroreY = false;
    bool m_erroreDimensione = false;
    TStampComposer m_composer;
    std::function<QString(QWidget*)> m_sceltaFile;
};

} // namespace telvar
