/*
 * Converts stamp geometry between PDF points, screen pixels and millimetres for the placement and
 * appearance windows. The placement window takes a scale from ScalaPagina and maps a position in
 * points to a pixel rectangle with RettangoloDaPunti. It keeps that rectangle on the page with
 * MantieniSullaPagina and maps it back to points with PosizioneDaRettangolo; Ridimensiona resizes
 * in points at the same scale. The appearance-window helpers check typed sizes and positions in
 * millimetres against the page formats and the minimum size. All functions are stateless apart
 * from the static table of formats.
 */
#include "signing/stamp/StampGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace telvar::stamp {

namespace {

// Room the placement window keeps round the page: the screen's edges, the frame, the bottom panel.
constexpr double kMargineSchermo = 70;
// Added to the page's own height and width before they are compared with the room left on the
// screen.
constexpr double kMargineVerticale = 75;
constexpr double kMargineOrizzontale = 25;

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int Round(double v)
{
    return static_cast<int>(std::lround(v));
}

} // namespace

float ScalaPagina(double pageWidth, double pageHeight, QSize screen)
{
    const double availableWidth = std::trunc(screen.width() - kMargineSchermo);
    const double availableHeight = std::trunc(screen.height() - kMargineSchermo);
    const double needHeight = pageHeight + kMargineVerticale;
    const double needWidth = pageWidth + kMargineOrizzontale;
    // Example: an A4 page of 595 x 842 points on a 1366 x 768 screen leaves 698 rows for 917
    // needed, so sh is about 1.314, while the 620 points of width fit in 1296 and sw stays 1.
    const float sh = availableHeight < std::ceil(needHeight) ? float(needHeight / availableHeight) : 1.0f;
    const float sw = availableWidth < std::ceil(needWidth) ? float(needWidth / availableWidth) : 1.0f;
    // The larger factor shrinks the page enough to fit both ways; s is points per pixel, so the
    // other functions divide by it.
    return std::max(sh, sw);
}

QSize PaginaInPixel(double pageWidth, double pageHeight, float s)
{
    return {Round(pageWidth / s), Round(pageHeight / s)};
}

RettangoloPixel RettangoloDaPunti(int X, int Y, int w, int h, double pageHeight, float s)
{
    RettangoloPixel r;
    // The lower edge is flipped to a pixel row counted from the top and truncated, while the sizes
    // are rounded.
    r.x = std::trunc(X / double(s));
    r.y = std::trunc((pageHeight - Y) / double(s));
    r.width = Round(w / double(s));
    r.height = Round(h / double(s));
    return r;
}

void MantieniSullaPagina(RettangoloPixel& r, QSize page)
{
    // The right edge is tested first and the left last, so a stamp wider than the page ends with x
    // = 0.
    if (Round(r.x) + r.width > page.width())
        r.x = page.width() - r.width;
    if (r.x < 0)
        r.x = 0;
    // y is the lower edge: it may not pass below the bottom row, and it stays at least one stamp
    // height down so the upper edge is not above the top.
    if (Round(r.y) > page.height())
        r.y = page.height();
    if (Round(r.y) < r.height)
        r.y = r.height;
}

PosizionePunti PosizioneDaRettangolo(const RettangoloPixel& r, QSize page, float s)
{
    const double widthPoints = std::trunc(page.width() * double(s));
    const double heightPoints = std::trunc(page.height() * double(s));
    PosizionePunti p;
    double x = r.x * s;
    if (x + r.width * double(s) > widthPoints)
        x = widthPoints - r.width * double(s);
    p.X = std::max(0, Round(x));
    // The max keeps the upper bound at least as large as the lower bound, which std::clamp
    // requires.
    const double lower =
        std::clamp(r.y * double(s), r.height * double(s), std::max(heightPoints, r.height * double(s)));
    // Example: page 842 points high, r.y 400 pixels at s 1.5 gives a lower edge 600 points from
    // the top, so Y is 242.
    p.Y = std::max(0, Round(heightPoints - lower));
    return p;
}

std::optional<QSize> Ridimensiona(const Ridimensionamento& r, int dx, int dy, float s)
{
    // Example: dx 10, dy 6 at s 1.5 gives sqrt(16) * 1.5 = 6, which is not above 6, so nothing
    // changes.
    const double step = std::sqrt(double(std::abs(dx) + std::abs(dy))) * s;
    if (step <= 6 || dx == 0)
        return std::nullopt;
    int w = r.w;
    int h = r.h;
    // The width step is scaled by the ratio so that w / h is kept; only the sign of dx chooses
    // growing or shrinking.
    const int dw = Round(step * r.ratio);
    const int dh = Round(step);
    if (dx > 0) {
        w += dw;
        h += dh;
    } else {
        w -= dw;
        h -= dh;
    }
    if (r.minimo > 0 && (h < r.minimo || w < r.minimo)) {
        w = Round(r.minimo * r.ratio);
        h = r.minimo;
    }
    // The page edges are checked after the minimum, so the right edge and then the top win over
    // it.
    if (r.left + w > r.pageWidth) {
        w = Round(r.pageWidth - r.left);
        h = Round(w / r.ratio);
    }
    if (h > r.top) {
        h = Round(r.top);
        w = Round(h * r.ratio);
    }
    // A stamp shrunk to nothing cannot be drawn or signed: the smallest is one point high.
    if (w < 1 || h < 1) {
        // Example: ratio 2 gives h = max(1, lround(0.5)) = 1 and w = 2.
        h = std::max(1, Round(1 / r.ratio));
        w = std::max(1, Round(h * r.ratio));
    }
    return QSize(w, h);
}

