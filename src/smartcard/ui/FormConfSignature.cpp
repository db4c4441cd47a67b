/*
 * A modal dialog where the user chooses the signing device: a smart card read through a PKCS#11
 * driver, a remote signature, or an automatic signature. Each opening runs FormActivate, which
 * pauses the card detection, fills the fields from GV and picks a tab from the configured device,
 * the detection record m_card and s_selectedTab. The driver field, the file dialog and certificate
 * changes all go through ConfiguraSmartCard, which lists slots and certificates and leaves the
 * certificate data in FirmaCommonCode. The 7-row grid shows that data, and m_configured decides
 * whether Save checks a driver or stores the choice. A stored choice is written to GV and saved;
 * for an unknown card, the ATR table is also taught its driver.
 */
#include "smartcard/ui/FormConfSignature.h"

#include "app/UserPrompts.h"
#include "app/session/ConfigurationSave.h"
#include "app/session/uFirmaCommonCode.h"
#include "app/uStartup.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/WipeSecret.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "remote/uFirmaRemotaAruba.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace telvar {

namespace {

// The unit name given to every LogScope and WriteLogLine in this file.
const QString kUnit = QStringLiteral("FormConfSignature");
// kPleaseSlot and kPleaseCert are placeholder entries put back by ClearDatiCertificatoSC.
// Bt_SaveClick refuses to save while kPleaseCert is the chosen certificate.
const QString kPleaseSlot = QStringLiteral("<Please select a slot>");
const QString kPleaseCert = QStringLiteral("<Please select certificate>");
// SetSaveText swaps the Save button's text between these two, in step with m_configured.
const QString kSalva = QStringLiteral("Salva");
const QString kConfiguraSmartCard = QStringLiteral("Configura SmartCard");
// Shown in the disabled automatic-signature fields, so that no real value appears there.
const QString kMasked = QStringLiteral("**************");

// Captions of the 7 grid rows in smart card and remote mode. VisualizzaDatiCertificato fills the
// rows in this same order.
const std::array<const char*, 7> kNormalCaptions = {
    "CommonName:", "Title:", "Codice Fiscale:", "Organization:", "Country:", "Valido da:", "Valido fino a:"};
// Captions used on the automatic tab, where the same rows hold other fields: row 0 is
// Organization, row 3 is Org Unit, and row 4 stays unused.
const std::array<const char*, 7> kAutomaticCaptions = {
    "Organization:  ", "Country:       ", "Codice Fiscale:", "Org Unit:      ",
    "               ", "Valido da:     ", "Valido fino a: "};
// Object names of the caption and value labels, indexed by the same row as the captions.
const std::array<const char*, 7> kCaptionNames = {"Lb_CommonName", "Lb_Title",    "LB_CoficeFiscale", "Lb_Organization",
                                                  "LB_Country",    "Lb_ValidoDa", "Lb_ValidoA"};
const std::array<const char*, 7> kValueNames = {"Lb_Cname", "Lb_Titl",   "Lb_CF",   "Lb_Org",
                                                "Lb_Count", "Lb_ValdDa", "LB_ValdA"};

// These indices follow the order of the addTab calls in the constructor; reordering those calls
// would break every comparison with them.
enum Tab { TabSmartCard = 0, TabFirmaRemota = 1, TabFirmaAutomatica = 2 };

// Sets the object name and returns the same pointer, so that a widget can be created, named and
// stored in one expression.
template <class W> W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// m_card refers to the caller's detection record and is changed in place (SC_TrovatoDriver).
// m_detection may be null, and every use checks it.
TFR_ConfSignature::TFR_ConfSignature(TSmartCardInterface* detection, TRec_SmartCard& card, QWidget* parent)
    : QDialog(parent), m_detection(detection), m_card(card)
{
    setObjectName(QStringLiteral("FR_ConfSignature"));
    setModal(true);
    setFixedSize(642, 481);
    // Storage errors are only logged here; the listing's result tells the dialog whether it
    // succeeded.
    m_storage.SetOnError([](unsigned long code, const std::string& description) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("Error"),
                     QStringLiteral("ErrorCode: ") + QString::number(code) + QStringLiteral(" Description: ") +
                         QString::fromStdString(description));
    });

    TabControl = Named(new QTabWidget(this), "TabControl");

    auto* smartCard = Named(new QWidget, "TabSmartCard");
    auto* scForm = new QFormLayout(smartCard);
    EdDiriverSmartCard = Named(new QLineEdit, "EdDiriverSmartCard");
    Bt_SelDriver = Named(new QPushButton(QStringLiteral("Sel Driver")), "Bt_SelDriver");
    Bt_SelDriver->setToolTip(
        QStringLiteral("Apri la finestra di selezione file per scegliere il driver per la smartcard"));
    auto* driverRow = new QHBoxLayout;
    driverRow->addWidget(EdDiriverSmartCard);
    driverRow->addWidget(Bt_SelDriver);
    scForm->addRow(QStringLiteral("Driver Smart Card"), driverRow);
    Cb_SelSlot = Named(new QComboBox, "Cb_SelSlot");
    scForm->addRow(QStringLiteral("Slot"), Cb_SelSlot);
    Cb_SelectCert = Named(new QComboBox, "Cb_SelectCert");
    scForm->addRow(QStringLiteral("Certificato"), Cb_SelectCert);
    ImgCertificatoDiFirma = Named(new QLabel, "ImgCertificatoDiFirma");
    ImgCertificatoDiFirma->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(24, 24));
    ImgCertificatoDiFirma->setToolTip(QStringLiteral("l certificato selezionato è un certificato di firma"));
    ImgCertificatoFirmaNonValido = Named(new QLabel, "ImgCertificatoFirmaNonValido");
    ImgCertificatoFirmaNonValido->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    ImgCertificatoFirmaNonValido->setToolTip(
        QStringLiteral("Il certificato selezionato non è un certificati di firma."));
    auto* icons = new QHBoxLayout;
    icons->addWidget(ImgCertificatoDiFirma);
    icons->addWidget(ImgCertificatoFirmaNonValido);
    icons->addStretch();
    scForm->addRow(icons);
    TabControl->addTab(smartCard, QStringLiteral("SmartCard"));

    auto* remote = Named(new QWidget, "TabFirmaRemota");
    auto* frForm = new QFormLayout(remote);
    CBRemoteSignatureProvider = Named(new QComboBox, "CBRemoteSignatureProvider");
    frForm->addRow(QStringLiteral("Servizio Firma"), CBRemoteSignatureProvider);
    Ed_Dominio = Named(new QLineEdit(QStringLiteral("firma")), "Ed_Dominio");
    frForm->addRow(QStringLiteral("Dominio"), Ed_Dominio);
    Ed_FR_userName = Named(new QLineEdit, "Ed_FR_userName");
    frForm->addRow(QStringLiteral("User"), Ed_FR_userName);
    BtVerificaFirmaRemota = Named(new QPushButton(QStringLiteral("Verifica")), "BtVerificaFirmaRemota");
    frForm->addRow(BtVerificaFirmaRemota);
    TabControl->addTab(remote, QStringLiteral("Firma Remota"));

    auto* automatic = Named(new QWidget, "TabFirmaAutomatica");
    auto* faForm = new QFormLayout(automatic);
    auto* dominio = Named(new QLineEdit(kMasked), "Ed_DominioOmbrix");
    dominio->setEnabled(false);
    faForm->addRow(QStringLiteral("Dominio"), dominio);
    auto* otp = Named(new QLineEdit(kMasked), "Ed_OTP_Auth");
    otp->setEnabled(false);
    faForm->addRow(QStringLiteral("OTP Auth"), otp);
    Ed_DelegatoOmbrix = Named(new QLineEdit, "Ed_DelegatoOmbrix");
    faForm->addRow(QStringLiteral("Delegato"), Ed_DelegatoOmbrix);
    ED_UserOmbrix = Named(new QLineEdit, "ED_UserOmbrix");
    faForm->addRow(QStringLiteral("User"), ED_UserOmbrix);
    Bt_VerificaAutomaticaOmbrix = Named(new QPushButton(QStringLiteral("Verifica")), "Bt_VerificaAutomaticaOmbrix");
    faForm->addRow(Bt_VerificaAutomaticaOmbrix);
    TabControl->addTab(automatic, QStringLiteral("Firma Automatica"));

    auto* panel = Named(new QWidget, "Panel1");
    auto* grid = new QGridLayout(panel);
    // Row r holds its caption in column 0 and its value in column 1; the stretch on column 1 lets
    // the values take the spare width.
    for (int row = 0; row < 7; ++row) {
        m_captions[row] = Named(new QLabel(QLatin1String(kNormalCaptions[row])), kCaptionNames[row]);
        m_values[row] = Named(new QLabel, kValueNames[row]);
        grid->addWidget(m_captions[row], row, 0);
        grid->addWidget(m_values[row], row, 1);
    }
    grid->setColumnStretch(1, 1);

    LbCertificatoSelezionato = Named(new QLabel, "LbCertificatoSelezionato");
    // Shown only by FormActivate, when a device is already configured.
    LbCertificatoSelezionato->hide();
    Lb_DifferentCertificate = Named(new QLabel, "Lb_DifferentCertificate");
    Lb_DifferentCertificate->setStyleSheet(QStringLiteral("color: red"));
    Lb_DifferentCertificate->hide();

    Bt_Save = Named(new QPushButton(kSalva), "Bt_Save");
    bt_Annulla = Named(new QPushButton(QStringLiteral("Annulla")), "bt_Annulla");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LbCertificatoSelezionato);
    buttons->addStretch();
    buttons->addWidget(Bt_Save);
    buttons->addWidget(bt_Annulla);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TabControl);
    layout->addWidget(Lb_DifferentCertificate);
    layout->addWidget(panel);
    layout->addLayout(buttons);

    // Enter in a field must not press a button of its own accord: in the driver field it would open
    // the file dialog instead of checking the path typed.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    // Checked once the user finished typing (Enter or leaving the field), not at every keystroke:
    // a half-typed path names no file and would bring the warning up at each letter.
    connect(EdDiriverSmartCard, &QLineEdit::editingFinished, this, [this] { EdDiriverSmartCardChange(); });
    // A path typed by the user can be checked with "Configura SmartCard", so that button is
    // usable as soon as there is one.
    connect(EdDiriverSmartCard, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Once a listing has succeeded, Save keeps its own enabled state; before that, typing a
        // path is enough to allow "Configura SmartCard".
        if (!m_configured)
            Bt_Save->setEnabled(!text.isEmpty());
    });
    connect(Bt_SelDriver, &QPushButton::clicked, this, [this] { Bt_SelDriverClick(); });
    // The handler also fires on programmatic index changes, so every code path that refills
    // Cb_SelectCert blocks its signals.
    connect(Cb_SelectCert, &QComboBox::currentIndexChanged, this, [this](int i) { Cb_SelectCertChange(i); });
    connect(BtVerificaFirmaRemota, &QPushButton::clicked, this, [this] { BtVerificaFirmaRemotaClick(); });
    connect(Bt_VerificaAutomaticaOmbrix, &QPushButton::clicked, this, [this] { Bt_VerificaAutomaticaOmbrixClick(); });
    // tabBarClicked comes from a user click, and its index may be -1 when no tab was under the
    // pointer. TabClick handles that index like the remote tab.
    connect(TabControl, &QTabWidget::tabBarClicked, this, [this](int i) { TabClick(i); });
    connect(Bt_Save, &QPushButton::clicked, this, [this] { Bt_SaveClick(); });
    connect(bt_Annulla, &QPushButton::clicked, this, [this] { bt_AnnullaClick(); });
}

