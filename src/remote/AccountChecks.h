#pragma once

#include <QChar>
#include <QString>

namespace telvar {

// The input checks of the archive-service account window (TFrmRegistraz) and its texts, as plain
// functions so that they are tested without widgets.

// User-code lengths: the edit takes at most 15 characters; "Configura" accepts up to 15 and
// "Registrati" up to 12. The shortest code accepted is 5, although the refusal speaks of 8.
inline constexpr int kUserCodeEditMax = 15;
inline constexpr int kUserCodeMaxConfigura = 15;
inline constexpr int kUserCodeMaxRegistrati = 12;
inline constexpr int kUserCodeMin = 5;
inline constexpr int kPasswordEditMax = 64;
// The password pattern's lengths.
inline constexpr int kPasswordMin = 8;
inline constexpr int kPasswordMax = 10;

// The characters that can be typed into the user code.
QString UserCodeAlphabet();
bool IsUserCodeChar(QChar c);
// The text with every character outside the alphabet dropped, cut to the edit's length.
QString FilterUserCode(const QString& text);

// The password as "Configura" sends it: leading and trailing blanks and control characters removed.
// "Registrati" sends it as typed.
QString PasswordForConfigura(const QString& text);

// 8 to 10 characters with a digit, a lower-case and an upper-case letter and one of the symbols
// -!@#$%^*()_+}{:;'?/., and no white space.
bool PasswordIsStrong(const QString& password);
bool EmailIsWellFormed(const QString& email);

// The first failure of the checks both buttons run, in their order.
enum class AccountInputProblem {
    None,
    UserCodeMissing,
    UserCodeLength,
    PasswordMissing,
    PasswordWeak, // asked with Abort, Retry and Ignore; Ignore accepts the password
};
struct AccountInputCheck {
    AccountInputProblem problem = AccountInputProblem::None;
    QString message; // the warning to show, empty for None
};
AccountInputCheck CheckAccountInput(const QString& userCode, const QString& password, int maxUserCode);

// The e-mail checks of "Registrati": the warning, or empty when the address will do.
QString CheckRegistrationEmail(const QString& email);

// The warning for a registration the service refused with `code` (92 to 96 or any other).
QString RegistrationErrorText(int code);
// After code 93: the first 8 characters of the code followed by `number` (0..9999) in four digits.
QString SuggestedUserCode(const QString& userCode, int number);

// The window's other texts.
QString AccountExplanationText();
QString ConfiguraRefusedText();
QString DeviceNotConfiguredText();
QString RegistrationDoneText();

} // namespace telvar