int CoordinataConfermata(int value)
{
    // CoordinataConfigurata reads 0 as the far edge, so a stamp placed against the near edge is
    // kept there as 1.
    return value == 0 ? 1 : value;
}

ConfigurazionePosizione PosizioneDaSalvare(int X, int Y, int page, int pageCount, int pageWidth, int pageHeight,
                                           const ConfigurazionePosizione& stored)
{
    ConfigurazionePosizione out;
    // Example: page 595 wide and X 400 give -195, which CoordinataConfigurata turns back into 595
    // - 195 = 400 when the stamp is at most 195 wide.
    out.padesPositionX = stored.padesPositionX < 0 ? X - pageWidth : X;
    out.padesPositionY = stored.padesPositionY < 0 ? Y - pageHeight : Y;
    // Example: page 8 of 10 is stored as -3, and PaginaConfigurata(-3, 10) gives 10 - 2 = 8; a
    // positive value is stored counted from 0.
    out.padesPagePos = stored.padesPagePos < 0 ? -(pageCount - page + 1) : page - 1;
    return out;
}

int MmInPunti(int mm)
{
    // Both conversions round up, so 10 mm become 29 points and 29 points are shown as 11 mm.
    return static_cast<int>(std::ceil(mm / 0.352777777));
}

int PuntiInMm(int points)
{
    return static_cast<int>(std::ceil(points * 0.352777778));
}

const std::array<FormatoPagina, 13>& FormatiPagina()
{
    // The order matters: kFormatoA4 is index 7, and INT_MAX for Free is what PosizioneNellaPagina
    // tests for.
    static const std::array<FormatoPagina, 13> formats{{
        {"Free", INT_MAX, INT_MAX},
        {"A10", 26, 37},
        {"A9", 37, 52},
        {"A8", 52, 74},
        {"A7", 74, 105},
        {"A6", 105, 148},
        {"A5", 148, 210},
        {"A4", 210, 297},
        {"A3", 297, 420},
        {"A2", 420, 594},
        {"A1", 594, 841},
        {"A0", 841, 1189},
        {"2A0", 1189, 1682},
    }};
    return formats;
}

int DimensioneMinimaMm(bool telvar, int minDimTimbroPoints)
{
    return telvar ? PuntiInMm(minDimTimbroPoints) : 5;
}

EsitoDimensione RegolaDimensioneDaLarghezza(int width, double ratio, int minimo)
{
    EsitoDimensione e;
    e.width = width;
    // The ratio is height over width, so width 50 at ratio 0.5 gives a height of 25.
    e.height = static_cast<int>(std::ceil(width * ratio));
    e.widthFails = width < minimo;
    e.heightFails = e.height < minimo;
    return e;
}

EsitoDimensione RegolaDimensioneDaAltezza(int height, double ratio, int minimo)
{
    EsitoDimensione e;
    e.height = height;
    e.width = ratio > 0 ? static_cast<int>(std::ceil(height / ratio)) : 0;
    // With ratio 0 or less the width is 0 and never fails; otherwise it is compared with the width
    // that the minimum height would need.
    e.widthFails = ratio > 0 && e.width < static_cast<int>(std::ceil(minimo / ratio));
    e.heightFails = height < minimo;
    return e;
}

bool PosizioneNellaPagina(int position, int stampSize, int pageSize)
{
    if (pageSize == INT_MAX) // "Free": no page to stay on, whichever edge the position counts from
        return true;
    // Worked in long long so that adding the page size and the stamp size cannot overflow int;
    // example: -60 on a 297 mm page with a 50 mm stamp starts at 237 and ends at 287, inside.
    const long long from = position < 0 ? static_cast<long long>(position) + pageSize : position;
    return static_cast<long long>(pageSize) >= from + stampSize;
}

QSize DimensioneMinimaDaSalvare(int minDimTimbroPoints, int widthMm, int heightMm)
{
    const int h = PuntiInMm(minDimTimbroPoints);
    // Example: a minimum of 57 points is 21 mm, and boxes of 60 x 30 give a width of 42 mm; stored
    // as 120 x 60 points. A height of 0 keeps the typed width.
    const int w = heightMm != 0 ? Round(double(h) * widthMm / heightMm) : widthMm;
    return {MmInPunti(w), MmInPunti(h)};
}

QSize DimensioneTelvarMostrata(int dimensionXPoints, int dimensionYPoints, int minDimTimbroPoints)
{
    if (dimensionYPoints >= minDimTimbroPoints || dimensionYPoints <= 0)
        return {PuntiInMm(dimensionXPoints), PuntiInMm(dimensionYPoints)};
    // The factor is a whole number rounded up: 100 x 20 points with minimum 57 gives factor 3,
    // shown as 106 x 21 mm.
    const int factor = static_cast<int>(std::ceil(double(minDimTimbroPoints) / dimensionYPoints));
    return {PuntiInMm(factor * dimensionXPoints), PuntiInMm(minDimTimbroPoints)};
}

QString FiltroIntero(const QString& text)
{
    // Only one character is dropped per call, so "12ab" becomes "12a".
    if (text.size() <= 1 || Intero(text))
        return text;
    return text.left(text.size() - 1);
}

std::optional<int> Intero(const QString& text)
{
    bool ok = false;
    // Spaces round the number are ignored, and QString::toInt also fails on values outside int.
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace telvar::stamp
