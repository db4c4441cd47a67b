// The PC/SC layer without a service: the function table when the library is missing, the text
// forms of byte arrays, and the rules of the deferred event queue.

#include "LogFile.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"
#include "smartcard/uPCSC.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest>

using namespace telvar;

namespace {

// The value every TPCSCRaw wrapper answers in these tests when the library or the entry point is
// absent.
constexpr LONG kUnsupported = static_cast<LONG>(0x80100022);

// One handler call as recorded: kind names the handler, atr holds the spaced hex text for inserts
// and is empty otherwise; the defaulted == lets QCOMPARE compare whole lists.
struct Delivery {
    QString kind;
    QString reader;
    QString atr;
    bool operator==(const Delivery&) const = default;
};

} // namespace

class TstPcscLayer : public QObject {
    Q_OBJECT

private:
    // Points all five handlers at out; the lambdas hold out by reference, so out must outlive
    // every delivery from list, as it does when both are locals of one test.
    static void Record(TPCSCEventList& list, QList<Delivery>& out)
    {
        list.FOnCardInsert = [&out](TPCSC*, const QString& r, const QString& a) { out.append({"insert", r, a}); };
        list.FOnCardRemove = [&out](TPCSC*, const QString& r) { out.append({"remove", r, {}}); };
        list.FOnCardError = [&out](TPCSC*, const QString& r) { out.append({"error", r, {}}); };
        list.FOnReaderFound = [&out](TPCSC*, const QString& r) { out.append({"found", r, {}}); };
        list.FOnReaderRemoved = [&out](TPCSC*, const QString& r) { out.append({"removed", r, {}}); };
    }

private slots:
    void missingLibrary()
    {
        TPCSCRaw raw;
        // A name that cannot be loaded makes Initialize fail and leaves Valid false.
        QVERIFY(!raw.Initialize(QStringLiteral("libtelvar-no-such-pcsc.so.1")));
        QVERIFY(!raw.Valid());
        SCARDCONTEXT ctx = 0;
        DWORD size = 0;
        SCARD_READERSTATE state{};
        DWORD protocol = 0;
        SCARDHANDLE card = 0;
        BYTE buffer[64] = {};
        // Each wrapper is called once, some with null output pointers, and each must answer
        // kUnsupported without crashing.
        const QList<LONG> answers{
            raw.SCardEstablishContext(SCARD_SCOPE_SYSTEM, &ctx),
            raw.SCardReleaseContext(ctx),
            raw.SCardIsValidContext(ctx),
            raw.SCardCancel(ctx),
            raw.SCardListReaders(ctx, nullptr, nullptr, &size),
            raw.SCardListReaderGroups(ctx, nullptr, &size),
            raw.SCardListCards(ctx, nullptr, nullptr, 0, nullptr, &size),
            raw.SCardListInterfaces(ctx, "card", nullptr, &size),
            raw.SCardGetProviderId(ctx, "card", buffer),
            raw.SCardLocateCards(ctx, "card", &state, 1),
            raw.SCardGetStatusChange(ctx, 0, &state, 1),
            raw.SCardFreeMemory(ctx, buffer),
            raw.SCardConnect(ctx, "r", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            raw.SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
            raw.SCardDisconnect(card, SCARD_LEAVE_CARD),
            raw.SCardBeginTransaction(card),
            raw.SCardEndTransaction(card, SCARD_LEAVE_CARD),
            raw.SCardStatus(card, nullptr, &size, &protocol, &protocol, buffer, &size),
            raw.SCardTransmit(card, nullptr, buffer, 4, nullptr, buffer, &size),
            raw.SCardControl(card, TPCSCRaw::SCardCTLCode(1), buffer, 1, buffer, sizeof buffer, &size),
            raw.SCardGetAttrib(card, 0x10100, buffer, &size),
            raw.SCardSetAttrib(card, 0x10100, buffer, 1),
        };
        for (LONG answer : answers)
            QCOMPARE(answer, kUnsupported);
    }

    void libraryWithoutEntryPoints()
    {
        // A real library that is not PC/SC: it loads, but the table stays invalid.
        TPCSCRaw raw;
        // libz loads but has no PC/SC entry points, so Initialize returns false and a wrapper
        // called afterwards still answers kUnsupported.
        QVERIFY(!raw.Initialize(QStringLiteral("libz.so.1")));
        SCARDCONTEXT ctx = 0;
        QCOMPARE(raw.SCardEstablishContext(SCARD_SCOPE_SYSTEM, &ctx), kUnsupported);
    }

    void realLibraryResolves()
    {
        TPCSCRaw raw;
        // This row needs the system pcsclite library installed.
        QVERIFY(raw.Initialize(QStringLiteral("libpcsclite.so.1")));
        QVERIFY(raw.Valid());
        // Never resolved, so always unsupported.
        QCOMPARE(raw.SCardIsValidContext(0), kUnsupported);
        // After Shutdown the table is invalid again and SCardListReaders answers kUnsupported like
        // the unresolved entry points.
        raw.Shutdown();
        QVERIFY(!raw.Valid());
        DWORD size = 0;
        QCOMPARE(raw.SCardListReaders(0, nullptr, nullptr, &size), kUnsupported);
    }

    void controlCode()
    {
        // SCardCTLCode adds the function number to 0x42000000: 3400 is 0xD48, giving 0x42000D48.
        QCOMPARE(TPCSCRaw::SCardCTLCode(2049), DWORD(0x42000000 + 2049));
        QCOMPARE(TPCSCRaw::SCardCTLCode(3400), DWORD(0x42000D48));
    }

    void textForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("spaced");
        // The plain form is upper-case hex with no separators; the spaced form puts one blank
        // between bytes and none at the ends; both parse back, and lower case parses too.
        QTest::newRow("atr") << QByteArray::fromHex("3b8880015445") << "3B8880015445"
                             << "3B 88 80 01 54 45";
        QTest::newRow("one byte") << QByteArray::fromHex("0a") << "0A"
                                  << "0A";
        // An empty array gives empty text in both forms, and empty text parses to an empty array.
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
    }

