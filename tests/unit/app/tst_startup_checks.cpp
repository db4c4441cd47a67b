// The start-up and Telvar-switch checks without the main window: scripted answers, a services
// double, and the decision each check hands back.

#include "ScriptedPrompts.h"
#include "app/StartupChecks.h"
#include "app/uShellServices.h"
#include "foundation/uGlobalDefinitions.h"

#include <QtTest>

using namespace telvar;
using telvar::test::ScriptedPrompts;

// Registering the enums as metatypes lets them serve as QTest data columns and be fetched with
// QFETCH and QTEST.
Q_DECLARE_METATYPE(telvar::WindowOutcome)
Q_DECLARE_METATYPE(telvar::CheckOutcome)

namespace {

// The three concerns the checks use, answered by the test; each call is counted.
class ServicesDouble final : public NeutralCardDetection,
                             public NeutralArchiveClient,
                             public NeutralConfigurationWindows {
public:
    QList<WindowOutcome> deviceWindow; // taken in order; NotAvailable once empty
    WindowOutcome accountWindow = WindowOutcome::NotAvailable;
    SmartCardPresence card;
    QList<TokenAnswer> tokens; // taken in order; "not available" once empty
    // The counters and the password list let rows check how often and with what the checks called
    // the double.
    int deviceWindowOpened = 0;
    int tokenRequests = 0;
    QStringList passwordsReceived;

    WindowOutcome OpenDeviceConfiguration() override
    {
        ++deviceWindowOpened;
        // takeFirst consumes the scripted outcomes, so successive openings see successive values.
        return deviceWindow.isEmpty() ? WindowOutcome::NotAvailable : deviceWindow.takeFirst();
    }
    WindowOutcome OpenAccountWindow() override { return accountWindow; }
    SmartCardPresence SmartCardPresenceNow() override { return card; }
    TokenAnswer GetRegisterUser(const QString&, const QString&, const QString& password, const QString&) override
    {
        ++tokenRequests;
        passwordsReceived << password;
        // Once the scripted tokens run out, the neutral base answer is used; the "no archive
        // service" row depends on that.
        return tokens.isEmpty() ? NeutralArchiveClient::GetRegisterUser({}, {}, {}, {}) : tokens.takeFirst();
    }
};

// The start of the message shown when the installation has no device window.
const QString kNotAvailable = QString::fromUtf8("La configurazione del dispositivo di firma non è disponibile");

} // namespace

