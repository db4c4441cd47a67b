// The stamp placement window driven with real mouse events under the offscreen platform: moving,
// resizing, page changes, saving in the configuration, cancel and reuse; then a batch placed
// through the window whose signed PDF verifies and shows the stamp where the rectangle was.

#include "HsmFixture.h"
#include "ListHost.h"
#include "PdfTestSupport.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/session/uFirmaCommonCode.h"
#include "app/uTipoFirma.h"
#include "app/ui/GuiShellServices.h"
#include "foundation/DataFolder.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "signing/batch/uFirmaPAdES.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/stamp/StampPlacement.h"
#include "signing/ui/FormPDFPlaceSignature.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace telvar;
using namespace telvar::test;

namespace {

// An A4 document of `pages` pages; page k carries a black block k * 20 points wide at its top left,
// so each page looks different.
QString MakeDocument(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int k = 1; k <= pages; ++k) {
        if (k > 1)
            writer.newPage();
        painter.fillRect(QRect(20, 20, k * 20, 20), Qt::black);
    }
    painter.end();
    return path;
}

bool IsRed(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y) == QColor(255, 0, 0);
}

} // namespace

class TstGuiPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dragMovesTheStampAndKeepsItOnThePage();
    void dragInsideResizes();
    void pageChangeKeepsTheSize();
    void okSavesInTheConfiguration();
    void cancelAndReuse();
    void unreadableFileLeavesOnlyCancel();
    void rotatedPageShownAsItStands();
    void batchPlacedThroughTheWindowVerifies();

private:
    // Shows the window for `file` with the stamp configured at (x, y) on `page`.
    void Show(const QString& file, int pageCount, int page, int x, int y);
    QWidget* View() { return m_form->findChild<QWidget*>(QStringLiteral("ImgPaginaPdf")); }
    template <typename T> T* Child(const char* name) { return m_form->findChild<T*>(QLatin1String(name)); }
    void Drag(QPoint from, QPoint to)
    {
        QTest::mouseMove(View(), from);
        QTest::mousePress(View(), Qt::LeftButton, {}, from);
        QTest::mouseMove(View(), to);
        QTest::mouseRelease(View(), Qt::LeftButton, {}, to);
    }

    QTemporaryDir m_dir;
    QString m_doc;
    std::optional<ProcessStateGuard> m_state;
    std::unique_ptr<TFrmPDFPlaceSignature> m_form;
};

void TstGuiPlacement::initTestCase()
{
    QVERIFY(EnsureDataFolder());
    m_doc = MakeDocument(m_dir.filePath("five.pdf"), 5);
}

void TstGuiPlacement::init()
{
    m_state.emplace();
    GV.TipoFirma = TipoFirmaCode::PAdES;
    ApplyTipoFirmaValues(TipoFirmaCode::PAdES);
    GV.PadesDimensionX = 144;
    GV.PadesDimensionY = 97;
    GV.PadesPositionX = 100;
    GV.PadesPositionY = 100;
    GV.PadesPagePos = 0;
    m_form = std::make_unique<TFrmPDFPlaceSignature>();
    m_form->SetDimensioneSchermo(QSize(1920, 1080)); // one pixel per point for A4
}

void TstGuiPlacement::cleanup()
{
    m_form.reset();
    m_state.reset();
}

