/*
 * Implements the account window's input checks and messages as plain functions on strings. The
 * user code is filtered as it is typed, and the password is trimmed for Configura.
 * CheckAccountInput runs the checks in a fixed order and reports only the first failure, together
 * with the text to show. Both regular expressions are compiled once, on first use, and shared by
 * later calls.
 */
#include "remote/AccountChecks.h"

#include <QRegularExpression>

namespace telvar {

namespace {

const QRegularExpression& strongPassword()
{
    // The lookaheads are anchored at the start and require a length from kPasswordMin to
    // kPasswordMax (8 to 10), a digit, a lower-case letter, an upper-case letter and one listed
    // symbol, with no white space anywhere. An eight-character mix of these passes; the same text
    // with an eleventh character fails on length.
    static const QRegularExpression pattern(QStringLiteral("(?=^.{%1,%2}$)(?=.*\\d)(?=.*[a-z])(?=.*[A-Z])"
                                                           "(?=.*[-!@#$%^*()_+}{:;'?/.,])(?!.*\\s).*$")
                                                .arg(kPasswordMin)
                                                .arg(kPasswordMax));
    return pattern;
}

const QRegularExpression& wellFormedEmail()
{
    // The pattern wants a local part of letters, digits and _.+-, then an @, then one domain label
    // without dots, a dot, and a rest that ends in a letter or digit. An address with no dot after
    // the @ fails.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$"));
    return pattern;
}

bool blankOrControl(QChar c)
{
    // Matches space and the control codes below it; other white space, such as the non-breaking
    // space, is kept.
    return c.unicode() <= 0x20;
}

} // namespace

QString UserCodeAlphabet()
{
    return QStringLiteral("-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

bool IsUserCodeChar(QChar c)
{
    // Non-ASCII characters are refused before the alphabet lookup.
    return c.unicode() < 0x80 && UserCodeAlphabet().contains(c);
}

QString FilterUserCode(const QString& text)
{
    QString filtered;
    for (const QChar c : text) {
        if (IsUserCodeChar(c))
            filtered.append(c);
    }
    // Bad characters are dropped rather than cut at: 'ab c.d' leaves 'abcd'. The cut to 15 comes
    // after the filtering.
    return filtered.left(kUserCodeEditMax);
}

QString PasswordForConfigura(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Both loops stop at first, so an all-blank text comes back empty; blanks between other
    // characters stay.
    while (first < last && blankOrControl(text.at(first)))
        ++first;
    while (last > first && blankOrControl(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

bool PasswordIsStrong(const QString& password)
{
    return strongPassword().match(password).hasMatch();
}

bool EmailIsWellFormed(const QString& email)
{
    return wellFormedEmail().match(email).hasMatch();
}

AccountInputCheck CheckAccountInput(const QString& userCode, const QString& password, int maxUserCode)
{
    if (userCode.isEmpty())
        return {AccountInputProblem::UserCodeMissing, QStringLiteral("Non è stato indicato un codice utente.")};
    // The upper bound depends on the caller: a 13-character code passes with 15 for Configura but
    // fails with 12 for Registrati.
    if (userCode.size() < kUserCodeMin || userCode.size() > maxUserCode)
        return {AccountInputProblem::UserCodeLength,
                QStringLiteral("Il codice utente deve essere minimo 8 caratteri e massimo %1").arg(maxUserCode)};
    if (password.isEmpty())
        return {AccountInputProblem::PasswordMissing, QStringLiteral("Non è stata indicata una Password.")};
    if (!PasswordIsStrong(password))
        return {AccountInputProblem::PasswordWeak,
                QStringLiteral("La Password deve essere almeno di 8 caratteri e deve contenere almeno una minuscola, "
                               "una maiuscola,\r\nuna cifra ed un simbolo tra i seguenti: -!@#$%^*()_+}{:;'?/.,\r\n"
                               "Per forzare la password scelta scegliere Ignora.\r\n"
                               "Per modificare la password scegliere Riprova.\r\n"
                               "Per chiudere il programma scegliere Interrompi.")};
    return {};
}

QString CheckRegistrationEmail(const QString& email)
{
    if (email.isEmpty())
        return QStringLiteral("Non è stata indicata una mail.");
    if (!EmailIsWellFormed(email))
        return QStringLiteral("L'indirizzo email è formalmente errato.");
    return {};
}

QString RegistrationErrorText(int code)
{
    switch (code) {
    case 92:
        return QStringLiteral("Errore 92: Errore nei dati inseriti");
    case 93:
        return QStringLiteral("Errore 93: Utente o mail già presente, riprovare");
    case 94:
        return QStringLiteral("Errore 94: Username o email non iseriti");
    case 95:
        return QStringLiteral("Errore 95: Invio della mail fallito.\r\nContattare l'assistenza.");
    case 96:
        return QStringLiteral("Errore 96: check HASH, it is incorrect");
    default:
        return QStringLiteral("Errore %1: non previto.").arg(code);
    }
}

QString SuggestedUserCode(const QString& userCode, int number)
{
    // Takes eight characters of the code, then the number zero-padded to at least four digits:
    // 'abcdefghij' with 7 gives 'abcdefgh0007'. A number above 9999 adds digits.
    return userCode.left(8) + QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString AccountExplanationText()
{
    return QStringLiteral(
        "Se non sei registrato al servizio registrati,indica un nome utente, una password e una mail su cui "
        "ricevere la richiesta di conferma della registrazione, premi il pulsante registrati. \r\nQuando ricevi "
        "la mail, conferma la registrazione, e potrai iniziare a lavorare.");
}

QString ConfiguraRefusedText()
{
    return QStringLiteral("La Password o l'Utente inseriti non sono validi, riprovare.");
}

QString DeviceNotConfiguredText()
{
    return QStringLiteral("Non è stato possibile configurare la Firma.\r\nPrima di poter lavorare bisognerà "
                          "configurare il sistema di firma.");
}

QString RegistrationDoneText()
{
    return QStringLiteral("Registrazione effettuata.\r\nConfermare la registrazione all'arrivo della mail.\r\n"
                          "Il programma verrà chiuso in attesa della conferma della registrazione.");
}

} // namespace telvar
