/*
 * A modal dialog that edits how the visible PAdES signature looks and where it goes, then stores
 * the choices in the global configuration GV and saves it. On the first show FormActivate fills
 * the boxes from GV, turning points into millimetres, or from defaults, with the widgets' signals
 * blocked, and sets m_inizializzato so later shows skip the loading and the handlers start
 * reacting. A change of data mode, seal or QR layout recomposes a sample stamp with m_composer
 * into a preview file and shows it, which also updates the seal's ratio m_ratio. Size and position
 * checks set three error flags that AggiornaErrori turns into red labels and the Save button's
 * state, and SaveConfClick writes GV only while that button is enabled.
 */
#include "signing/ui/FormConfFormatoFirmaPAdES.h"

#include "app/UserPrompts.h"
#include "app/session/ConfigurationSave.h"
#include "app/uTipoFirma.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/stamp/SealFile.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace telvar {

namespace {

// Unit name written with every log line of this dialog.
const QString kUnit = QStringLiteral("FormConfFormatoFirmaPAdES");
// Shared by the advanced tab's fixed labels and the standard tab's LbMsgErr, so both tabs show the
// same words.
const QString kTestoErrorePosizione =
    QStringLiteral("La posizione selezionata del timbro eccede i margini della pagina.");
const QString kTestoErroreDimensione = QStringLiteral("La dimensione del timbro selezionata è troppo piccola.");

// Sample stamp in the data folder; each preview composition overwrites it and the dialog then
// shows it.
QString FileAnteprima()
{
    return DataFilePath(QStringLiteral("TimbroFake.png"));
}

QLabel* EtichettaRossa(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: red;"));
    label->setWordWrap(true);
    return label;
}

// The validator belongs to the box and only limits which characters may be typed; turning the text
// into a number is left to stamp::Intero.
QLineEdit* Casella(const QString& name, const QString& pattern, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), box));
    box->setMaximumWidth(80);
    return box;
}

void ColoreTesto(QLineEdit* box, bool error)
{
    box->setStyleSheet(error ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}

} // namespace

