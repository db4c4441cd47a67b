#pragma once

#include <QString>

class QDialog;
class QLineEdit;
class QToolButton;
class QWidget;

namespace telvar {

// True when the whole text reads as a 32-bit signed integer.
bool ReadsAsInt32(const QString& text);

// After every change of edit: while its text does not read as a 32-bit signed integer, the last
// character goes. Digits therefore stay, and nothing longer than the largest such integer fits.
void InstallInt32TypingFilter(QLineEdit* edit);

// A button that toggles the masking of edit. It carries two images: showName (visible while the
// edit is masked, hint "Visualizza password.") and hideName (visible while it is unmasked).
QToolButton* MakeShowHideButton(QWidget* parent, QLineEdit* edit, const QString& buttonName, const QString& showName,
                                const QString& hideName);
// Puts edit back to masked with the images to match.
void ResetShowHide(QToolButton* button, QLineEdit* edit);

// Trims blanks and control characters from both ends.
QString TrimBlanksAndControls(const QString& text);

// The main window the prompt windows centre on; until one is set, the active window.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

// Centres dialog on the main window.
void CentreOnMainWindow(QDialog* dialog);

} // namespace telvar