class TstStartupChecks : public QObject {
    Q_OBJECT

private slots:
    void signingDevice_data()
    {
        // sscd goes into TipoSSCD; the rows use codes 0 to 3.
        QTest::addColumn<int>("sscd");
        QTest::addColumn<bool>("cardFound");
        QTest::addColumn<QList<WindowOutcome>>("windows");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<CheckOutcome>("outcome");
        QTest::addColumn<int>("windowOpened");
        QTest::addColumn<QString>("lastMessage");
        using W = WindowOutcome;
        const QString question = QString::fromUtf8("Si deve configurare la modalità di firma.");
        // A new user answers Yes and the installation has no device window: told once, never asked again.
        QTest::newRow("no device, no window: no second question")
            << 0 << false << QList<W>{} << QList<int>{mrYes, mrYes, mrYes} << CheckOutcome::Continue << 1
            << kNotAvailable;
        // A cancelled window leads to the question again, and answering No ends the program after
        // only one opening.
        QTest::newRow("no device, window cancelled, asked again, then No")
            << 0 << false << QList<W>{W::Cancelled} << QList<int>{mrYes, mrNo} << CheckOutcome::EndProgram << 1
            << question;
        QTest::newRow("no device, configured on the second try")
            << 0 << false << QList<W>{W::Cancelled, W::Confirmed} << QList<int>{mrYes, mrYes} << CheckOutcome::Continue
            << 2 << question;
        QTest::newRow("no device, No closes")
            << 0 << false << QList<W>{} << QList<int>{mrNo} << CheckOutcome::EndProgram << 0 << question;
        // For code 1 with no card, OK is answered first and the window is then tried once.
        QTest::newRow("card missing, no window")
            << 1 << false << QList<W>{} << QList<int>{mrOk} << CheckOutcome::Continue << 1 << kNotAvailable;
        // After the window is cancelled the user is asked whether to stop, and Yes ends the
        // program.
        QTest::newRow("card missing, cancelled, stop")
            << 1 << false << QList<W>{W::Cancelled} << QList<int>{mrOk, mrYes} << CheckOutcome::EndProgram << 1
            << "Sistema di Firma non configurato. Vuoi interrompere l'esecuzione?";
        QTest::newRow("remote with a card, no window")
            << 2 << true << QList<W>{} << QList<int>{mrOk} << CheckOutcome::Continue << 1 << kNotAvailable;
        // Code 3 with a card neither shows a message nor opens the window.
        QTest::newRow("automatic: nothing asked")
            << 3 << true << QList<W>{} << QList<int>{} << CheckOutcome::Continue << 0 << QString();
    }
    void signingDevice()
    {
        QFETCH(int, sscd);
        QFETCH(bool, cardFound);
        QFETCH(QList<WindowOutcome>, windows);
        QFETCH(QList<int>, answers);
        TRec_GV rec;
        rec.TipoSSCD = static_cast<quint8>(sscd);
        rec.SC_ATR = QStringLiteral("3B00");
        ServicesDouble services;
        // The card's ATR "3BFF" differs from the record's "3B00".
        services.card = {cardFound, QStringLiteral("3BFF")};
        services.deviceWindow = windows;
        ScriptedPrompts prompts;
        prompts.answers = answers;

        QTEST(CheckSigningDevice(rec, prompts, services, services), "outcome");
        QTEST(services.deviceWindowOpened, "windowOpened");
        QFETCH(QString, lastMessage);
        // An empty expected message means that no prompt was shown at all; otherwise only the
        // start of the last prompt is checked.
        if (lastMessage.isEmpty()) {
            QVERIFY(prompts.shown.isEmpty());
        } else {
            QVERIFY(!prompts.shown.isEmpty());
            QVERIFY2(prompts.shown.last().text.startsWith(lastMessage), qPrintable(prompts.shown.last().text));
        }
    }

    void registration_data()
    {
        QTest::addColumn<WindowOutcome>("window");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<CheckOutcome>("outcome");
        QTest::addColumn<int>("messages");
        QTest::newRow("completed") << WindowOutcome::Confirmed << QList<int>{} << CheckOutcome::Continue << 0;
        QTest::newRow("not completed, close")
            << WindowOutcome::Cancelled << QList<int>{mrNo} << CheckOutcome::EndProgram << 1;
        // Choosing to go on with CAdES shows two messages, where closing shows one.
        QTest::newRow("not completed, go on with CAdES")
            << WindowOutcome::Cancelled << QList<int>{mrYes} << CheckOutcome::SwitchToCAdES << 2;
        QTest::newRow("no account window, go on with CAdES")
            << WindowOutcome::NotAvailable << QList<int>{mrYes} << CheckOutcome::SwitchToCAdES << 2;
    }
    void registration()
    {
        QFETCH(WindowOutcome, window);
        QFETCH(QList<int>, answers);
        ServicesDouble services;
        services.accountWindow = window;
        ScriptedPrompts prompts;
        prompts.answers = answers;
        QTEST(RegistraUtente(prompts, services), "outcome");
        QTEST(int(prompts.shown.size()), "messages");
    }