void TstGuiPlacement::Show(const QString& file, int pageCount, int page, int x, int y)
{
    m_form->Prepara({file, pageCount, page, x, y, 595, 842});
    m_form->SetReinizializza(true);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TstGuiPlacement::dragMovesTheStampAndKeepsItOnThePage()
{
    Show(m_doc, 5, 1, 100, 100);
    QCOMPARE(m_form->Scala(), 1.0f);
    QCOMPARE(m_form->DimensionePaginaPixel(), QSize(595, 842));
    const int panel = m_form->findChild<QWidget*>(QStringLiteral("PanelBottom"))->height();
    QCOMPARE(m_form->size(), QSize(595 + 25, panel + 842 + 45));
    // The rectangle at the configured position: lower edge 842 - 100 from the top.
    QCOMPARE(m_form->Rettangolo().x, 100.0);
    QCOMPARE(m_form->Rettangolo().y, 742.0);
    QImage shown = static_cast<TPaginaPdfView*>(View())->Immagine();
    QVERIFY(IsRed(shown, 100, 742 - 97));
    QVERIFY(IsRed(shown, 100 + 72, 742));
    QVERIFY(!IsRed(shown, 150, 700)); // outline only

    // Grabbed outside the rectangle: its lower-left corner follows the pointer.
    Drag({400, 300}, {350, 400});
    QCOMPARE(m_form->Rettangolo().x, 350.0);
    QCOMPARE(m_form->Rettangolo().y, 400.0);
    shown = static_cast<TPaginaPdfView*>(View())->Immagine();
    QVERIFY(IsRed(shown, 350, 303));
    QVERIFY(!IsRed(shown, 100, 742 - 97)); // the old rectangle is gone

    // Past the right edge and the top: flush with both.
    Drag({50, 50}, {590, 20});
    QCOMPARE(m_form->Rettangolo().x, 595.0 - 144);
    QCOMPARE(m_form->Rettangolo().y, 97.0);

    // Into the lower-left corner: OK hands back 1, 1 rather than 0, 0.
    Drag({500, 500}, {-30, 900});
    QTest::mouseClick(Child<QPushButton>("Sb_OkPosition"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 1);
    const TPosizionamentoScelto chosen = m_form->Scelto();
    QCOMPARE(chosen.X, 1);
    QCOMPARE(chosen.Y, 1);
    QCOMPARE(chosen.Pagina, 1);
    QCOMPARE(QSize(chosen.Larghezza, chosen.Altezza), QSize(144, 97));
    QCOMPARE(chosen.MantieniPerTutti, false);
}

void TstGuiPlacement::dragInsideResizes()
{
    Show(m_doc, 5, 1, 100, 100);
    // Inside the rectangle (100..244, 645..742): right and a little down grows it.
    Drag({150, 700}, {190, 709});
    QCOMPARE(m_form->DimensioneTimbro(), QSize(154, 104));
    QCOMPARE(m_form->Rettangolo().width, 154);
    QCOMPARE(m_form->Rettangolo().height, 104);
    // The lower-left corner stays: the stamp grows up and to the right.
    QCOMPARE(m_form->Rettangolo().x, 100.0);
    QCOMPARE(m_form->Rettangolo().y, 742.0);
    // Straight down changes nothing.
    Drag({150, 700}, {150, 740});
    QCOMPARE(m_form->DimensioneTimbro(), QSize(154, 104));
    // Left shrinks.
    Drag({200, 700}, {160, 691});
    QCOMPARE(m_form->DimensioneTimbro(), QSize(144, 97));

    QTest::mouseClick(Child<QPushButton>("Sb_OkPosition"), Qt::LeftButton);
    QCOMPARE(m_form->Scelto().X, 100);
    QCOMPARE(m_form->Scelto().Y, 100);

    // The Telvar type does not go below MinDimTimbro (80 points).
    GV.TipoFirma = TipoFirmaCode::Telvar;
    ApplyTipoFirmaValues(TipoFirmaCode::Telvar);
    Show(m_doc, 5, 1, 100, 100);
    Drag({230, 700}, {-300, 700});
    QCOMPARE(m_form->DimensioneTimbro(), QSize(119, 80));
}

void TstGuiPlacement::pageChangeKeepsTheSize()
{
    Show(m_doc, 5, 2, 100, 100);
    auto* selector = Child<QSpinBox>("Sb_SelettorePagina");
    QCOMPARE(selector->value(), 2);
    QCOMPARE(selector->maximum(), 5);
    const QImage second = static_cast<TPaginaPdfView*>(View())->Immagine();
    QCOMPARE(second.pixelColor(20 + 2 * 20 - 5, 30), QColor(Qt::black));
    QCOMPARE(second.pixelColor(20 + 3 * 20 - 5, 30), QColor(Qt::white));

    Drag({150, 700}, {190, 709});
    Drag({400, 300}, {300, 300});
    selector->setFocus();
    QTest::keyClick(selector, Qt::Key_Up);
    QCOMPARE(selector->value(), 3);
    const QImage third = static_cast<TPaginaPdfView*>(View())->Immagine();
    QCOMPARE(third.pixelColor(20 + 3 * 20 - 5, 30), QColor(Qt::black));
    // The configured position again, with the size the user made.
    QCOMPARE(m_form->Rettangolo().x, 100.0);
    QCOMPARE(m_form->Rettangolo().y, 742.0);
    QCOMPARE(m_form->DimensioneTimbro(), QSize(154, 104));

    // Reset: the configured page and size.
    QTest::mouseClick(Child<QPushButton>("Sb_Riposiziona"), Qt::LeftButton);
    QCOMPARE(selector->value(), 2);
    QCOMPARE(m_form->DimensioneTimbro(), QSize(144, 97));
    QTest::mouseClick(Child<QPushButton>("Sb_OkPosition"), Qt::LeftButton);
    QCOMPARE(m_form->Scelto().Pagina, 2);
}

void TstGuiPlacement::okSavesInTheConfiguration()
{
    // Stored values measured from the far edges and from the last page stay so.
    SetFirstRunValues(GV); // a configuration of the current format
    GV.PadesDimensionX = 144;
    GV.PadesDimensionY = 97;
    GV.PadesPagePos = -1;
    GV.PadesPositionX = -200;
    GV.PadesPositionY = 100;
    Show(m_doc, 5, 5, 395, 100);
    auto* selector = Child<QSpinBox>("Sb_SelettorePagina");
    selector->setValue(3);
    Drag({400, 300}, {300, 500});
    QTest::mouseClick(Child<QCheckBox>("Cb_SalvaInConfigurazione"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>("Cb_MantieniPerTuttiDocumenti"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("Sb_OkPosition"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 1);
    QCOMPARE(m_form->Scelto().X, 300);
    QCOMPARE(m_form->Scelto().Y, 342);
    QCOMPARE(m_form->Scelto().Pagina, 3);
    QVERIFY(m_form->Scelto().MantieniPerTutti);
    QCOMPARE(GV.PadesPagePos, -3);
    QCOMPARE(GV.PadesPositionX, 300 - 595);
    QCOMPARE(GV.PadesPositionY, 342);
    TRec_GV stored;
    QVERIFY(LoadConfiguration(stored));
    QCOMPARE(stored.PadesPagePos, -3);
    QCOMPARE(stored.PadesPositionX, 300 - 595);
    QCOMPARE(stored.PadesPositionY, 342);
    QCOMPARE(stored.PadesDimensionX, 144);
    QCOMPARE(stored.PadesDimensionY, 97);
}

void TstGuiPlacement::cancelAndReuse()
{
    Show(m_doc, 5, 1, 100, 100);
    QTest::mouseClick(Child<QCheckBox>("Cb_MantieniPerTuttiDocumenti"), Qt::LeftButton);
    Drag({150, 700}, {190, 709});
    const TRec_GV before = GV;
    QTest::mouseClick(Child<QPushButton>("Sb_AnnullaFirma"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 2);
    QVERIFY(!m_form->Scelto().MantieniPerTutti);
    QVERIFY(!Child<QCheckBox>("Cb_MantieniPerTuttiDocumenti")->isChecked());
    QVERIFY(m_form->Reinizializza());
    QCOMPARE(GV.PadesDimensionX, before.PadesDimensionX);

    // Shown again for the next file: the size comes fresh from the configuration.
    Show(m_doc, 5, 1, 100, 100);
    QCOMPARE(m_form->DimensioneTimbro(), QSize(144, 97));
    QVERIFY(!Child<QCheckBox>("Cb_MantieniPerTuttiDocumenti")->isChecked());
    // Closing the window counts as cancel.
    m_form->close();
    QCOMPARE(m_form->result(), 2);
}

void TstGuiPlacement::unreadableFileLeavesOnlyCancel()
{
    const QString broken = m_dir.filePath("broken.pdf");
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\nnot really a document\n");
    }
    Show(broken, 1, 1, 100, 100);
    QVERIFY(!Child<QPushButton>("Sb_OkPosition")->isEnabled());
    QVERIFY(!Child<QSpinBox>("Sb_SelettorePagina")->isEnabled());
    QVERIFY(Child<QPushButton>("Sb_AnnullaFirma")->isEnabled());
    QTest::mouseClick(Child<QPushButton>("Sb_AnnullaFirma"), Qt::LeftButton);
    QCOMPARE(m_form->result(), 2);
    // The next, readable file gets the buttons back.
    Show(m_doc, 5, 1, 100, 100);
    QVERIFY(Child<QPushButton>("Sb_OkPosition")->isEnabled());
}

void TstGuiPlacement::rotatedPageShownAsItStands()
{
    // The rectangle is placed on the page as a reader sees it, the frame the signer writes in.
    const QString rotated = FixturePdf("rotated.pdf");
    const auto facts = engine::pdf::ReadPdfFacts(rotated.toStdString());
    QVERIFY(facts);
    for (int page = 1; page <= facts->pageCount(); ++page) {
        const auto& pf = facts->pages[std::size_t(page - 1)];
        Show(rotated, facts->pageCount(), page, 100, 100);
        QCOMPARE(m_form->DimensionePaginaPixel(), QSize(pf.displayedWidth(), pf.displayedHeight()));
        m_form->hide();
    }
}

void TstGuiPlacement::batchPlacedThroughTheWindowVerifies()
{
    QTemporaryDir work;
    HsmTokens hsm = CopyHsmTokens(work.filePath("tokens"), QStringLiteral("FIRMA"));
    QVERIFY2(hsm.ok(), qPrintable(hsm.error));
    QString error;
    const QString nss = CreateNssDatabase(work.filePath("nss"), hsm.ca(), &error);
    QVERIFY2(!nss.isEmpty(), qPrintable(error));
    QFile::remove(DataFilePath("PAdESSeal.png"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/PAdESSeal.png",
                        DataFilePath("PAdESSeal.png")));

    ScriptedPrompts prompts;
    prompts.pins = {hsm.pin};
    SetPrompts(&prompts);
    GuiShellServices services;
    SetServices(services.All());
    RegisterPAdESSigner();
    GV.SC_DriverPKCS11 = hsm.orderedModule;
    GV.PadesVisibileSignature = 1;
    GV.GetDataFromCert = true;
    GV.GetDataFromForm = false;
    GV.GetDataFromImmage = false;
    const QString input = MakeDocument(work.filePath("contratto.pdf"), 2);

    // The user drags the rectangle's lower-left corner to (200, 500) on page 2 and confirms.
    int shown = 0;
    std::function<void()> drive = [&] {
        auto* window = qobject_cast<TFrmPDFPlaceSignature*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) {
            QTimer::singleShot(20, drive);
            return;
        }
        ++shown;
        window->findChild<QSpinBox*>(QStringLiteral("Sb_SelettorePagina"))->setValue(2);
        QWidget* view = window->findChild<QWidget*>(QStringLiteral("ImgPaginaPdf"));
        const qreal s = window->Scala();
        const QPoint from(5, 5);
        const QPoint to(qRound(200 / s), qRound((842 - 300) / s));
        QTest::mouseMove(view, from);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Sb_OkPosition")), Qt::LeftButton);
    };
    QTimer::singleShot(0, drive);
    ListHost host(QStringList{input});
    TStatoPosizionamento placed;
    host.Run(TipoFirmaCode::PAdES, TipoSSCDCode::SmartCard, [&](BatchRun& run) { DoFirmaPAdES(run, placed); });
    QCOMPARE(shown, 1);
    QCOMPARE(host.MarksText(), QString("S"));

    const QString output = host.File(0).NomeFilePdfSigned;
    const PdfsigReport report = RunPdfsig(nss, output);
    QVERIFY2(report.valid == 1 && report.trusted == 1, qPrintable(report.text));
    QCOMPARE(placed.Pagina, 2);
    const QImage page = RenderPage(output, 2, work.path());
    const int height = AltezzaTimbro(placed.Larghezza, 600, 689);
    const QRect stamp(placed.X, page.height() - placed.Y - height, placed.Larghezza, height);
    // Near (200, 300) whatever the screen's scale made of the drag.
    QVERIFY2(qAbs(placed.X - 200) <= 2 && qAbs(placed.Y - 300) <= 2,
             qPrintable(QString("%1 %2").arg(placed.X).arg(placed.Y)));
    int dark = 0;
    for (int y = stamp.top(); y <= stamp.bottom(); ++y)
        for (int x = stamp.left(); x <= stamp.right(); ++x)
            dark += qGray(page.pixel(x, y)) < 200;
    QVERIFY2(dark > 100, qPrintable(QString::number(dark)));
    for (int y = stamp.top(); y <= stamp.bottom(); ++y)
        for (int x = stamp.left() - 30; x < stamp.left() - 3; ++x)
            QVERIFY(qGray(page.pixel(x, y)) > 240);
    // Page 1 carries no stamp.
    const QImage first = RenderPage(output, 1, work.path());
    for (int y = stamp.top(); y <= stamp.bottom(); y += 3)
        for (int x = stamp.left(); x <= stamp.right(); x += 3)
            QVERIFY(qGray(first.pixel(x, y)) > 240);
}

QTEST_MAIN(TstGuiPlacement)
#include "tst_gui_placement.moc"