TFR_ConfSignature::~TFR_ConfSignature()
{
    // Closes the storage that ConfiguraSmartCard listed from.
    m_storage.Close();
}

void TFR_ConfSignature::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs the whole setup again at each show, so a reopened dialog reflects the current card and
    // GV.
    FormActivate();
}

void TFR_ConfSignature::done(int result)
{
    // The next opening starts again from the configured device: with s_selectedTab at -1,
    // FormActivate falls into its smart card branch. Detection updates are turned back on even if
    // the window closes during a pause.
    s_selectedTab = -1;
    if (m_detection)
        m_detection->SetEnableUpdate();
    QDialog::done(result);
}

void TFR_ConfSignature::FormActivate()
{
    // m_busy stops FormActivate from running again while it, ScegliDriver or the file dialog are
    // busy, for instance when TabClick calls it or the window is shown again.
    if (m_busy)
        return;
    LogScope scope(kUnit, QStringLiteral("FormActivate"));
    m_busy = true;
    Bt_Save->setEnabled(false);
    // Detection updates stay off while m_card is read and shown. They are turned back on at the
    // end of this method and in done.
    if (m_detection)
        m_detection->SetDisableUpdate();
    setWindowTitle(QLatin1String(kAppName) + QStringLiteral(" Configurazione certificato di firma"));
    ClearDatiCertificato();
    ClearDatiCertificatoSC();
    LbCertificatoSelezionato->hide();
    // Without a card, the smart card tab is hidden, and GestioneSmartCard switches to the remote
    // tab.
    TabControl->setTabVisible(TabSmartCard, m_card.SC_TrovataSC);

    {
        // The provider list is refilled on every activation; the blocker keeps this refill from
        // emitting change signals.
        const QSignalBlocker block(CBRemoteSignatureProvider);
        CBRemoteSignatureProvider->clear();
        CBRemoteSignatureProvider->addItems(
            {QStringLiteral("Selezionare il provider per la firma remota"), QStringLiteral("ARUBA")});
    }
    Ed_FR_userName->setText(GV.FR_UserName);
    Ed_DelegatoOmbrix->setText(GV.FA_Delegato);
    ED_UserOmbrix->setText(GV.FA_User);

    // With no device configured, the card state alone decides the tab. Otherwise s_selectedTab 1
    // or 2 picks remote or automatic, and any other value, including -1, picks the smart card.
    if (GV.TipoSSCD == TipoSSCDCode::Nessuno) {
        GestioneSmartCard();
    } else if (s_selectedTab == 1) {
        TabControl->setCurrentIndex(TabFirmaRemota);
        LbCertificatoSelezionato->setText(QStringLiteral("Il certificato di firma selezionato è la Firma Remota"));
        LbCertificatoSelezionato->show();
        InitCbProviderFirmaRemota(GV.FR_UserName);
    } else if (s_selectedTab == 2) {
        TabControl->setCurrentIndex(TabFirmaAutomatica);
        LbCertificatoSelezionato->setText(QStringLiteral("Il certificato di firma selezionato è la Firma Automatica"));
        LbCertificatoSelezionato->show();
    } else {
        TabControl->setCurrentIndex(TabSmartCard);
        LbCertificatoSelezionato->setText(QStringLiteral("Il certificato di firma selezionato è la SmartCard"));
        LbCertificatoSelezionato->show();
        GestioneSmartCard();
    }
    if (m_detection)
        m_detection->SetEnableUpdate();
    m_busy = false;
}

