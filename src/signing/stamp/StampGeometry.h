#pragma once

#include <QSize>
#include <QString>

#include <array>
#include <optional>

// The geometry of the stamp placement window and of the appearance window as plain functions, so
// that the windows only move pixels and the numbers are tested without widgets.
namespace telvar::stamp {

// ---- Placement window -------------------------------------------------------------------------

// PDF points per screen pixel for a page of the given size in points on a screen of the given
// size in pixels: 1 when the page (with the window's frame and bottom panel) fits, else the larger
// of the two shrink factors.
float ScalaPagina(double pageWidth, double pageHeight, QSize screen);

// The pixel size of a page shown at scale s.
QSize PaginaInPixel(double pageWidth, double pageHeight, float s);

// The stamp rectangle on the shown page: left edge x and lower edge y (a pixel row counted from
// the top), width and height in pixels.
struct RettangoloPixel {
    double x = 0;
    double y = 0;
    int width = 0;
    int height = 0;
};

// The rectangle of a stamp of w x h points whose lower-left corner is at (X, Y) points on a page
// pageHeight points high, shown at scale s.
RettangoloPixel RettangoloDaPunti(int X, int Y, int w, int h, double pageHeight, float s);

// Holds the rectangle inside a page of the given pixel size: flush with the right or left edge,
// its lower edge on the bottom, its upper edge on the top.
void MantieniSullaPagina(RettangoloPixel& r, QSize page);

// The position in points (origin at the lower-left corner) of a rectangle moved on the page.
struct PosizionePunti {
    int X = 0;
    int Y = 0;
};
PosizionePunti PosizioneDaRettangolo(const RettangoloPixel& r, QSize page, float s);

// A resize drag inside the rectangle.
struct Ridimensionamento {
    int w = 0; // stamp size in points
    int h = 0;
    double ratio = 1; // w / h fixed when the window was initialised
    int minimo = 0;   // the smallest width and height (MinDimTimbro) for the Telvar type, 0 otherwise
    double left = 0;  // left edge in points
    double top = 0;   // distance in points from the lower edge to the page's top
    double pageWidth = 0;
};
// The new size after the pointer moved by (dx, dy) pixels at scale s, or nothing when the step is
// too short or the move has no horizontal part (the pointer position is then not taken).
std::optional<QSize> Ridimensiona(const Ridimensionamento& r, int dx, int dy, float s);

// What OK hands back and, with "save in the configuration", what it stores.
struct ConfigurazionePosizione {
    int padesPositionX = 0;
    int padesPositionY = 0;
    int padesPagePos = 0;
};
// A chosen coordinate of 0 becomes 1.
int CoordinataConfermata(int value);
// The values to store for the chosen position and page, keeping a stored negative value measured
// from the far edge (or from the last page).
ConfigurazionePosizione PosizioneDaSalvare(int X, int Y, int page, int pageCount, int pageWidth, int pageHeight,
                                           const ConfigurazionePosizione& stored);

// ---- Appearance window ------------------------------------------------------------------------

// Millimetres typed become points; points are shown as millimetres (both rounded up).
int MmInPunti(int mm);
int PuntiInMm(int points);

// The page formats of the appearance window, width x height in millimetres; Free has no limit.
struct FormatoPagina {
    const char* nome;
    int larghezza;
    int altezza;
};
inline constexpr int kFormatoA4 = 7;
const std::array<FormatoPagina, 13>& FormatiPagina();

// The smallest stamp dimension in millimetres: MinDimTimbro for the Telvar type, 5 for PAdES.
int DimensioneMinimaMm(bool telvar, int minDimTimbroPoints);

// The size rule: one side given, the other follows the picture's ratio (height / width).
struct EsitoDimensione {
    int width = 0;
    int height = 0;
    bool widthFails = false;
    bool heightFails = false;
    bool ok() const { return !widthFails && !heightFails; }
};
EsitoDimensione RegolaDimensioneDaLarghezza(int width, double ratio, int minimo);
EsitoDimensione RegolaDimensioneDaAltezza(int height, double ratio, int minimo);

// The position rule for one axis, all in millimetres: a negative position is counted from the far
// edge; the stamp must end on the page.
bool PosizioneNellaPagina(int position, int stampSize, int pageSize);

// The size stored with "minimum size" checked: the minimum height and the width in proportion to
// the boxes, in points.
QSize DimensioneMinimaDaSalvare(int minDimTimbroPoints, int widthMm, int heightMm);

// The size shown for a Telvar stamp whose configured height is below the minimum, in millimetres.
QSize DimensioneTelvarMostrata(int dimensionXPoints, int dimensionYPoints, int minDimTimbroPoints);

// The typing filter of the position and page boxes: a text that is not an integer loses its last
// character, except a one-character text (a lone "-").
QString FiltroIntero(const QString& text);

// The box's number, or nothing when it holds none.
std::optional<int> Intero(const QString& text);

} // namespace telvar::stamp
