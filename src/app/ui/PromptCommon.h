#pragma once

#include <QString>

class QDialog;
class QLineEdit;
class QToolButton;
class QWidget;

namespace telvar {

// True when the whole text reads as a 32-bit signed integer.
bool ReadsAsInt32(const QString& text);

// The text a PIN or OTP field keeps after a change from `before` to `typed`: the typed text when it
// reads as a 32-bit signed integer; else its digits alone when they do; else `before` (a number too
// large for the integer). A letter typed in the middle goes and the digits around it stay.
QString Int32FilteredText(const QString& before, const QString& typed);

// Applies Int32FilteredText after every change of edit, keeping the cursor where the user typed.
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