    void tokenRequest_data()
    {
        QTest::addColumn<QList<TokenAnswer>>("tokens");
        QTest::addColumn<QList<std::optional<QString>>>("passwords");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("messages");
        const QString retry = QStringLiteral("La Password o l'OTP inseriti non sono validi, riprovare.");
        // A TokenAnswer holds a refusal flag and the token; a password of std::nullopt means the
        // user cancelled the password prompt.
        QTest::newRow("issued") << QList<TokenAnswer>{{false, "tok-1"}} << QList<std::optional<QString>>{"pw"}
                                << "tok-1" << QStringList{};
        // A refusal shows the retry message once and asks for the next password.
        QTest::newRow("refused, then issued")
            << QList<TokenAnswer>{{true, {}}, {false, "tok-2"}} << QList<std::optional<QString>>{"bad", "good"}
            << "tok-2" << QStringList{retry};
        QTest::newRow("refused, then cancelled")
            << QList<TokenAnswer>{{true, {}}} << QList<std::optional<QString>>{"bad", std::nullopt} << QString()
            << QStringList{retry};
        // Without an archive service nothing was asked of it: no word about a wrong password, no loop.
        QTest::newRow("no archive service")
            << QList<TokenAnswer>{} << QList<std::optional<QString>>{"pw", "pw"} << QString()
            << QStringList{QString::fromUtf8(
                   "Il servizio di archiviazione Telvar non è disponibile in questa versione del programma.")};
    }
    void tokenRequest()
    {
        QFETCH(QList<TokenAnswer>, tokens);
        QFETCH(QList<std::optional<QString>>, passwords);
        QFETCH(QString, token);
        ServicesDouble services;
        services.tokens = tokens;
        ScriptedPrompts prompts;
        prompts.passwords = passwords;
        const std::optional<QString> got =
            GetTockenId(false, QStringLiteral("https://archive.test"), QStringLiteral("utente"), prompts, services);
        QCOMPARE(got.value_or(QString()), token);
        // A value comes back exactly when a token was issued, so an empty expected token stands
        // for a cancellation or a missing service.
        QCOMPARE(got.has_value(), !token.isEmpty());
        // The messages shown are compared as a whole list, in order.
        QTEST(prompts.messages(), "messages");
    }

    void telvarAccount_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<int>("answer");
        QTest::addColumn<CheckOutcome>("outcome");
        QTest::addColumn<bool>("obtained");
        QTest::addColumn<int>("requests");
        // Offline, OK switches to CAdES, while Cancel returns NotReady and makes no request.
        QTest::newRow("offline, OK: CAdES")
            << false << QString() << int(mrOk) << CheckOutcome::SwitchToCAdES << false << 0;
        QTest::newRow("offline, closed: nothing changes")
            << false << QString() << int(mrCancel) << CheckOutcome::NotReady << false << 0;
        // A stored token means Continue without any request.
        QTest::newRow("online with a token: nothing asked")
            << true << QStringLiteral("tok-old") << int(mrOk) << CheckOutcome::Continue << false << 0;
        // Without a token, one request is made with the scripted password and its token is stored
        // in the record.
        QTest::newRow("online without a token: asked and kept")
            << true << QString() << int(mrOk) << CheckOutcome::Continue << true << 1;
    }
    void telvarAccount()
    {
        QFETCH(bool, online);
        QFETCH(QString, storedToken);
        QFETCH(int, answer);
        TRec_GV gv;
        gv.TokenId = storedToken;
        ServicesDouble services;
        // Only one token is scripted, so a second request would get the neutral answer.
        services.tokens = {{false, QStringLiteral("tok-new")}};
        ScriptedPrompts prompts;
        prompts.answers = {answer};
        prompts.passwords = {QStringLiteral("pw")};
        bool obtained = false;
        QTEST(CheckTelvarAccount(online, gv, prompts, services, &obtained), "outcome");
        QTEST(obtained, "obtained");
        QTEST(services.tokenRequests, "requests");
        // TokenId changes only when a new token was obtained; otherwise the stored value stays.
        QCOMPARE(gv.TokenId, obtained ? QStringLiteral("tok-new") : storedToken);
    }
};

QTEST_GUILESS_MAIN(TstStartupChecks)
#include "tst_startup_checks.moc"