TFR_ConfFirmPAdES::TFR_ConfFirmPAdES(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FR_ConfFirmPAdES"));
    setModal(true);
    // The layouts below are arranged for this window, which cannot be resized.
    setFixedSize(600, 395);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("TabControl"));

    // ---- "Configurazione Standard"
    auto* standard = new QWidget;
    ImgFirma = new QLabel(standard);
    ImgFirma->setObjectName(QStringLiteral("ImgFirma"));
    ImgFirma->setFrameShape(QFrame::Box);
    ImgFirma->setAlignment(Qt::AlignCenter);
    ImgFirma->setFixedSize(190, 150);
    ImgFirma->setStyleSheet(QStringLiteral("background: white;"));

    auto* dati = new QGroupBox(standard);
    RB_SelDatiDaCert = new QRadioButton(QStringLiteral("Acquisire i dati del firmatario dal certificato"), dati);
    RB_SelDatiDaCert->setObjectName(QStringLiteral("RB_SelDatiDaCert"));
    RB_SelDatiDaCert->setToolTip(
        QStringLiteral("Nell'immagine della firma vengono riportate le informazioni lette dal cerificato di firma."));
    RB_SelDatiDaForm = new QRadioButton(QStringLiteral("Richiedere i dati da inserire nel timbro"), dati);
    RB_SelDatiDaForm->setObjectName(QStringLiteral("RB_SelDatiDaForm"));
    RB_SelDatiDaForm->setToolTip(
        QStringLiteral("Le informazioni da visualizzare  nel timbro, verrannno richieste durante la firma."));
    RB_NoDati = new QRadioButton(QStringLiteral("Non vengono inseriti dati del firmatario nel timbro."), dati);
    RB_NoDati->setObjectName(QStringLiteral("RB_NoDati"));
    RB_NoDati->setToolTip(QStringLiteral("Non verranno aggiunte, nel timbro, informazioni relative al firmatario."));
    // Parented to the dialog; keeps the three data modes exclusive, so only one is checked once
    // FormActivate has picked one.
    auto* group = new QButtonGroup(this);
    group->addButton(RB_SelDatiDaCert);
    group->addButton(RB_SelDatiDaForm);
    group->addButton(RB_NoDati);
    auto* datiLayout = new QVBoxLayout(dati);
    datiLayout->addWidget(RB_SelDatiDaCert);
    datiLayout->addWidget(RB_SelDatiDaForm);
    datiLayout->addWidget(RB_NoDati);

    CB_DimensioneMinima = new QCheckBox(QStringLiteral("Imposta dimensione minima"), standard);
    CB_DimensioneMinima->setObjectName(QStringLiteral("CB_DimensioneMinima"));
    Lb_PadesPosQRCode = new QLabel(QStringLiteral("Posizione QRCode"), standard);
    CB_PadesPosQRCode = new QComboBox(standard);
    CB_PadesPosQRCode->setObjectName(QStringLiteral("CB_PadesPosQRCode"));
    CB_PadesPosQRCode->addItems({QStringLiteral("Destra"), QStringLiteral("Sinistra")});
    Lb_PosizionamentoQRCode = new QLabel(QStringLiteral("Posizionamento QRCode"), standard);
    CB_PosizionamentoQRCode = new QComboBox(standard);
    CB_PosizionamentoQRCode->setObjectName(QStringLiteral("CB_PosizionamentoQRCode"));
    CB_PosizionamentoQRCode->addItems({QStringLiteral("Sovrapposto"), QStringLiteral("Affiancato")});
    Bt_ResetDefaultImg = new QPushButton(QStringLiteral("Ritorna all'Immagine di Default"), standard);
    Bt_ResetDefaultImg->setObjectName(QStringLiteral("Bt_ResetDefaultImg"));
    Bt_ResetDefaultImg->setToolTip(
        QStringLiteral("Ricarica l'immagine del timbro da usare nella firma fornita con l'applicazione."));
    Bt_SelImgFirma = new QPushButton(QStringLiteral("Seleziona Immagine Firma"), standard);
    Bt_SelImgFirma->setObjectName(QStringLiteral("Bt_SelImgFirma"));
    Bt_SelImgFirma->setToolTip(QStringLiteral("Seleziona ed imposta un immagine del timbro da usare nella firma."));
    LbMsgErr = EtichettaRossa(QStringLiteral("LbMsgErr"), QString(), standard);

    auto* qr = new QGridLayout;
    qr->addWidget(Lb_PadesPosQRCode, 0, 0);
    qr->addWidget(CB_PadesPosQRCode, 0, 1);
    qr->addWidget(Lb_PosizionamentoQRCode, 1, 0);
    qr->addWidget(CB_PosizionamentoQRCode, 1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(dati);
    right->addWidget(CB_DimensioneMinima);
    right->addLayout(qr);
    right->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(ImgFirma);
    left->addWidget(Bt_ResetDefaultImg);
    left->addWidget(Bt_SelImgFirma);
    left->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* standardLayout = new QVBoxLayout(standard);
    standardLayout->addLayout(top);
    standardLayout->addWidget(LbMsgErr);
    m_tabs->addTab(standard, QStringLiteral("Configurazione Standard"));

    // ---- "Configurazione Avanzata"
    auto* advanced = new QWidget;
    CB_DimensioneFoglio = new QComboBox(advanced);
    CB_DimensioneFoglio->setObjectName(QStringLiteral("CB_DimensioneFoglio"));
    Lb_ControlloDimPagina =
        EtichettaRossa(QStringLiteral("Lb_ControlloDimPagina"),
                       QStringLiteral("Nessun controllo sulla dimensione della pagina è possibile!"), advanced);
    // Position and page boxes accept minus signs anywhere ("1-2" passes the pattern) and
    // FiltraTesto cleans what is typed; size boxes take up to four digits only.
    Ed_PosX = Casella(QStringLiteral("Ed_PosX"), QStringLiteral("[-0-9]{0,6}"), advanced);
    Ed_PosY = Casella(QStringLiteral("Ed_PosY"), QStringLiteral("[-0-9]{0,6}"), advanced);
    Ed_DimX = Casella(QStringLiteral("Ed_DimX"), QStringLiteral("[0-9]{0,4}"), advanced);
    ED_DimY = Casella(QStringLiteral("ED_DimY"), QStringLiteral("[0-9]{0,4}"), advanced);
    Ed_PaginaConFirma = Casella(QStringLiteral("Ed_PaginaConFirma"), QStringLiteral("[-0-9]{0,4}"), advanced);
    Lb_ErrorePosizioneFirma =
        EtichettaRossa(QStringLiteral("Lb_ErrorePosizioneFirma"), kTestoErrorePosizione, advanced);
    Lb_ErroreDimensioneFirma =
        EtichettaRossa(QStringLiteral("Lb_ErroreDimensioneFirma"), kTestoErroreDimensione, advanced);
    CbAbilitaMultifirma = new QCheckBox(QStringLiteral("Abilitare possibilità di apporre più firme"), advanced);
    CbAbilitaMultifirma->setObjectName(QStringLiteral("CbAbilitaMultifirma"));
    CbAbilitaAllertMultifirma =
        new QCheckBox(QStringLiteral("Abilita la segnalazione che si sta firmando un documento già firmato"), advanced);
    CbAbilitaAllertMultifirma->setObjectName(QStringLiteral("CbAbilitaAllertMultifirma"));
    // Default before any configuration; FormActivate replaces it when a configuration is loaded.
    CbAbilitaAllertMultifirma->setChecked(true);

    auto* lbPos = new QLabel(QStringLiteral("Posizione della Firma X Y in mm"), advanced);
    lbPos->setToolTip(QStringLiteral("Posizione dell'angolo in basso a sinistra del timbro. La posizione ha l'origine "
                                     "degli assi in basso a sinistra del documento."));
    auto* lbDim = new QLabel(QStringLiteral("Dimensione della Firma Larghezza Altezza in mm"), advanced);
    lbDim->setToolTip(QStringLiteral("Dimensioni del timbro X = larghezza e Y = Altezza. L'altezza minima è 25,4 mm"));
    auto* lbPag1 = new QLabel(
        QStringLiteral("Indica la pagina su cui apporre il timbro.  La prima pagina è la pagina 0."), advanced);
    auto* lbPag2 = new QLabel(
        QStringLiteral("L'ultima pagina è la -1, la penultima è la -2 ecc. Il documento è considerato un anello ."),
        advanced);
    for (QLabel* l : {lbPag1, lbPag2})
        l->setToolTip(QStringLiteral("Indica la pagina su cui apporre il timbro.  Se la pagina è successiva all'ultima "
                                     "viene posto sull'ultima."));

    auto* grid = new QGridLayout(advanced);
    grid->addWidget(new QLabel(QStringLiteral("Formato della pagina"), advanced), 0, 0);
    grid->addWidget(CB_DimensioneFoglio, 0, 1);
    grid->addWidget(Lb_ControlloDimPagina, 0, 2, 1, 2);
    grid->addWidget(lbPos, 1, 0);
    grid->addWidget(Ed_PosX, 1, 1);
    grid->addWidget(Ed_PosY, 1, 2);
    grid->addWidget(lbDim, 2, 0);
    grid->addWidget(Ed_DimX, 2, 1);
    grid->addWidget(ED_DimY, 2, 2);
    grid->addWidget(lbPag1, 3, 0, 1, 3);
    grid->addWidget(lbPag2, 4, 0, 1, 3);
    grid->addWidget(Ed_PaginaConFirma, 5, 1);
    grid->addWidget(Lb_ErrorePosizioneFirma, 6, 0, 1, 4);
    grid->addWidget(Lb_ErroreDimensioneFirma, 7, 0, 1, 4);
    grid->addWidget(CbAbilitaMultifirma, 8, 0, 1, 4);
    grid->addWidget(CbAbilitaAllertMultifirma, 9, 0, 1, 4);
    grid->setRowStretch(10, 1);
    m_tabs->addTab(advanced, QStringLiteral("Configurazione Avanzata"));

    // ---- status bar
    SaveConf = new QPushButton(QStringLiteral("Salva"), this);
    SaveConf->setObjectName(QStringLiteral("SaveConf"));
    SaveConf->setToolTip(QStringLiteral("Salva le informazioni sul formato della firma nella configurazione."));
    Bt_Cancel = new QPushButton(QStringLiteral("Annulla"), this);
    Bt_Cancel->setObjectName(QStringLiteral("Bt_Cancel"));
    Bt_Cancel->setToolTip(QStringLiteral("Abbandona la funzione senza modificare la configurazione."));
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    bar->addWidget(SaveConf);
    bar->addWidget(Bt_Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(bar);

    // FormCreate: the page formats.
    for (const stamp::FormatoPagina& f : stamp::FormatiPagina())
        CB_DimensioneFoglio->addItem(QString::fromLatin1(f.nome));

    // Only the newly checked button reacts, so one switch composes the preview once, not twice;
    // nothing happens before initialisation.
    for (QRadioButton* rb : {RB_SelDatiDaCert, RB_SelDatiDaForm, RB_NoDati})
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            if (on && m_inizializzato)
                AggiornaAnteprima();
        });
    connect(CB_DimensioneMinima, &QCheckBox::toggled, this, [this] {
        if (m_inizializzato)
            AggiornaAnteprima();
    });
    // A new QR layout changes the composed stamp and so its ratio; for Telvar the width is derived
    // again from the kept height.
    for (QComboBox* cb : {CB_PadesPosQRCode, CB_PosizionamentoQRCode})
        connect(cb, &QComboBox::currentIndexChanged, this, [this] {
            if (!m_inizializzato)
                return;
            AggiornaAnteprima();
            if (Telvar())
                RegolaDimensione(false);
        });
    // Connected only after the formats were added, so filling the combo does not run the page-size
    // handler.
    connect(CB_DimensioneFoglio, &QComboBox::currentIndexChanged, this, &TFR_ConfFirmPAdES::CB_DimensioneFoglioChange);
    // textEdited fires only on typing, so the setText inside FiltraTesto does not trigger it
    // again.
    for (QLineEdit* box : {Ed_PosX, Ed_PosY, Ed_PaginaConFirma})
        connect(box, &QLineEdit::textEdited, this, [this, box](const QString& text) { FiltraTesto(box, text); });
    // For Telvar the height follows the new width; in both cases the X position is checked with
    // the new width.
    connect(Ed_DimX, &QLineEdit::editingFinished, this, [this] {
        if (Telvar())
            RegolaDimensione(true);
        RegolaPosizione(true);
    });
    connect(ED_DimY, &QLineEdit::editingFinished, this, [this] {
        if (Telvar())
            RegolaDimensione(false);
        RegolaPosizione(false);
    });
    // A position typed off the page is caught when its box is left, not only after a size change.
    connect(Ed_PosX, &QLineEdit::editingFinished, this, [this] { RegolaPosizione(true); });
    connect(Ed_PosY, &QLineEdit::editingFinished, this, [this] { RegolaPosizione(false); });
    connect(Bt_ResetDefaultImg, &QPushButton::clicked, this, &TFR_ConfFirmPAdES::Bt_ResetDefaultImgClick);
    connect(Bt_SelImgFirma, &QPushButton::clicked, this, &TFR_ConfFirmPAdES::Bt_SelImgFirmaClick);
    connect(SaveConf, &QPushButton::clicked, this, &TFR_ConfFirmPAdES::SaveConfClick);
    connect(Bt_Cancel, &QPushButton::clicked, this, &TFR_ConfFirmPAdES::Bt_CancelClick);

    // Kept as a member so Bt_SelImgFirmaClick only needs a callable that returns a path, empty
    // when nothing was chosen; it opens in the Documents folder with the listed image types.
    m_sceltaFile = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(
            owner, QString(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            QStringLiteral("All Images (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;Jpeg (*.jpg *.jpeg);;Png (*.png);;"
                           "Tiff (*.tif *.tiff);;Bmp (*.bmp)"));
    };
}

