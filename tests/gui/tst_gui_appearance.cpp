// The PAdES appearance window under the offscreen platform: what it shows from the configuration,
// the position and size rules with their red labels, the typing filter, the seal choice (a file
// that is no picture keeps the seal in use), save with its field table, and cancel.

#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/uTipoFirma.h"
#include "foundation/DataFolder.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "signing/stamp/StampGeometry.h"
#include "signing/ui/FormConfFormatoFirmaPAdES.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

using namespace telvar;
using namespace telvar::test;

// Each test builds a fresh form in init over a GV set to PAdES values, drives it with key and
// mouse events, and reads its widgets by object name; cleanup destroys the form before releasing
// the state guard.
class TstGuiAppearance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheConfigurationInMillimetres();
    void positionRuleOnThePageFormat();
    void boxWithoutNumberRefusesTheSave();
    void typingKeepsAnInteger();
    void saveWritesTheFieldTable();
    void telvarSizeRule();
    void chosenSealReplacesTheOneInUse();
    void cancelChangesNothing();

private:
    void Show();
    // findChild returns nullptr when no widget carries the name, and the callers use the result at
    // once, so a renamed widget stops the test with a crash instead of a failed check.
    template <typename T> T* Child(const char* name) { return m_form->findChild<T*>(QLatin1String(name)); }
    // Replaces the box's text by typing, then leaves it with Return.
    void Type(const char* box, const QString& text)
    {
        auto* edit = Child<QLineEdit>(box);
        edit->setFocus();
        edit->selectAll();
        // With the whole text selected, one Backspace empties the box, so the typed text replaces
        // the old value instead of being inserted into it.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        // Return ends the edit, so the checks the form runs when editing finishes see the new
        // value.
        QTest::keyClick(edit, Qt::Key_Return);
    }
    static QString Resource(const QString& name)
    {
        // The seals come from the source tree named by TELVAR_TEST_SOURCE_DIR; when it is unset
        // the path starts at "/resources", and the copies in init fail.
        return qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/" + name;
    }

    // Held in an optional so that init can make a new guard for each test and cleanup can drop it.
    std::optional<ProcessStateGuard> m_state;
    ScriptedPrompts m_prompts;
    // Built in init after GV is set, so its constructor sees this test's values.
    std::unique_ptr<TFR_ConfFirmPAdES> m_form;
    // Holds the files made by the seal test and lives for the whole run.
    QTemporaryDir m_dir;
};

void TstGuiAppearance::initTestCase()
{
    // A failure here stops the run before any test, since every test copies seals into the data
    // folder.
    QVERIFY(EnsureDataFolder());
}

void TstGuiAppearance::init()
{
    m_state.emplace();
    // Each test gets fresh scripted answers and an empty record of messages, installed as the
    // prompts the form uses.
    m_prompts = ScriptedPrompts();
    SetPrompts(&m_prompts);
    for (const char* name :
         {"TelvarSeal.png", "telvarSealDefaut.png", "PAdESSeal.png", "PAdESSealDefault.png", "TimbroFake.png"}) {
        // QFile::copy does not overwrite an existing file, so without this remove a seal changed
        // by an earlier test would stay in place.
        QFile::remove(DataFilePath(name));
        QVERIFY(QFile::copy(Resource(name), DataFilePath(name)));
    }
    // With the file gone, any later existence of it proves that a save happened.
    QFile::remove(ConfigurationFilePath());
    SetFirstRunValues(GV);
    GV.LoadedConfig = true;
    GV.TipoFirma = TipoFirmaCode::PAdES;
    ApplyTipoFirmaValues(TipoFirmaCode::PAdES);
    // 72, 72, 144 and 97 points show as 26, 26, 51 and 35 mm when rounded up, e.g. 97 × 25.4 / 72
    // = 34.2 → 35.
    GV.PadesPositionX = 72;
    GV.PadesPositionY = 72;
    GV.PadesDimensionX = 144;
    GV.PadesDimensionY = 97;
    // -1 must come back unchanged in the page box while the configuration counts as loaded.
    GV.PadesPagePos = -1;
    GV.PadesMultifirma = true;
    GV.PadesAllertMultifirma = false;
    GV.GetDataFromCert = true;
    GV.GetDataFromForm = false;
    GV.GetDataFromImmage = false;
    m_form = std::make_unique<TFR_ConfFirmPAdES>();
}