void TFR_ConfSignature::GestioneSmartCard()
{
    LogScope scope(kUnit, QStringLiteral("GestioneSmartCard"));
    // No card: the remote tab is shown. The text set on the next line is still hidden by the last
    // line of this method, because the current tab is not the smart card tab.
    if (!m_card.SC_TrovataSC) {
        InitCbProviderFirmaRemota(GV.FR_UserName);
        Lb_DifferentCertificate->setText(QStringLiteral("Non è stata individuata alcuna SmartCard."));
        TabControl->setCurrentIndex(TabFirmaRemota);
    } else {
        TabControl->setCurrentIndex(TabSmartCard);
        // Same card means the same ATR and the same driver path as the saved configuration in GV.
        const bool sameCard = m_card.SC_ATR == GV.SC_ATR && m_card.SC_DriverPKCS11 == GV.SC_DriverPKCS11;
        if (sameCard) {
            // 53 spaces blank the label while keeping its width.
            Lb_DifferentCertificate->setText(QString(53, QLatin1Char(' ')));
            ClearDatiCertificato();
            ShowDriver(m_card.SC_DriverPKCS11);
            VisualizzaSmartCard(m_card.SC_DriverPKCS11, std::nullopt);
        } else {
            if (!GV.SC_DriverPKCS11.isEmpty())
                Lb_DifferentCertificate->setText(
                    QStringLiteral("La SmartCard inserita è diversa da quella configurata"));
            // A known ATR whose driver file exists is listed with the table's driver, without
            // asking the user.
            if (m_card.SC_TrovatoDriver && !m_card.SC_UnknowATR) {
                ClearDatiCertificato();
                ShowDriver(m_card.SC_DriverPKCS11);
                VisualizzaSmartCard(m_card.SC_DriverPKCS11, std::nullopt);
            }
            if (m_card.SC_UnknowATR) {
                // A hand-picked driver is reused only for the same unknown ATR. Example: card A
                // opens with no hand path, so the user is prompted; after ScegliDriver stores the
                // path, reopening with A lists at once, while card B brings the prompt back.
                if (s_handDriverPath.isEmpty() || s_lastUnknownATR != m_card.SC_ATR) {
                    Lb_DifferentCertificate->setText(
                        QStringLiteral("La SmartCard inserita è sconosciuta selezionare un driver"));
                    Lb_DifferentCertificate->show();
                    SetSaveText(false);
                } else {
                    ClearDatiCertificato();
                    ShowDriver(s_handDriverPath);
                    VisualizzaSmartCard(s_handDriverPath, std::nullopt);
                }
                // Recorded in both branches. Bt_SaveClick teaches the ATR table only while this
                // still equals the card's ATR.
                s_lastUnknownATR = m_card.SC_ATR;
            }
        }
    }
    // The warning label belongs to the smart card tab and is hidden on the others.
    Lb_DifferentCertificate->setVisible(TabControl->currentIndex() == TabSmartCard);
}