TFR_ConfFirmPAdES::~TFR_ConfFirmPAdES() = default;

// Read from GV on each call, so every handler follows the signature type in force when it runs.
bool TFR_ConfFirmPAdES::Telvar() const
{
    return GV.TipoFirma == TipoFirmaCode::Telvar;
}

void TFR_ConfFirmPAdES::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

// Raising, the title and the first tab happen on every show; the loading below runs only on the
// first.
void TFR_ConfFirmPAdES::FormActivate()
{
    raise();
    activateWindow();
    setWindowTitle(QApplication::applicationName() + QStringLiteral(" Configurazione aspetto della firma"));
    m_tabs->setCurrentIndex(0);
    if (m_inizializzato)
        return;
    LogScope scope(kUnit, QStringLiteral("FormActivate"));

    // Blocking these widgets keeps setChecked and setCurrentIndex below from running the preview
    // and size handlers while values are half loaded; the blockers lift when the function returns.
    // The line edits need none, as their handlers use textEdited and editingFinished, which
    // setText does not emit.
    const QSignalBlocker b1(CB_DimensioneMinima), b2(CB_DimensioneFoglio), b3(CB_PadesPosQRCode),
        b4(CB_PosizionamentoQRCode), b5(RB_SelDatiDaCert), b6(RB_SelDatiDaForm), b7(RB_NoDati);
    LbMsgErr->clear();
    LbMsgErr->hide();
    Lb_ErrorePosizioneFirma->hide();
    Lb_ErroreDimensioneFirma->hide();
    Lb_ControlloDimPagina->hide();
    m_erroreX = m_erroreY = m_erroreDimensione = false;
    for (QLineEdit* box : {Ed_PosX, Ed_PosY, Ed_DimX, ED_DimY})
        ColoreTesto(box, false);
    CB_DimensioneMinima->setChecked(false);

    const bool telvar = Telvar();
    for (QWidget* w : {static_cast<QWidget*>(Lb_PadesPosQRCode), static_cast<QWidget*>(CB_PadesPosQRCode),
                       static_cast<QWidget*>(Lb_PosizionamentoQRCode), static_cast<QWidget*>(CB_PosizionamentoQRCode)})
        w->setVisible(telvar);
    // Minimum stamp height in millimetres for this signature type, used by the size rules and by
    // the preview's minimum.
    m_minimo = stamp::DimensioneMinimaMm(telvar, MinDimTimbro());
    if (!telvar) {
        Ed_PosX->setText(QStringLiteral("0"));
        Ed_PosY->setText(QStringLiteral("0"));
    }

    // The combo's handler is blocked, so the A4 page size is also set by hand.
    CB_DimensioneFoglio->setCurrentIndex(stamp::kFormatoA4);
    const stamp::FormatoPagina& a4 = stamp::FormatiPagina()[stamp::kFormatoA4];
    m_pagina = QSize(a4.larghezza, a4.altezza);

    const QString seal = DataFilePath(stamp::NomeSigillo(telvar));
    QString error;
    // A failure to make the seal available is only logged; the dialog still opens.
    if (!stamp::AssicuraSigillo(seal, DataFilePath(stamp::NomeSigilloDefault(telvar)), &error))
        WriteExceptionLine(kUnit, QStringLiteral("FormActivate"), QStringLiteral("Exception"), error);

    // Set before the values are loaded; the blockers above still silence their widgets until the
    // function ends.
    m_inizializzato = true;
    if (GV.LoadedConfig) {
        // GV keeps points; the boxes show millimetres.
        Ed_PosX->setText(QString::number(stamp::PuntiInMm(GV.PadesPositionX)));
        Ed_PosY->setText(QString::number(stamp::PuntiInMm(GV.PadesPositionY)));
        QSize shown(stamp::PuntiInMm(GV.PadesDimensionX), stamp::PuntiInMm(GV.PadesDimensionY));
        if (telvar)
            shown = stamp::DimensioneTelvarMostrata(GV.PadesDimensionX, GV.PadesDimensionY, MinDimTimbro());
        Ed_DimX->setText(QString::number(shown.width()));
        ED_DimY->setText(QString::number(shown.height()));
        Ed_PaginaConFirma->setText(QString::number(GV.PadesPagePos));
        m_ultimaPagina = GV.PadesPagePos;
        CbAbilitaMultifirma->setChecked(GV.PadesMultifirma);
        CbAbilitaAllertMultifirma->setChecked(GV.PadesAllertMultifirma);
        // Each combo has two entries, so a stored value outside 0..1 is pulled to the nearest one.
        CB_PadesPosQRCode->setCurrentIndex(std::clamp(GV.PadesPosQRCode, 0, 1));
        CB_PosizionamentoQRCode->setCurrentIndex(std::clamp(GV.PosizionamentoQRCode, 0, 1));
        // The first true flag wins: certificate, then form, then no data. With none set, GV itself
        // is switched to certificate data, even if the dialog is later cancelled.
        if (GV.GetDataFromCert) {
            RB_SelDatiDaCert->setChecked(true);
        } else if (GV.GetDataFromForm) {
            RB_SelDatiDaForm->setChecked(true);
        } else if (GV.GetDataFromImmage) {
            RB_NoDati->setChecked(true);
        } else {
            GV.GetDataFromCert = true;
            RB_SelDatiDaCert->setChecked(true);
        }
        AggiornaAnteprima();
        if (telvar) {
            // A stored Telvar height below the minimum is raised to it; the height is then derived
            // again from the width box.
            if (auto h = stamp::Intero(ED_DimY->text()); h && *h < m_minimo)
                ED_DimY->setText(QString::number(m_minimo));
            RegolaDimensione(true);
        }
        AggiornaErrori();
    } else {
        // Defaults in points (position 72, size 144 x 97), converted for the millimetre boxes.
        Ed_PosX->setText(QString::number(stamp::PuntiInMm(72)));
        Ed_PosY->setText(QString::number(stamp::PuntiInMm(72)));
        Ed_DimX->setText(QString::number(stamp::PuntiInMm(144)));
        ED_DimY->setText(QString::number(stamp::PuntiInMm(97)));
        Ed_PaginaConFirma->setText(QStringLiteral("0"));
        m_ultimaPagina = 0;
        RB_SelDatiDaCert->setChecked(true);
        // The seal itself is shown, not a composed preview; this also sets m_ratio for the size
        // rule below.
        MostraImmagine(seal);
        if (telvar)
            RegolaDimensione(true);
        AggiornaErrori();
    }
}

