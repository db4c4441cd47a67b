/*
 * Holds the single FontSettings of the process and moves it between the system font, the GUI
 * section of the configuration and the application font.
 */
#include "periphery/uFontService.h"

#include "foundation/uGestioneIniFile.h"
#include "foundation/uLogger.h"

#include <QApplication>
#include <QFont>

namespace telvar {

FontSettings& Fonts()
{
    // The settings are built on the first call and shared by every caller, the font dialog
    // included.
    static FontSettings settings;
    return settings;
}

void InitFontSettings()
{
    LogScope scope(QStringLiteral("uFontService"), QStringLiteral("InitFontSettings"));
    FontSettings& f = Fonts();
    const QFont system = QApplication::font();
    f.systemFamily = system.family();
    f.systemSize = system.pointSizeF();
    f.chosenFamily = f.shownFamily = f.systemFamily;
    f.chosenSize = f.shownSize = f.systemSize;
    // The system values are passed to the reads as their defaults.
    if (ConfigurationFileExists()) {
        f.chosenFamily = f.shownFamily = ReadGuiFontName(f.systemFamily);
        f.chosenSize = f.shownSize = ReadGuiFontSize(f.systemSize);
    }
    // The application font is set only when the stored choice differs from the system font. A size
    // of 0 or less keeps the family's default size.
    if (f.chosenFamily != f.systemFamily || f.chosenSize != f.systemSize) {
        QFont chosen(f.chosenFamily);
        if (f.chosenSize > 0)
            chosen.setPointSizeF(f.chosenSize);
        QApplication::setFont(chosen);
    }
}

void SaveFontSettings()
{
    // Written only into an existing configuration; a refusal is logged there.
    WriteGuiFont(Fonts().chosenFamily, Fonts().chosenSize);
}

} // namespace telvar