void TstGuiAppearance::cleanup()
{
    // The form goes first, so it is destroyed before the guard for the state it was made under is
    // released.
    m_form.reset();
    m_state.reset();
}

void TstGuiAppearance::Show()
{
    // Cleared before each showing so that the form fills its fields from GV again; the reopen
    // checks in the first and last tests rely on this.
    m_form->SetInizializzato(false);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TstGuiAppearance::showsTheConfigurationInMillimetres()
{
    Show();
    QCOMPARE(m_form->size(), QSize(600, 395));
    QCOMPARE(Child<QTabWidget>("TabControl")->currentIndex(), 0);
    QCOMPARE(Child<QLineEdit>("Ed_PosX")->text(), QString("26"));
    QCOMPARE(Child<QLineEdit>("Ed_PosY")->text(), QString("26"));
    QCOMPARE(Child<QLineEdit>("Ed_DimX")->text(), QString("51"));
    QCOMPARE(Child<QLineEdit>("ED_DimY")->text(), QString("35"));
    QCOMPARE(Child<QLineEdit>("Ed_PaginaConFirma")->text(), QString("-1"));
    QCOMPARE(Child<QComboBox>("CB_DimensioneFoglio")->currentText(), QString("A4"));
    // Thirteen formats; the tests use index 0 for "Free", 6 for A5 and 8 for A3.
    QCOMPARE(Child<QComboBox>("CB_DimensioneFoglio")->count(), 13);
    QVERIFY(Child<QCheckBox>("CbAbilitaMultifirma")->isChecked());
    QVERIFY(!Child<QCheckBox>("CbAbilitaAllertMultifirma")->isChecked());
    QVERIFY(Child<QRadioButton>("RB_SelDatiDaCert")->isChecked());
    QVERIFY(Child<QPushButton>("SaveConf")->isEnabled());
    // PAdES has no QR code.
    QVERIFY(!Child<QComboBox>("CB_PadesPosQRCode")->isVisible());
    QVERIFY(!Child<QComboBox>("CB_PosizionamentoQRCode")->isVisible());
    for (const char* label : {"LbMsgErr", "Lb_ErrorePosizioneFirma", "Lb_ErroreDimensioneFirma"})
        QVERIFY2(Child<QLabel>(label)->isHidden(), label);
    // The preview is the stamp composed from the PAdES seal (261 x 300).
    QVERIFY(!Child<QLabel>("ImgFirma")->pixmap().isNull());
    // 300 / 261 ≈ 1.149, the seal's height over its width; the check allows 0.05 either side.
    QVERIFY(qAbs(m_form->Rapporto() - 300.0 / 261.0) < 0.05);

    // Without a loaded configuration: the defaults, 72, 72 and 144 x 97 points, page 0.
    m_form->hide();
    // The 10 set next must not show: with LoadedConfig false the box still reads 26, the default's
    // 72 points.
    GV.LoadedConfig = false;
    GV.PadesPositionX = 10;
    Show();
    QCOMPARE(Child<QLineEdit>("Ed_PosX")->text(), QString("26"));
    QCOMPARE(Child<QLineEdit>("Ed_DimX")->text(), QString("51"));
    QCOMPARE(Child<QLineEdit>("Ed_PaginaConFirma")->text(), QString("0"));
}

void TstGuiAppearance::positionRuleOnThePageFormat()
{
    Show();
    // Tab 1 holds the position, size and page boxes.
    Child<QTabWidget>("TabControl")->setCurrentIndex(1);
    auto* save = Child<QPushButton>("SaveConf");
    auto* error = Child<QLabel>("Lb_ErrorePosizioneFirma");
    // A4, width 51 mm: -60 is 150 from the left, 150 + 51 fits in 210.
    Type("Ed_PosX", "-60");
    Type("Ed_DimX", "51");
    QVERIFY(error->isHidden());
    QVERIFY(save->isEnabled());
    // -40: 170 + 51 passes the right edge.
    Type("Ed_PosX", "-40");
    Type("Ed_DimX", "51");
    QVERIFY(!error->isHidden());
    QVERIFY(!save->isEnabled());
    QCOMPARE(Child<QLabel>("LbMsgErr")->text(),
             QString::fromUtf8("La posizione selezionata del timbro eccede i margini della pagina."));
    QVERIFY(Child<QLabel>("Lb_ControlloDimPagina")->isHidden());
    // "Free" has no limit and says so.
    auto* format = Child<QComboBox>("CB_DimensioneFoglio");
    format->setCurrentIndex(0);
    QVERIFY(!Child<QLabel>("Lb_ControlloDimPagina")->isHidden());
    QVERIFY(error->isHidden());
    QVERIFY(save->isEnabled());
    // A5 (148 mm): the same position fails again on the format change alone.
    format->setCurrentIndex(6);
    QVERIFY(!error->isHidden());
    QVERIFY(!save->isEnabled());
}

void TstGuiAppearance::boxWithoutNumberRefusesTheSave()
{
    Show();
    Child<QTabWidget>("TabControl")->setCurrentIndex(1);
    // A lone "-" passes the typing filter but is no number.
    Type("Ed_PosY", "-");
    QVERIFY(!Child<QLabel>("Lb_ErrorePosizioneFirma")->isHidden());
    QVERIFY(!Child<QPushButton>("SaveConf")->isEnabled());
    // A copy of the whole record, so the refused click can be shown to leave GV as it was.
    const TRec_GV before = GV;
    // QTest can click a disabled button, but it emits no clicked signal, so the window stays open
    // and nothing is written.
    QTest::mouseClick(Child<QPushButton>("SaveConf"), Qt::LeftButton);
    QVERIFY(m_form->isVisible());
    QCOMPARE(GV.PadesPositionY, before.PadesPositionY);
    QVERIFY(!QFile::exists(ConfigurationFilePath()));

    // An emptied size box is refused too, even for PAdES where no size rule runs.
    Type("Ed_PosY", "20");
    QVERIFY(Child<QPushButton>("SaveConf")->isEnabled());
    Type("ED_DimY", "");
    QVERIFY(!Child<QPushButton>("SaveConf")->isEnabled());
    QTest::mouseClick(Child<QPushButton>("SaveConf"), Qt::LeftButton);
    QVERIFY(m_form->isVisible());
    QVERIFY(!QFile::exists(ConfigurationFilePath()));
}

void TstGuiAppearance::typingKeepsAnInteger()
{
    Show();
    Child<QTabWidget>("TabControl")->setCurrentIndex(1);
    auto* x = Child<QLineEdit>("Ed_PosX");
    x->setFocus();
    x->selectAll();
    QTest::keyClick(x, Qt::Key_Backspace);
    // The minus typed after digits is dropped; only a leading sign gets through the filter.
    QTest::keyClicks(x, "12-3");
    QCOMPARE(x->text(), QString("123"));
    // Only "45" of "4567" fits after "1234" reaches the six-character limit.
    QTest::keyClicks(x, "4567"); // at most 6 characters
    QCOMPARE(x->text(), QString("123456"));
    // The page box keeps its last number; a lone "-" saves that number.
    auto* page = Child<QLineEdit>("Ed_PaginaConFirma");
    page->setFocus();
    page->selectAll();
    QTest::keyClick(page, Qt::Key_Backspace);
    // "-2" followed by Backspace leaves "-"; the save below stores -2, the last number the box
    // held.
    QTest::keyClicks(page, "-2");
    QTest::keyClick(page, Qt::Key_Backspace);
    QCOMPARE(page->text(), QString("-"));
    Type("Ed_PosX", "10");
    QTest::mouseClick(Child<QPushButton>("SaveConf"), Qt::LeftButton);
    // Save gives result 1 and cancel gives 2; the tests check these values directly.
    QCOMPARE(m_form->result(), 1);
    QCOMPARE(GV.PadesPagePos, -2);
}

void TstGuiAppearance::saveWritesTheFieldTable()
{
    // Preset to values the save must overwrite: 0 becomes 1 and "a" becomes "b".
    GV.PadesVisibileSignature = 0;
    GV.PadesPagePosMode = "a";
    Show();
    QTest::mouseClick(Child<QRadioButton>("RB_SelDatiDaForm"), Qt::LeftButton);
    Child<QTabWidget>("TabControl")->setCurrentIndex(1);
    Child<QComboBox>("CB_DimensioneFoglio")->setCurrentIndex(8); // A3
    // A3 is 297 mm wide, so -60 means 237 mm from the left, and 237 + 60 fits.
    Type("Ed_PosX", "-60");
    Type("Ed_PosY", "25");
    Type("Ed_DimX", "60");
    Type("ED_DimY", "30");
    Type("Ed_PaginaConFirma", "2");
    // On the box itself: the check box is wider than its text.
    for (const char* name : {"CbAbilitaMultifirma", "CbAbilitaAllertMultifirma"}) {
        auto* box = Child<QCheckBox>(name);
        // x = 8 lands on the indicator, while a click at the centre can fall past the text and not
        // toggle the box.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    QTest::mouseClick(Child<QPushButton>("SaveConf"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 1);

    // Read back from the file, so the field table is checked both in GV and on disk.
    TRec_GV stored;
    QVERIFY(LoadConfiguration(stored));
    for (const TRec_GV* rec : {&GV, &stored}) {
        QCOMPARE(int(rec->PadesVisibileSignature), 1);
        QVERIFY(rec->PadesSetPosition);
        // The expected points match millimetres converted and rounded up: -60 × 72 / 25.4 =
        // -170.08 → -170, 25 → 70.87 → 71, 60 → 171, 30 → 86.
        QCOMPARE(rec->PadesPositionX, -170);
        QCOMPARE(rec->PadesPositionY, 71);
        QVERIFY(rec->PadesSetDimension);
        QCOMPARE(rec->PadesDimensioneFoglio, 8);
        QCOMPARE(rec->PadesDimensionX, 171);
        QCOMPARE(rec->PadesDimensionY, 86);
        QCOMPARE(int(rec->PadesSetPagePos), 1);
        QCOMPARE(rec->PadesPagePos, 2);
        QCOMPARE(rec->PadesPagePosMode, QString("b"));
        // Multifirma was true and the alert false in init; one click each inverts them.
        QVERIFY(!rec->PadesMultifirma);
        QVERIFY(rec->PadesAllertMultifirma);
        QVERIFY(!rec->GetDataFromCert);
        QVERIFY(rec->GetDataFromForm);
        QVERIFY(!rec->GetDataFromImmage);
    }
}

void TstGuiAppearance::telvarSizeRule()
{
    GV.TipoFirma = TipoFirmaCode::Telvar;
    ApplyTipoFirmaValues(TipoFirmaCode::Telvar); // MinDimTimbro 80 points, 29 mm
    Show();
    QVERIFY(Child<QComboBox>("CB_PadesPosQRCode")->isVisible());
    QVERIFY(Child<QComboBox>("CB_PosizionamentoQRCode")->isVisible());
    const double ratio = m_form->Rapporto();
    QVERIFY(ratio > 0.3 && ratio < 0.6);
    // The shown height was raised to the minimum and the width follows the picture.
    QVERIFY(Child<QLineEdit>("ED_DimY")->text().toInt() >= 29);

    Child<QTabWidget>("TabControl")->setCurrentIndex(1);
    Type("Ed_DimX", "40");
    // The height follows the width, rounded up; with a ratio of 0.45, 40 × 0.45 = 18.
    const int height = static_cast<int>(std::ceil(40 * ratio));
    QCOMPARE(Child<QLineEdit>("ED_DimY")->text(), QString::number(height));
    QCOMPARE(Child<QLabel>("Lb_ErroreDimensioneFirma")->isHidden(), height >= 29);
    // With the ratio below 0.6, a width of 40 mm gives at most 24 mm of height, under the 29 mm
    // minimum, so the label must show.
    QVERIFY(!Child<QLabel>("Lb_ErroreDimensioneFirma")->isHidden());
    QVERIFY(!Child<QPushButton>("SaveConf")->isEnabled());
    QCOMPARE(Child<QLabel>("LbMsgErr")->text(),
             QString::fromUtf8("La dimensione del timbro selezionata è troppo piccola."));
    // A height given: the width follows.
    Type("ED_DimY", "40");
    // The width follows the height, rounded up; with a ratio of 0.45, 40 / 0.45 = 88.9 → 89.
    QCOMPARE(Child<QLineEdit>("Ed_DimX")->text(), QString::number(static_cast<int>(std::ceil(40 / ratio))));
    QVERIFY(Child<QLabel>("Lb_ErroreDimensioneFirma")->isHidden());
    QVERIFY(Child<QPushButton>("SaveConf")->isEnabled());

    // "Minimum size": the height becomes the minimum, the width in proportion.
    QTest::mouseClick(Child<QCheckBox>("CB_DimensioneMinima"), Qt::LeftButton);
    QCOMPARE(Child<QLineEdit>("ED_DimY")->text(), QString("29"));
    QCOMPARE(Child<QLineEdit>("Ed_DimX")->text(), QString::number(static_cast<int>(std::ceil(29 / ratio))));
    QTest::mouseClick(Child<QPushButton>("SaveConf"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 1);
    // The saved size must equal what DimensioneMinimaDaSalvare gives for the 80-point minimum; the
    // height of 83 matches 29 mm = 82.2 points rounded up.
    const QSize expected = stamp::DimensioneMinimaDaSalvare(80, static_cast<int>(std::ceil(29 / ratio)), 29);
    QCOMPARE(QSize(GV.PadesDimensionX, GV.PadesDimensionY), expected);
    QCOMPARE(GV.PadesDimensionY, 83);
}

void TstGuiAppearance::chosenSealReplacesTheOneInUse()
{
    Show();
    const QString seal = DataFilePath("PAdESSeal.png");
    // The bytes from before the refused choice, kept to prove the file is untouched.
    const QByteArray original = ReadAll(seal);

    // Not a picture: refused with a message, the seal in use is kept.
    const QString text = m_dir.filePath("note.png");
    {
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    // SetSceltaFile replaces the file chooser with a function that returns this path; it captures
    // by reference, and text outlives the click.
    m_form->SetSceltaFile([&](QWidget*) { return text; });
    QTest::mouseClick(Child<QPushButton>("Bt_SelImgFirma"), Qt::LeftButton);
    QVERIFY2(m_prompts.messages().contains(QString::fromUtf8(
                 "Il file selezionato non è un'immagine leggibile.\r\nIl timbro in uso non è stato modificato.")),
             qPrintable(m_prompts.messages().join('|')));
    QCOMPARE(ReadAll(seal), original);

    // A wide JPEG replaces the seal under the seal's name, and the preview follows its shape.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::darkBlue);
    const QString jpeg = m_dir.filePath("logo.jpg");
    QVERIFY(wide.save(jpeg, "JPEG"));
    m_form->SetSceltaFile([&](QWidget*) { return jpeg; });
    QTest::mouseClick(Child<QPushButton>("Bt_SelImgFirma"), Qt::LeftButton);
    // The seal now holds the JPEG bytes unchanged, even though its name ends in .png.
    QCOMPARE(ReadAll(seal), ReadAll(jpeg));
    // 100 / 400 = 0.25, so a ratio under 0.5 shows that the preview took the wide shape.
    QVERIFY2(m_form->Rapporto() < 0.5, qPrintable(QString::number(m_form->Rapporto())));

    // Restore: the shipped default again.
    QTest::mouseClick(Child<QPushButton>("Bt_ResetDefaultImg"), Qt::LeftButton);
    QCOMPARE(ReadAll(seal), ReadAll(DataFilePath("PAdESSealDefault.png")));
    // The default seal is taller than wide, so its ratio is above 1.
    QVERIFY(m_form->Rapporto() > 1.0);

    // A missing seal is made again from the default when the window opens.
    m_form->hide();
    // Removed while the window is hidden, so the next showing must rebuild it.
    QVERIFY(QFile::remove(seal));
    Show();
    QCOMPARE(ReadAll(seal), ReadAll(DataFilePath("PAdESSealDefault.png")));
}

void TstGuiAppearance::cancelChangesNothing()
{
    Show();
    Child<QTabWidget>("TabControl")->setCurrentIndex(1);
    Type("Ed_PosX", "50");
    QTest::mouseClick(Child<QRadioButton>("RB_NoDati"), Qt::LeftButton);
    // Taken after the edits: cancel must leave GV equal to this copy.
    const TRec_GV before = GV;
    QTest::mouseClick(Child<QPushButton>("Bt_Cancel"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 2);
    QCOMPARE(GV.PadesPositionX, before.PadesPositionX);
    // The RB_NoDati click did not reach GV.
    QCOMPARE(GV.GetDataFromImmage, false);
    QVERIFY(!QFile::exists(ConfigurationFilePath()));
    // Opened again, it reloads from the configuration.
    Show();
    // 26 again, because the typed 50 was never stored.
    QCOMPARE(Child<QLineEdit>("Ed_PosX")->text(), QString("26"));
    QVERIFY(Child<QRadioButton>("RB_SelDatiDaCert")->isChecked());
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(TstGuiAppearance)
#include "tst_gui_appearance.moc"