// Clears both combos with their signals blocked, so Cb_SelectCertChange cannot run during the
// refill. On failure the combos stay empty and false is returned.
bool TFR_ConfSignature::ConfiguraSmartCard(std::optional<int> certNum, const QString& driver)
{
    const QSignalBlocker blockSlots(Cb_SelSlot);
    const QSignalBlocker blockCerts(Cb_SelectCert);
    Cb_SelSlot->clear();
    Cb_SelectCert->clear();
    // The telvar:: qualifier calls the free function of the same name, not this member.
    const TElencoSmartCard elenco = telvar::ConfiguraSmartCard(m_storage, m_card.SC_TrovataSC, certNum, driver);
    // The message depends only on nessunoSlot; whether the listing still goes on is decided by ok.
    if (elenco.nessunoSlot)
        Prompts().MessageDlg(QStringLiteral("SmartCard non presente o Driver errato."), TMsgDlgType::Information,
                             Buttons(TMsgDlgBtn::OK));
    if (!elenco.ok)
        return false;
    Cb_SelSlot->addItems(elenco.slotDescriptions);
    // No slots gives index -1. The slot combo can be changed only when there are at least 2 slots,
    // and the certificate combo likewise.
    Cb_SelSlot->setCurrentIndex(elenco.slotDescriptions.isEmpty() ? -1 : 0);
    Cb_SelSlot->setEnabled(elenco.slotDescriptions.size() >= 2);
    Cb_SelectCert->addItems(elenco.certificati);
    Cb_SelectCert->setCurrentIndex(elenco.certificatoScelto);
    Cb_SelectCert->setEnabled(elenco.certificati.size() >= 2);
    // Overwritten either way, so data from an earlier certificate or device never stays behind.
    if (elenco.datiCert)
        FirmaCommonCode().DatiCert() = *elenco.datiCert;
    else
        FirmaCommonCode().DatiCert() = TDatiCertificato{};
    return true;
}

