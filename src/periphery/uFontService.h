#pragma once

#include <QString>

namespace telvar {

// The interface-wide font: the system font found at start, the chosen one (used by every
// control) and the one shown by the font window. Stored in section "GUI" of the configuration.
struct FontSettings {
    QString systemFamily;
    double systemSize = 0;
    QString chosenFamily;
    double chosenSize = 0;
    QString shownFamily;
    double shownSize = 0;
};

FontSettings& Fonts();

// Start-up: takes the system font, reads "FontName"/"FontSize" of section "GUI" when the
// configuration file exists, and makes the chosen font the application font when it differs.
void InitFontSettings();

// Writes the chosen font to section "GUI" when the configuration file exists.
void SaveFontSettings();

} // namespace telvar
