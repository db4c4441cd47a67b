/*
 * Keeps one process-wide override cursor on Qt's stack and maps the TCursorValue numbers to Qt
 * shapes. g_pushed records whether an override is pushed, so repeated calls replace it instead of
 * stacking, and 0 pops it exactly once.
 */
#include "periphery/uCursorService.h"

#include <QCursor>
#include <QGuiApplication>

namespace telvar {

namespace {

// Holds the last value passed, unmapped ones included; GetAppCursor returns it as given.
int g_override = 0;
bool g_pushed = false;

Qt::CursorShape Shape(int cursor)
{
    switch (cursor) {
    case crArrow:
        return Qt::ArrowCursor;
    case crCross:
        return Qt::CrossCursor;
    case crIBeam:
        return Qt::IBeamCursor;
    case crSizeNESW:
        return Qt::SizeBDiagCursor;
    case crSizeNS:
        return Qt::SizeVerCursor;
    case crSizeNWSE:
        return Qt::SizeFDiagCursor;
    case crSizeWE:
        return Qt::SizeHorCursor;
    case crHourGlass:
        return Qt::WaitCursor;
    case crHandPoint:
        return Qt::PointingHandCursor;
    case crSizeAll:
        return Qt::SizeAllCursor;
    // Any value without its own case, such as -5, shows the arrow.
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace

void SetAppCursor(int cursor)
{
    g_override = cursor;
    if (cursor == crDefault) {
        if (g_pushed)
            QGuiApplication::restoreOverrideCursor();
        g_pushed = false;
        return;
    }
    // Setting -11 and then -22 pushes the wait cursor once and then swaps it for the size-all
    // cursor, so a single 0 clears both.
    if (g_pushed) {
        QGuiApplication::changeOverrideCursor(QCursor(Shape(cursor)));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(Shape(cursor)));
        g_pushed = true;
    }
}

int GetAppCursor()
{
    return g_override;
}

} // namespace telvar