// A null certNum lets the listing choose the certificate. Save is set up and enabled only when the
// listing succeeds; otherwise the cleared fields stay.
void TFR_ConfSignature::VisualizzaSmartCard(const QString& driver, std::optional<int> certNum)
{
    LogScope scope(kUnit, QStringLiteral("VisualizzaSmartCard"));
    Lb_DifferentCertificate->show();
    ClearDatiCertificatoSC();
    if (!driver.isEmpty())
        ShowDriver(driver);
    if (ConfiguraSmartCard(certNum, driver)) {
        VisualizzaDatiCertificato(FirmaCommonCode().DatiCert(), false);
        SetSaveText(true);
        Bt_Save->setEnabled(true);
    }
}

void TFR_ConfSignature::VisualizzaDatiCertificato(const TDatiCertificato& d, bool automatic)
{
    LogScope scope(kUnit, QStringLiteral("VisualizzaDatiCertificato"));
    // put skips empty texts, so a missing field leaves its row blank after the clearing that comes
    // before this call.
    const auto put = [this](int row, const QString& text) {
        if (!text.isEmpty())
            m_values[row]->setText(text);
    };
    if (automatic) {
        put(0, d.Organization);
        put(1, d.Country);
        put(2, d.CF);
        if (!d.Organization.isEmpty())
            put(3, d.OrganizationUnit);
    } else {
        // Row 0 shows the given name and surname only when the certificate has a subject.
        if (!d.Subject.isEmpty())
            put(0, d.GN + QLatin1Char(' ') + d.SN);
        put(1, d.Title);
        put(2, d.CF);
        put(3, d.Organization);
        put(4, d.Country);
    }
    put(5, d.ValidFrom);
    // ScadutoCert adds its text after the end date in row 6.
    if (!d.ValidTo.isEmpty())
        m_values[6]->setText(d.ValidTo + ScadutoCert(d.ValidTo));
    // Exactly one of the two icons ends up visible: the signing icon only when the key usage
    // equals the non-repudiation value.
    const bool signing = d.KeyUsage == engine::KeyUsageNonRepudiation;
    ImgCertificatoDiFirma->setVisible(signing);
    ImgCertificatoFirmaNonValido->setVisible(!signing);
}

