// The input checks of the archive-service account window, without widgets.

#include "remote/AccountChecks.h"

#include <QTest>

using namespace telvar;

namespace {

// Passes PasswordIsStrong (the "8 with every class" row), so the user-code rows that use it are
// judged only on the user code.
const QString kStrong = QStringLiteral("Abcdef1!");

} // namespace

// Data-driven checks: each _data slot builds a table of rows, and the slot of the same name
// without _data runs once per row with QFETCH.
class TestAccountChecks : public QObject {
    Q_OBJECT

private slots:
    // Only ASCII letters, digits, underscore and hyphen are kept, and the result is cut to 15
    // characters after filtering. The dotted row is 31 characters long, filters down to 16 letters
    // and is then cut to 15.
    void userCodeFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("alphabet") << "Mario_Rossi-01"
                                  << "Mario_Rossi-01";
        QTest::newRow("blank, dot and at-sign dropped") << "ma rio.ro@ssi"
                                                        << "mariorossi";
        // Accented letters and a digit outside ASCII are dropped, leaving only p, r and x.
        QTest::newRow("accented letters and non-ASCII digits dropped") << QStringLiteral("pèrò٣x") << "prx";
        QTest::newRow("cut at 15") << "abcdefghijklmnopqrst"
                                   << "abcdefghijklmno";
        QTest::newRow("cut after filtering") << "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p"
                                             << "abcdefghijklmno";
        QTest::newRow("control characters") << "ab\tc\r\nd"
                                            << "abcd";
    }
    void userCodeFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(FilterUserCode(typed), kept);
    }

    // maxUser is 15 for Configura and 12 for Registrati, and it appears as the upper bound in the
    // length message. The rows fix the accepted lower bound at 5 characters while the message text
    // reads 8, so both must change together.
    void inputCheck_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("maxUser");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("message");
        const int none = int(AccountInputProblem::None);
        const int length = int(AccountInputProblem::UserCodeLength);
        const int weak = int(AccountInputProblem::PasswordWeak);
        const QString len15 = QStringLiteral("Il codice utente deve essere minimo 8 caratteri e massimo 15");
        const QString len12 = QStringLiteral("Il codice utente deve essere minimo 8 caratteri e massimo 12");

        // With both fields empty, the missing user code is the problem reported, ahead of the
        // missing password.
        QTest::newRow("no user code comes first")
            << ""
            << "" << 15 << int(AccountInputProblem::UserCodeMissing) << "Non è stato indicato un codice utente.";
        QTest::newRow("4 characters") << "abcd" << kStrong << 15 << length << len15;
        QTest::newRow("5 characters pass despite the message") << "abcde" << kStrong << 15 << none << "";
        QTest::newRow("13 characters, Registrati") << "abcdefghijklm" << kStrong << 12 << length << len12;
        QTest::newRow("13 characters, Configura") << "abcdefghijklm" << kStrong << 15 << none << "";
        QTest::newRow("12 characters, Registrati") << "abcdefghijkl" << kStrong << 12 << none << "";
        QTest::newRow("16 characters, Configura") << "abcdefghijklmnop" << kStrong << 15 << length << len15;
        QTest::newRow("no password") << "utente01"
                                     << "" << 15 << int(AccountInputProblem::PasswordMissing)
                                     << "Non è stata indicata una Password.";
        // The weak-password message offers the Ignora, Riprova and Interrompi choices and breaks
        // its lines with CRLF. It is compared character for character.
        QTest::newRow("weak password")
            << "utente01"
            << "abcdefgh" << 12 << weak
            << QStringLiteral("La Password deve essere almeno di 8 caratteri e deve contenere almeno una minuscola, "
                              "una maiuscola,\r\nuna cifra ed un simbolo tra i seguenti: -!@#$%^*()_+}{:;'?/.,\r\n"
                              "Per forzare la password scelta scegliere Ignora.\r\nPer modificare la password "
                              "scegliere Riprova.\r\nPer chiudere il programma scegliere Interrompi.");
    }
    void inputCheck()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, maxUser);
        QFETCH(int, problem);
        QFETCH(QString, message);
        const AccountInputCheck check = CheckAccountInput(user, password, maxUser);
        QCOMPARE(int(check.problem), problem);
        QCOMPARE(check.message, message);
    }

    // A strong password is 8 to 10 characters long and has a lower-case letter, an upper-case
    // letter, a digit and a symbol from the listed set. Eleven characters, any whitespace, or a
    // symbol outside the list makes it weak.
    void passwordPattern_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("strong");
        QTest::newRow("8 with every class") << "Abcdef1!" << true;
        QTest::newRow("10 with every class") << "Abcdefgh1-" << true;
        QTest::newRow("11 with every class") << "Abcdefghi1-" << false;
        QTest::newRow("7 characters") << "Abcde1!" << false;
        QTest::newRow("no digit") << "Abcdefg!" << false;
        QTest::newRow("no lower-case") << "ABCDEF1!" << false;
        QTest::newRow("no upper-case") << "abcdef1!" << false;
        QTest::newRow("no symbol") << "Abcdefg1" << false;
        QTest::newRow("symbol outside the list") << "Abcdef1&" << false;
        QTest::newRow("each listed symbol: braces") << "Abcdef1}{" << true;
        QTest::newRow("apostrophe") << "Abcdef1'" << true;
        QTest::newRow("blank inside") << "Abc def1!" << false;
        QTest::newRow("tab") << "Abc\tdef1!" << false;
        QTest::newRow("trailing line feed") << "Abcdef1!\n" << false;
        // The only digit here is outside ASCII, so the digit class is not met even though the
        // other classes are.
        QTest::newRow("non-ASCII digit only") << QStringLiteral("Abcdefg!٣") << false;
    }
    void passwordPattern()
    {
        QFETCH(QString, password);
        QFETCH(bool, strong);
        QCOMPARE(PasswordIsStrong(password), strong);
    }

    // An empty string means the address is accepted. An empty input gets its own message, and
    // every other rejection shares one text.
    void emailCheck_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral("L'indirizzo email è formalmente errato.");
        QTest::newRow("plain") << "mario.rossi@example.it"
                               << "";
        QTest::newRow("plus and subdomain") << "m+r_1@mail-1.example.co.uk"
                                            << "";
        QTest::newRow("empty") << ""
                               << "Non è stata indicata una mail.";
        QTest::newRow("no dot after the at-sign") << "mario@localhost" << wrong;
        QTest::newRow("ends in a hyphen") << "mario@example.it-" << wrong;
        QTest::newRow("ends in a dot") << "mario@example." << wrong;
        QTest::newRow("no at-sign") << "mario.example.it" << wrong;
        QTest::newRow("two at-signs") << "ma@rio@example.it" << wrong;
        QTest::newRow("blank") << "mario @example.it" << wrong;
        // A slash before the at-sign is refused, even though the address is otherwise well formed.
        QTest::newRow("slash, would change the address path") << "ma/rio@example.it" << wrong;
    }
    void emailCheck()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        QCOMPARE(CheckRegistrationEmail(email), message);
    }

    // Codes 92 to 96 each have their own text. Any other code, including 0 and transport codes
    // such as 1020, gets the generic text with the number inserted. All texts are compared
    // verbatim.
    void registrationErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("92") << 92 << "Errore 92: Errore nei dati inseriti";
        QTest::newRow("93") << 93 << "Errore 93: Utente o mail già presente, riprovare";
        QTest::newRow("94") << 94 << "Errore 94: Username o email non iseriti";
        QTest::newRow("95") << 95 << "Errore 95: Invio della mail fallito.\r\nContattare l'assistenza.";
        QTest::newRow("96") << 96 << "Errore 96: check HASH, it is incorrect";
        QTest::newRow("91") << 91 << "Errore 91: non previto.";
        QTest::newRow("transport 1020") << 1020 << "Errore 1020: non previto.";
        QTest::newRow("0") << 0 << "Errore 0: non previto.";
    }
    void registrationErrors()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(RegistrationErrorText(code), text);
    }

    // The suggestion keeps the first 8 characters and appends the number as 4 digits padded with
    // zeros: "mariorossi1" with 7 gives "marioros" + "0007". A shorter code is kept whole, so
    // "abcde" with 42 gives 9 characters.
    void suggestionAfter93_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("11 characters become 12") << "mariorossi1" << 7 << "marioros0007";
        QTest::newRow("four digits kept") << "abcdefghijk" << 9999 << "abcdefgh9999";
        QTest::newRow("short code kept whole") << "abcde" << 42 << "abcde0042";
        QTest::newRow("zero") << "abcdefghijkl" << 0 << "abcdefgh0000";
    }
    void suggestionAfter93()
    {
        QFETCH(QString, user);
        QFETCH(int, number);
        QFETCH(QString, suggested);
        QCOMPARE(SuggestedUserCode(user, number), suggested);
        // Whatever the input, the suggestion must fit the Registrati length limit.
        QVERIFY(SuggestedUserCode(user, number).size() <= kUserCodeMaxRegistrati);
    }

    // Leading and trailing blanks and control characters are trimmed while inner blanks stay, so
    // input made only of control characters becomes empty. No-break spaces at the ends are kept.
    void trimmedPassword()
    {
        QCOMPARE(PasswordForConfigura(QStringLiteral(" \t Abc def1!\r\n")), QStringLiteral("Abc def1!"));
        QCOMPARE(PasswordForConfigura(QStringLiteral("\x01\x1f")), QString());
        QCOMPARE(PasswordForConfigura(QStringLiteral("\u00a0x\u00a0")), QStringLiteral("\u00a0x\u00a0"));
    }
};

QTEST_GUILESS_MAIN(TestAccountChecks)
#include "tst_account_checks.moc"