    void textForms()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, plain);
        QFETCH(QString, spaced);
        QCOMPARE(PCSCBytesToHex(bytes), plain);
        QCOMPARE(PCSCBytesToSpacedHex(bytes), spaced);
        QCOMPARE(PCSCHexToBytes(spaced), bytes);
        QCOMPARE(PCSCHexToBytes(plain.toLower()), bytes);
    }

    void hexToBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Parsing keeps only hex digits and pads an odd count with a leading zero: "abc" becomes
        // 0a bc, and "zz0g1" keeps "01", one byte.
        QTest::newRow("odd count gets a leading zero") << "abc" << QByteArray::fromHex("0abc");
        QTest::newRow("separators dropped") << "3b:88-80 x01" << QByteArray::fromHex("3b888001");
        QTest::newRow("non-hex letters dropped") << "zz0g1" << QByteArray::fromHex("01");
    }

    void hexToBytes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(PCSCHexToBytes(text), bytes);
    }

    void queueDeliversOneAtATime()
    {
        TPCSCEventList list;
        QList<Delivery> out;
        Record(list, out);
        // Queued events wait until ProcessEvent; each call delivers the oldest one, an empty queue
        // delivers nothing, and an insert's ATR bytes arrive as spaced upper-case hex.
        list.ReaderFoundAsync(nullptr, "A");
        list.CardInsertedAsync(nullptr, "A", QByteArray::fromHex("3b8880"));
        QCOMPARE(list.Count(), 2);
        list.ProcessEvent(nullptr);
        QCOMPARE(out, (QList<Delivery>{{"found", "A", {}}}));
        list.ProcessEvent(nullptr);
        QCOMPARE(out.last(), (Delivery{"insert", "A", "3B 88 80"}));
        list.ProcessEvent(nullptr); // empty: nothing
        QCOMPARE(out.size(), 2);
    }

    void laterDuplicateSupersedes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("insert") << "insert";
        QTest::newRow("remove") << "remove";
        QTest::newRow("error") << "error";
        QTest::newRow("found") << "found";
        QTest::newRow("removed") << "removed";
    }

    void laterDuplicateSupersedes()
    {
        QFETCH(QString, kind);
        TPCSCEventList list;
        QList<Delivery> out;
        Record(list, out);
        // Queues one event of the row's kind; the ATR is used only by inserts.
        auto queue = [&](const QString& reader, const QByteArray& atr) {
            if (kind == "insert")
                list.CardInsertedAsync(nullptr, reader, atr);
            if (kind == "remove")
                list.CardRemovedAsync(nullptr, reader);
            if (kind == "error")
                list.CardErrorAsync(nullptr, reader);
            if (kind == "found")
                list.ReaderFoundAsync(nullptr, reader);
            if (kind == "removed")
                list.ReaderRemovedAsync(nullptr, reader);
        };
        // Three events of one kind, for A, B, then A: the earlier A is dropped and the later one
        // keeps its place, so B is delivered before A, and an insert carries the later ATR, 3B 03.
        queue("A", QByteArray::fromHex("3b01"));
        queue("B", QByteArray::fromHex("3b02"));
        queue("A", QByteArray::fromHex("3b03"));
        list.ProcessAllEvents(nullptr);
        QCOMPARE(list.Count(), 0);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(0).reader, QStringLiteral("B"));
        QCOMPARE(out.at(1).reader, QStringLiteral("A"));
        if (kind == "insert")
            QCOMPARE(out.at(1).atr, QStringLiteral("3B 03"));
    }

    void otherTypesDoNotSupersede()
    {
        TPCSCEventList list;
        QList<Delivery> out;
        Record(list, out);
        // Superseding needs the same kind and the same reader: an insert and a removal for A both
        // stay, in queue order.
        list.CardInsertedAsync(nullptr, "A", QByteArray::fromHex("3b01"));
        list.CardRemovedAsync(nullptr, "A");
        list.CardInsertedAsync(nullptr, "B", QByteArray::fromHex("3b02"));
        list.ProcessAllEvents(nullptr);
        QCOMPARE(out, (QList<Delivery>{{"insert", "A", "3B 01"}, {"remove", "A", {}}, {"insert", "B", "3B 02"}}));
    }

    void nestedDeliverySkipped()
    {
        // A handler that delivers again: the nested insert is dropped, a nested removal is not.
        TPCSCEventList list;
        QList<Delivery> out;
        Record(list, out);
        // The handler calls ProcessEvent twice during a delivery: the first nested call takes the
        // insert and drops it, since Count ends at 0 and it never arrives, and the second delivers
        // the removal.
        list.FOnReaderFound = [&](TPCSC*, const QString& r) {
            out.append({"found", r, {}});
            list.ProcessEvent(nullptr);
            list.ProcessEvent(nullptr);
        };
        list.ReaderFoundAsync(nullptr, "A");
        list.CardInsertedAsync(nullptr, "A", QByteArray::fromHex("3b01"));
        list.CardRemovedAsync(nullptr, "A");
        list.ProcessEvent(nullptr);
        QCOMPARE(out, (QList<Delivery>{{"found", "A", {}}, {"remove", "A", {}}}));
        QCOMPARE(list.Count(), 0);
    }

    void throwingHandlerClearsProcessing()
    {
        TPCSCEventList list;
        QList<Delivery> out;
        Record(list, out);
        // ProcessEvent must not let the exception out, or the test would stop; the found event is
        // consumed, and the next call delivers the insert rather than dropping it as nested.
        list.FOnReaderFound = [](TPCSC*, const QString&) { throw std::runtime_error("handler failed"); };
        list.ReaderFoundAsync(nullptr, "A");
        list.CardInsertedAsync(nullptr, "A", QByteArray::fromHex("3b01"));
        list.ProcessEvent(nullptr);
        list.ProcessEvent(nullptr);
        QCOMPARE(out, (QList<Delivery>{{"insert", "A", "3B 01"}}));
    }

    void managerWithoutService()
    {
        // With a missing library the layer is invalid, yet Start still runs its watcher;
        // afterwards there are no readers, a lookup by name gives null, and no events wait.
        TPCSC pcsc(QStringLiteral("libtelvar-no-such-pcsc.so.1"));
        QVERIFY(!pcsc.Valid());
        pcsc.Start();
        QTest::qWait(250); // the watcher runs and fails quietly
        QVERIFY(pcsc.ReaderList().isEmpty());
        QCOMPARE(pcsc.GetPCSCReader(QStringLiteral("any")), nullptr);
        QCOMPARE(pcsc.PendingEvents(), 0);
    }

    void detectionWithoutService()
    {
        DeploymentSettings settings;
        // The detection below runs against a library that cannot be loaded, so each context
        // request fails.
        settings.pcscLibraryName = QStringLiteral("libtelvar-no-such-pcsc.so.1");
        SetDeployment(settings);
        // The data folder must exist before the interface is built with DataFolder().
        QVERIFY(EnsureDataFolder());
        TRec_SmartCard target;
        target.SC_ATR = QStringLiteral("kept");
        // By the time the constructor returns, detection has run: the found flags are false, the
        // SC_ATR already in target is kept, and the working record has no card either.
        TSmartCardInterface sci(DataFolder(), target);
        QVERIFY(!target.SC_TrovataSC);
        QVERIFY(!target.SC_TrovatoLettore);
        QCOMPARE(target.SC_ATR, QStringLiteral("kept"));
        QVERIFY(!sci.WorkingRecord().SC_TrovataSC);
        const QByteArray text = telvar::test::LogFileContent();
        // The failed context request is written to the log file, which this line reads back.
        QVERIFY(text.contains("ConfiguraPCSC : SCardEstablishContext failed"));
    }

    // The window closes while a detection pauses inside a PC/SC handler: the interface and its layer
    // are released only once the handler returned, and the detection stops at once.
    void releasedFromInsideAHandler()
    {
        DeploymentSettings settings;
        settings.pcscLibraryName = QStringLiteral("libtelvar-no-such-pcsc.so.1");
        SetDeployment(settings);
        QVERIFY(EnsureDataFolder());
        TRec_SmartCard target;
        // The pauses let events run, as the window program's detection does.
        auto sci = std::make_unique<TSmartCardInterface>(DataFolder(), target, [] {
            QCoreApplication::processEvents();
            return true;
        });
        // A raw pointer is kept because sci is moved away inside the timer; the object must stay
        // usable until the handler scope closes.
        TSmartCardInterface* running = sci.get();
        bool releasedBeforeReturn = false;
        bool deletedAfter = false;
        QTimer::singleShot(0, [&] {
            // Release takes ownership and leaves sci empty; while a PCSCCallbackScope is open the
            // deletion waits.
            TSmartCardInterface::Release(std::move(sci));
            // Queued after the interface's own release: runs once that one has.
            ReleaseOutsidePCSCCallbacks([&] { deletedAfter = true; });
            // Read right after queuing: deletedAfter is still false here, so the release did not
            // run inside the handler.
            releasedBeforeReturn = deletedAfter;
        });
        QElapsedTimer timer;
        timer.start();
        {
            // Marks the code below as running inside a PC/SC handler; releases requested while it
            // is open wait until it closes.
            PCSCCallbackScope handler;
            TRec_SmartCard rec;
            // Without a service every attempt pauses; the first pause delivers the timer.
            QVERIFY(!running->CheckPresenceSmartCardNew(rec));
            QVERIFY(!sci);
            QVERIFY(!releasedBeforeReturn);
            QVERIFY(!deletedAfter);
        }
        // Closing the scope ran the queued releases in order, the interface's first and then the
        // test's.
        QVERIFY(deletedAfter);
        // The one-second limit shows the detection stopped at the pause where it was released
        // instead of going on through its attempts.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TstPcscLayer)
#include "tst_pcsclayer.moc"