void TFR_ConfSignature::ClearDatiCertificato()
{
    // Captions stay as they are; only the values and the two icons are cleared.
    ImgCertificatoDiFirma->hide();
    ImgCertificatoFirmaNonValido->hide();
    for (QLabel* value : m_values)
        value->clear();
}

void TFR_ConfSignature::ClearDatiCertificatoSC()
{
    ClearDatiCertificato();
    // The blockers keep Cb_SelectCertChange, which itself calls this method, from being triggered
    // while the combos are reset to their placeholders.
    const QSignalBlocker blockDriver(EdDiriverSmartCard);
    const QSignalBlocker blockSlots(Cb_SelSlot);
    const QSignalBlocker blockCerts(Cb_SelectCert);
    EdDiriverSmartCard->clear();
    Cb_SelSlot->clear();
    Cb_SelSlot->addItem(kPleaseSlot);
    Cb_SelectCert->clear();
    Cb_SelectCert->addItem(kPleaseCert);
}

void TFR_ConfSignature::ShowDriver(const QString& driver)
{
    // Blocked so that setting the text from code is not taken for a user edit.
    const QSignalBlocker block(EdDiriverSmartCard);
    EdDiriverSmartCard->setText(driver);
}

void TFR_ConfSignature::InitCbProviderFirmaRemota(const QString& user)
{
    // Selects the ARUBA entry by its text; FormActivate puts it at index 1.
    CBRemoteSignatureProvider->setCurrentIndex(CBRemoteSignatureProvider->findText(QStringLiteral("ARUBA")));
    CBRemoteSignatureProvider->setEnabled(true);
    if (!user.isEmpty())
        Ed_FR_userName->setText(user);
    Lb_DifferentCertificate->setText(QString(53, QLatin1Char(' ')));
    Lb_DifferentCertificate->hide();
}

void TFR_ConfSignature::SetCaptions(bool automatic)
{
    for (int row = 0; row < 7; ++row)
        m_captions[row]->setText(QLatin1String(automatic ? kAutomaticCaptions[row] : kNormalCaptions[row]));
}

void TFR_ConfSignature::SetSaveText(bool configured)
{
    // m_configured tells Bt_SaveClick whether to store the choice or first check the typed driver.
    m_configured = configured;
    Bt_Save->setText(configured ? kSalva : kConfiguraSmartCard);
}