void TFR_ConfFirmPAdES::MostraImmagine(const QString& file)
{
    // An unreadable file clears the picture and leaves m_ratio at its previous value.
    const QImage picture(file);
    if (picture.isNull() || picture.width() <= 0) {
        ImgFirma->clear();
        return;
    }
    // Height over width: a 600 x 400 picture gives about 0.667, so a 60 mm wide stamp takes 40 mm
    // of height.
    m_ratio = double(picture.height()) / picture.width();
    // Scaled 4 pixels smaller than the label on each axis, leaving room for the box frame.
    ImgFirma->setPixmap(QPixmap::fromImage(
        picture.scaled(ImgFirma->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TFR_ConfFirmPAdES::AggiornaAnteprima()
{
    // With no button checked the certificate mode is used.
    const quint8 dataMode = RB_SelDatiDaForm->isChecked() ? DatiDaForm
                            : RB_NoDati->isChecked()      ? DatiDaImmagine
                                                          : DatiDaCertificato;
    const bool telvar = Telvar();
    // Sample QR text: the deployment's verification address followed by fixed placeholder fields.
    const QString sampleQr = Deployment().qrVerificationUrl() + QStringLiteral("?;;") +
                             QStringLiteral("SQ:0306;bla bla bla bla bla bla bla bla; bla bla bla bla bla bla bla "
                                            "bla; nome file;20180617;");
    // now is left invalid so the stamp carries the current time; showError lets mode 2 report
    // through a message box.
    TContestoTimbro context;
    context.disclaimer = GV.Disclaimer;
    context.showError = [](const QString& message) {
        Prompts().MessageDlg(message, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
    };
    try {
        // The "no data" choice is composed too, so the preview shows the seal without lines.
        m_composer.CostruisciEvidenzaGrafica(true, telvar ? TipoFirmaCode::Telvar : TipoFirmaCode::PAdES, sampleQr,
                                             dataMode, CB_PosizionamentoQRCode->currentIndex(),
                                             CB_PadesPosQRCode->currentIndex(), FileAnteprima(), context);
    } catch (const EStampError& e) {
        // A failed composition is only logged; the file shown next may be an earlier preview.
        WriteExceptionLine(kUnit, QStringLiteral("AggiornaAnteprima"), EStampError::className(), e.message());
    }
    MostraImmagine(FileAnteprima());
    if (!telvar)
        return;
    // For Telvar the size is forced to the minimum when the width box holds no number, when its
    // derived height falls below the minimum, or when the minimum box is ticked: minimum 26 and
    // ratio 0.6 give width ceil(43.3) = 44 and height 26.
    const auto width = stamp::Intero(Ed_DimX->text());
    if (!width || std::ceil(*width * m_ratio) < m_minimo || CB_DimensioneMinima->isChecked()) {
        Ed_DimX->setText(QString::number(static_cast<int>(std::ceil(m_minimo / m_ratio))));
        ED_DimY->setText(QString::number(m_minimo));
    }
}

void TFR_ConfFirmPAdES::RegolaDimensione(bool widthGiven)
{
    // widthGiven picks the box the user typed in; the other box receives the derived value.
    QLineEdit* given = widthGiven ? Ed_DimX : ED_DimY;
    const auto value = stamp::Intero(given->text());
    if (!value) {
        // No number to derive from: the size cannot be saved.
        m_erroreDimensione = true;
        ColoreTesto(given, true);
        AggiornaErrori();
        return;
    }
    // The stamp rules return both sides and which of them breaks the limits; each box is coloured
    // on its own while the single flag covers both.
    const stamp::EsitoDimensione e = widthGiven ? stamp::RegolaDimensioneDaLarghezza(*value, m_ratio, m_minimo)
                                                : stamp::RegolaDimensioneDaAltezza(*value, m_ratio, m_minimo);
    (widthGiven ? ED_DimY : Ed_DimX)->setText(QString::number(widthGiven ? e.height : e.width));
    ColoreTesto(Ed_DimX, e.widthFails);
    ColoreTesto(ED_DimY, e.heightFails);
    m_erroreDimensione = !e.ok();
    AggiornaErrori();
}

void TFR_ConfFirmPAdES::RegolaPosizione(bool asseX)
{
    // An empty or unparsable box counts as an error on its axis, as does a stamp running off the
    // page.
    const auto position = stamp::Intero((asseX ? Ed_PosX : Ed_PosY)->text());
    const auto size = stamp::Intero((asseX ? Ed_DimX : ED_DimY)->text());
    const int page = asseX ? m_pagina.width() : m_pagina.height();
    const bool error = !position || !size || !stamp::PosizioneNellaPagina(*position, *size, page);
    (asseX ? m_erroreX : m_erroreY) = error;
    ColoreTesto(asseX ? Ed_PosX : Ed_PosY, error);
    AggiornaErrori();
}

void TFR_ConfFirmPAdES::AggiornaErrori()
{
    const bool posizione = m_erroreX || m_erroreY;
    Lb_ErrorePosizioneFirma->setVisible(posizione);
    Lb_ErroreDimensioneFirma->setVisible(m_erroreDimensione);
    // The standard tab shows one message, the size error taking precedence over the position one.
    LbMsgErr->setText(m_erroreDimensione ? kTestoErroreDimensione : posizione ? kTestoErrorePosizione : QString());
    LbMsgErr->setVisible(posizione || m_erroreDimensione);
    // Saving waits until neither rule objects, whichever ran last.
    SaveConf->setEnabled(!posizione && !m_erroreDimensione);
}

void TFR_ConfFirmPAdES::CB_DimensioneFoglioChange(int index)
{
    // Indices outside the format list, such as -1 from an emptied combo, are ignored.
    if (index < 0 || index >= static_cast<int>(stamp::FormatiPagina().size()))
        return;
    const stamp::FormatoPagina& f = stamp::FormatiPagina()[static_cast<std::size_t>(index)];
    m_pagina = QSize(f.larghezza, f.altezza);
    // Only the first format shows the warning that the page size cannot be checked.
    Lb_ControlloDimPagina->setVisible(index == 0);
    // Both axes are checked again against the new page size.
    RegolaPosizione(true);
    RegolaPosizione(false);
}

void TFR_ConfFirmPAdES::FiltraTesto(QLineEdit* box, const QString& text)
{
    const QString kept = stamp::FiltroIntero(text);
    // Only a changed text is written back, so valid typing keeps its cursor where it is.
    if (kept != text) {
        box->setText(kept);
        box->setCursorPosition(kept.size());
    }
    // The page box remembers its last number: a number replaces it, an empty box gives 0, and a
    // partial entry such as "-" keeps the previous one, which SaveConfClick falls back to.
    if (box == Ed_PaginaConFirma)
        m_ultimaPagina = stamp::Intero(kept).value_or(kept.isEmpty() ? 0 : m_ultimaPagina);
}

void TFR_ConfFirmPAdES::Bt_ResetDefaultImgClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_ResetDefaultImgClick"));
    const bool telvar = Telvar();
    QString error;
    // Puts the default seal in place of the one in use; on failure the current seal and preview
    // stay as they were.
    if (!stamp::SostituisciSigillo(DataFilePath(stamp::NomeSigilloDefault(telvar)),
                                   DataFilePath(stamp::NomeSigillo(telvar)), &error)) {
        WriteExceptionLine(kUnit, QStringLiteral("Bt_ResetDefaultImgClick"), QStringLiteral("Exception"), error);
        Prompts().MessageDlg(QStringLiteral("Non è stato possibile ripristinare l'immagine di default del timbro."),
                             TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        return;
    }
    // The composer reads the seal again because its file changed; for Telvar the width then
    // follows the kept height with the new ratio.
    AggiornaAnteprima();
    if (telvar)
        RegolaDimensione(false);
}

void TFR_ConfFirmPAdES::Bt_SelImgFirmaClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_SelImgFirmaClick"));
    // Cancelling the picker gives an empty name and leaves everything unchanged.
    const QString chosen = m_sceltaFile ? m_sceltaFile(this) : QString();
    if (chosen.isEmpty())
        return;
    QString error;
    // The chosen picture takes the place of the seal in use; a failure leaves the current seal.
    if (!stamp::SostituisciSigillo(chosen, DataFilePath(stamp::NomeSigillo(Telvar())), &error)) {
        WriteExceptionLine(kUnit, QStringLiteral("Bt_SelImgFirmaClick"), QStringLiteral("Exception"), error);
        Prompts().MessageDlg(QStringLiteral("Il file selezionato non è un'immagine leggibile.\r\nIl timbro in uso non "
                                            "è stato modificato."),
                             TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        return;
    }
    AggiornaAnteprima();
    if (Telvar())
        RegolaDimensione(false);
}

void TFR_ConfFirmPAdES::SaveConfClick()
{
    LogScope scope(kUnit, QStringLiteral("SaveConfClick"));
    // A box without a number cannot be converted: the save is refused with the error label.
    RegolaPosizione(true);
    RegolaPosizione(false);
    const auto posX = stamp::Intero(Ed_PosX->text());
    const auto posY = stamp::Intero(Ed_PosY->text());
    const auto dimX = stamp::Intero(Ed_DimX->text());
    const auto dimY = stamp::Intero(ED_DimY->text());
    // Missing or non-positive sizes also block the save.
    if (!dimX || !dimY || *dimX <= 0 || *dimY <= 0) {
        m_erroreDimensione = true;
        AggiornaErrori();
    }
    // Any missing number or a disabled Save leaves GV untouched and the dialog open.
    if (!posX || !posY || !dimX || !dimY || !SaveConf->isEnabled())
        return;

    GV.PadesVisibileSignature = 1;
    GV.PadesSetPosition = true;
    // Millimetres from the boxes are stored as points.
    GV.PadesPositionX = stamp::MmInPunti(*posX);
    GV.PadesPositionY = stamp::MmInPunti(*posY);
    GV.PadesSetDimension = true;
    GV.PadesDimensioneFoglio = CB_DimensioneFoglio->currentIndex();
    // With the minimum box ticked the stored size comes from stamp::DimensioneMinimaDaSalvare
    // instead of the boxes.
    if (CB_DimensioneMinima->isChecked()) {
        const QSize size = stamp::DimensioneMinimaDaSalvare(MinDimTimbro(), *dimX, *dimY);
        GV.PadesDimensionX = size.width();
        GV.PadesDimensionY = size.height();
    } else {
        GV.PadesDimensionX = stamp::MmInPunti(*dimX);
        GV.PadesDimensionY = stamp::MmInPunti(*dimY);
    }
    GV.PadesSetPagePos = 1;
    // An unparsable page box falls back to the last number typed in it.
    GV.PadesPagePos = stamp::Intero(Ed_PaginaConFirma->text()).value_or(m_ultimaPagina);
    GV.PadesPosQRCode = CB_PadesPosQRCode->currentIndex();
    GV.PosizionamentoQRCode = CB_PosizionamentoQRCode->currentIndex();
    GV.PadesPagePosMode = QStringLiteral("b");
    GV.PadesMultifirma = CbAbilitaMultifirma->isChecked();
    GV.PadesAllertMultifirma = CbAbilitaAllertMultifirma->isChecked();
    // The three flags come from the exclusive group, so at most one is true.
    GV.GetDataFromCert = RB_SelDatiDaCert->isChecked();
    GV.GetDataFromForm = RB_SelDatiDaForm->isChecked();
    GV.GetDataFromImmage = RB_NoDati->isChecked();
    // A refusal is told; the settings hold until the program closes.
    SalvaConfigurazione(GV, Prompts(), SaveRequest::ByUser);
    // Result 1 marks a save; the dialog closes whether or not the configuration was written.
    done(1);
}

void TFR_ConfFirmPAdES::Bt_CancelClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_CancelClick"));
    // Result 2 marks a cancel; GV keeps its values, apart from a data-mode default FormActivate
    // may have set.
    done(2);
}

// Escape and closing the window go through the same path as Annulla, so they are logged and end
// with 2.
void TFR_ConfFirmPAdES::reject()
{
    Bt_CancelClick();
}

} // namespace telvar
