// The stamp placement window on a 1-page and on a 1000-page PDF, side by side: the time from
// showing the window to the page drawn, median of several showings. The window renders only the
// page it shows, so the ratio should stay near 1 (the page count is read, the pages are not drawn).
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_placement
#include "foundation/uGlobalDefinitions.h"
#include "signing/ui/FormPDFPlaceSignature.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace telvar;

namespace {

QString MakeDocument(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int k = 1; k <= pages; ++k) {
        if (k > 1)
            writer.newPage();
        painter.drawText(QPointF(72, 72), QStringLiteral("Pagina %1").arg(k));
        painter.fillRect(QRectF(72, 100, 400, 600), QColor(200, 200, 255));
    }
    return path;
}

double MedianShowMs(TFrmPDFPlaceSignature& form, const QString& file, int pages, int reps)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        form.Prepara({file, pages, pages, 100, 100, 595, 842});
        form.SetReinizializza(true);
        QElapsedTimer timer;
        timer.start();
        form.show(); // the page is opened and drawn while the window is shown
        times.push_back(timer.nsecsElapsed() / 1e6);
        form.hide();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString one = MakeDocument(dir.filePath("one.pdf"), 1);
    const QString many = MakeDocument(dir.filePath("many.pdf"), 1000);
    GV.PadesDimensionX = 144;
    GV.PadesDimensionY = 97;
    TFrmPDFPlaceSignature form;
    form.SetDimensioneSchermo(QSize(1920, 1080));
    MedianShowMs(form, one, 1, 2); // warm-up
    double oneMs = 0;
    double manyMs = 0;
    // Interleaved, so both see the same machine load.
    std::vector<double> a;
    std::vector<double> b;
    for (int round = 0; round < 5; ++round) {
        a.push_back(MedianShowMs(form, one, 1, 3));
        b.push_back(MedianShowMs(form, many, 1000, 3));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    oneMs = a[a.size() / 2];
    manyMs = b[b.size() / 2];
    std::printf("placement window shown, 1 page:     %8.1f ms\n", oneMs);
    std::printf("placement window shown, 1000 pages: %8.1f ms\n", manyMs);
    std::printf("ratio 1000 / 1:                     %8.2f\n", manyMs / oneMs);
    return 0;
}