void TFR_ConfSignature::EdDiriverSmartCardChange()
{
    const QString driver = EdDiriverSmartCard->text();
    // An empty field is ignored, so clearing it shows no warning.
    if (driver.isEmpty())
        return;
    // VerificaDriverPKCS11 returns a problem text and an empty string when the file is acceptable;
    // a rejected path leaves Save as "Configura SmartCard".
    const QString problem = VerificaDriverPKCS11(driver);
    if (!problem.isEmpty()) {
        Prompts().MessageDlg(problem, TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        SetSaveText(false);
        return;
    }
    // Unlike ScegliDriver, a typed path is not stored as the hand-picked driver, and
    // SC_TrovatoDriver is left unchanged.
    const bool listed = ConfiguraSmartCard(std::nullopt, driver);
    SetSaveText(listed);
    if (listed) {
        VisualizzaDatiCertificato(FirmaCommonCode().DatiCert(), false);
        Bt_Save->setEnabled(true);
    }
}

void TFR_ConfSignature::Bt_SelDriverClick()
{
    // m_busy stays set while the modal file dialog is open, so FormActivate cannot run during it.
    m_busy = true;
    const QStringList folders = Deployment().pkcs11DriverFolders;
    QString start;
    // The dialog starts in the first configured driver folder that exists, or with an empty start
    // when none does.
    for (const QString& folder : folders) {
        if (QFileInfo(folder).isDir()) {
            start = folder;
            break;
        }
    }
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Driver PKCS#11"), start);
    m_busy = false;
    // A cancelled dialog returns an empty path, and nothing changes.
    if (!path.isEmpty())
        ScegliDriver(path);
}

void TFR_ConfSignature::ScegliDriver(const QString& path)
{
    LogScope scope(kUnit, QStringLiteral("Bt_SelDriverClick"));
    m_busy = true;
    ShowDriver(path);
    const QString problem = VerificaDriverPKCS11(path);
    if (!problem.isEmpty()) {
        // A file that is not a PKCS#11 module is never handed to the listing.
        Prompts().MessageDlg(problem, TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        SetSaveText(false);
    } else if (ConfiguraSmartCard(std::nullopt, path)) {
        m_card.SC_TrovatoDriver = true;
        // Stored as an absolute path so that GestioneSmartCard can reuse it when the same unknown
        // card comes back.
        s_handDriverPath = QFileInfo(path).absoluteFilePath();
        ClearDatiCertificato();
        VisualizzaDatiCertificato(FirmaCommonCode().DatiCert(), false);
        SetSaveText(true);
        Bt_Save->setEnabled(true);
    }
    m_busy = false;
}

void TFR_ConfSignature::Cb_SelectCertChange(int index)
{
    ClearDatiCertificatoSC();
    // The detected driver wins over the hand-picked one. The user's index is passed as certNum, so
    // the listing shows the chosen certificate.
    const QString driver = !m_card.SC_DriverPKCS11.isEmpty() ? m_card.SC_DriverPKCS11 : s_handDriverPath;
    if (!driver.isEmpty())
        ShowDriver(driver);
    VisualizzaSmartCard(driver, index);
}

void TFR_ConfSignature::BtVerificaFirmaRemotaClick()
{
    const QString user = Ed_FR_userName->text();
    // Nothing happens without a user name.
    if (user.isEmpty())
        return;
    if (FRARUBA::GetCertificateARUBA(user, Ed_Dominio->text())) {
        ClearDatiCertificato();
        VisualizzaDatiCertificato(FirmaCommonCode().DatiCert(), false);
        // After a successful check, a user name already in GV takes the place of the typed one.
        Ed_FR_userName->setText(GV.FR_UserName.isEmpty() ? user : GV.FR_UserName);
        Bt_Save->setEnabled(true);
    } else {
        Bt_Save->setEnabled(false);
    }
}

void TFR_ConfSignature::Bt_VerificaAutomaticaOmbrixClick()
{
    // Both fields are required before a password is asked for.
    if (Ed_DelegatoOmbrix->text().isEmpty() || ED_UserOmbrix->text().isEmpty()) {
        Prompts().MessageDlg(QStringLiteral("La configurazione necessita di tutti i campi."), TMsgDlgType::Error,
                             Buttons(TMsgDlgBtn::OK));
        return;
    }
    std::optional<QString> password =
        Prompts().AskPassword(QStringLiteral("Richiesta password Delegato"),
                              QStringLiteral("Inserire la Password del Delegato per firmare."));
    // A cancelled password prompt leaves GV untouched.
    if (!password)
        return;
    // GV is filled before the call because GetCetificateAutomaticoARUBA reads the credentials from
    // it; the local copy of the password is then wiped.
    GV.FA_Delegato = Ed_DelegatoOmbrix->text();
    GV.FA_User = ED_UserOmbrix->text();
    GV.FA_Password = *password;
    WipeSecret(*password);
    if (FRARUBA::GetCetificateAutomaticoARUBA(GV)) {
        ClearDatiCertificato();
        VisualizzaDatiCertificato(FirmaCommonCode().DatiCert(), true);
        Bt_Save->setEnabled(true);
    } else {
        Bt_Save->setEnabled(false);
    }
}

void TFR_ConfSignature::TabClick(int index)
{
    // Any tab change disables Save until a new check succeeds. Only tab 2 switches the captions to
    // the automatic set.
    Bt_Save->setEnabled(false);
    s_selectedTab = index;
    SetCaptions(index == TabFirmaAutomatica);
    if (index == TabSmartCard) {
        TabControl->setCurrentIndex(TabSmartCard);
        // Going back to the smart card tab runs the whole activation again, so the card state is
        // read afresh.
        FormActivate();
        return;
    }
    Lb_DifferentCertificate->hide();
    ClearDatiCertificato();
}

void TFR_ConfSignature::Bt_SaveClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_SaveClick"));
    // The current tab decides which kind of device is stored.
    const int tab = TabControl->currentIndex();
    if (tab == TabSmartCard) {
        // While not configured, Save acts as "Configura SmartCard" and only checks the typed
        // driver.
        if (!m_configured) {
            EdDiriverSmartCardChange();
            return;
        }
        const int position = Cb_SelectCert->currentIndex();
        // A certificate index of -1 gives an empty certificate text, which is passed to
        // ApplicaSmartCard.
        const TSceltaSmartCard scelta{EdDiriverSmartCard->text(), Cb_SelSlot->currentText(),
                                      position >= 0 ? Cb_SelectCert->currentText() : QString(), position,
                                      m_card.SC_ATR};
        if (scelta.certificato == kPleaseCert || !ApplicaSmartCard(GV, scelta)) {
            Prompts().MessageDlg(QStringLiteral("La configurazione non è stata realizzata con successo."),
                                 TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
            return;
        }
        Salva();
        // The table learns the driver saved for the unknown card, picked in the dialog or typed.
        const QString driverName = QFileInfo(scelta.driver).fileName();
        // Example: unknown ATR A saved with driver /x/libcard.so appends "A;libcard.so"; only the
        // file name is stored, and LocatePKCS11Driver finds it again in the driver folders.
        if (!s_lastUnknownATR.isEmpty() && !driverName.isEmpty() && s_lastUnknownATR == m_card.SC_ATR) {
            const QString line = s_lastUnknownATR + QLatin1Char(';') + driverName;
            if (AppendATRLine(DataFolder(), s_lastUnknownATR, driverName)) {
                WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("Bt_SaveClick"),
                             QStringLiteral("ATR appreso: ") + line);
            } else {
                // The device works for this run; the user learns that the card is not remembered.
                WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("Bt_SaveClick"),
                             QStringLiteral("ATR non registrato in ATR.TXT: ") + line);
                Prompts().MessageDlg(QStringLiteral("Errore la SmartCard non è stata registrata nel file ATR.TXT.\r\n"
                                                    "Al prossimo avvio si dovrà selezionare di nuovo il driver."),
                                     TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
            }
        }
        done(1);
        return;
    }
    // A failed apply disables Save and keeps the window open on the remote or automatic tab.
    if (tab == TabFirmaRemota) {
        if (!ApplicaFirmaRemota(GV, Ed_Dominio->text(), Ed_FR_userName->text(),
                                CBRemoteSignatureProvider->currentIndex())) {
            Bt_Save->setEnabled(false);
            return;
        }
    } else if (!ApplicaFirmaAutomatica(GV, Ed_DelegatoOmbrix->text(), ED_UserOmbrix->text())) {
        Bt_Save->setEnabled(false);
        return;
    }
    Salva();
    done(1);
}

// The second argument of SalvaConfigurazione is the prompt object it receives for reporting,
// together with the message text given here.
void TFR_ConfSignature::Salva()
{
    // The device chosen stays in use until the program closes, so the window still closes with OK.
    SalvaConfigurazione(
        GV, Prompts(), SaveRequest::ByUser,
        QStringLiteral("Errore la configurazione del dispositivo di firma non è stata salvata.\r\n%1\r\n"
                       "Il dispositivo scelto sarà usato fino alla chiusura del programma."));
}

void TFR_ConfSignature::bt_AnnullaClick()
{
    // Cancelling marks the smart card as not verified and closes the dialog with result 2.
    GV.SC_Verificata = false;
    done(2);
}

} // namespace telvar
