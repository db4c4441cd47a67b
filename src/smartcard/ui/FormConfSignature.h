#pragma once

#include "app/session/DeviceConfiguration.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <QDialog>

#include <array>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace telvar {

// The signing-device window: a smart card with its driver, slot and certificate, the remote signature
// or the automatic signature, each checked before "Salva" writes it into the configuration. Created
// once and reused; exec() answers 1 after "Salva" and 2 after "Annulla".
class TFR_ConfSignature : public QDialog {
    Q_OBJECT
public:
    // `detection` (may be null) is paused while the window works; `card` is the detection result.
    explicit TFR_ConfSignature(TSmartCardInterface* detection, TRec_SmartCard& card = Rec_SmartCard,
                               QWidget* parent = nullptr);
    ~TFR_ConfSignature() override;

    // The card detection to pause (null: none), set again before each opening as it may be renewed.
    void SetDetection(TSmartCardInterface* detection) { m_detection = detection; }
    // What "Sel Driver" does once a file was picked in the dialog.
    void ScegliDriver(const QString& path);
    // The tab chosen last: -1 none (every fresh opening), 0 smart card, 1 remote, 2 automatic.
    static int SelectedTab() { return s_selectedTab; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormActivate();
    void GestioneSmartCard();
    bool ConfiguraSmartCard(std::optional<int> certNum, const QString& driver);
    void VisualizzaSmartCard(const QString& driver, std::optional<int> certNum);
    void VisualizzaDatiCertificato(const TDatiCertificato& dati, bool automatic);
    void ClearDatiCertificato();
    void ClearDatiCertificatoSC();
    void ShowDriver(const QString& driver);
    void InitCbProviderFirmaRemota(const QString& user);
    void SetCaptions(bool automatic);
    void SetSaveText(bool configured);
    void Salva();

    void EdDiriverSmartCardChange();
    void Bt_SelDriverClick();
    void Cb_SelectCertChange(int index);
    void BtVerificaFirmaRemotaClick();
    void Bt_VerificaAutomaticaOmbrixClick();
    void TabClick(int index);
    void Bt_SaveClick();
    void bt_AnnullaClick();

    static inline int s_selectedTab = -1;
    static inline QString s_lastUnknownATR;
    static inline QString s_handDriverPath; // the driver picked with "Sel Driver", once it listed the card

    TSmartCardInterface* m_detection;
    TRec_SmartCard& m_card;
    engine::CertificateStorage m_storage;
    bool m_busy = false; // the window's own work must not run the activation again
    bool m_configured = true;

    QTabWidget* TabControl = nullptr;
    QLineEdit* EdDiriverSmartCard = nullptr;
    QPushButton* Bt_SelDriver = nullptr;
    QComboBox* Cb_SelSlot = nullptr;
    QComboBox* Cb_SelectCert = nullptr;
    QLabel* ImgCertificatoDiFirma = nullptr;
    QLabel* ImgCertificatoFirmaNonValido = nullptr;
    QComboBox* CBRemoteSignatureProvider = nullptr;
    QLineEdit* Ed_Dominio = nullptr;
    QLineEdit* Ed_FR_userName = nullptr;
    QPushButton* BtVerificaFirmaRemota = nullptr;
    QLineEdit* Ed_DelegatoOmbrix = nullptr;
    QLineEdit* ED_UserOmbrix = nullptr;
    QPushButton* Bt_VerificaAutomaticaOmbrix = nullptr;
    QPushButton* Bt_Save = nullptr;
    QPushButton* bt_Annulla = nullptr;
    QLabel* LbCertificatoSelezionato = nullptr;
    QLabel* Lb_DifferentCertificate = nullptr;
    std::array<QLabel*, 7> m_captions{};
    std::array<QLabel*, 7> m_values{};
};

} // namespace telvar
