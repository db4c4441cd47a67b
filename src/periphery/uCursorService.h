#pragma once

namespace telvar {

// Cursor values as the callers use them: 0 default (no override), -2 arrow, -6 diagonal size,
// -11 hourglass, -22 move; others map to the nearest shape.
enum TCursorValue : int {
    crDefault = 0,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crHourGlass = -11,
    crHandPoint = -21,
    crSizeAll = -22
};

// Process-wide cursor override: while it is not 0 every widget shows it, whatever cursor the
// widget asks for. 0 removes the override.
void SetAppCursor(int cursor);
int GetAppCursor();

} // namespace telvar
