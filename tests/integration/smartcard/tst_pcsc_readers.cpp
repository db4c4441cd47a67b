// The PC/SC layer against a real pcscd with the two readers of the vpcd driver: reader list,
// card insertion and removal with their events, a mute card, transmission, the service stopping
// and coming back, and detection refusing several readers.

#include "PcscTestSupport.h"
#include "foundation/DeploymentSettings.h"
#include "smartcard/uPCSC.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace telvar;
using telvar::test::VirtualCard;

namespace {

// Every slot starts from init, which builds a new TPCSC, hooks each callback into seen before
// Start, and waits until both readers are listed and polled empty. It then drains the queue, and
// cleanup destroys the manager after each slot. Card changes are made through VirtualCard and
// waited for with QTRY polls on StateOf. Reader state updates without the test's help, while
// queued callbacks arrive only when the test calls ProcessEvent. OnCardStateChanged is the
// exception: it fires as soon as the state changes.
const QString kReader0 = QStringLiteral("Telvar Test Reader 00 00");
const QString kReader1 = QStringLiteral("Telvar Test Reader 00 01");
const QString kAtr = QStringLiteral("3B 88 80 01 54 45 4C 56 41 52 30 31 10");
const QString kAtrOther = QStringLiteral("3B 8A 80 01 54 45 4C 56 41 52 30 32 33 34 21");
constexpr int kWait = 3000;

// One list per callback kind, kept in the order the callbacks were made; inserted pairs the reader
// name with the raw ATR bytes.
struct Seen {
    QStringList found, removed, stateChanged, cardRemoved, cardError;
    QList<QPair<QString, QByteArray>> inserted;
};

} // namespace

class TstPcscReaders : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TPCSC> pcsc;
    Seen seen;

    // Calls ProcessEvent until nothing is pending; queued callbacks fire only through it.
    void Deliver()
    {
        while (pcsc->PendingEvents() > 0)
            pcsc->ProcessEvent();
    }

    TCardState StateOf(const QString& reader) const
    {
        const TPCSCReader* r = pcsc->GetPCSCReader(reader);
        // An unknown name makes GetPCSCReader return nullptr, which is reported as csUnknown.
        return r ? r->CardState() : csUnknown;
    }

private slots:
    void init()
    {
        // seen is cleared here, and again in slots that want only their own events, because the
        // Deliver at the end of init already records the first poll.
        seen = {};
        pcsc = std::make_unique<TPCSC>();
        QVERIFY(pcsc->Valid());
        pcsc->OnReaderFound = [this](TPCSC*, const QString& r) { seen.found << r; };
        pcsc->OnReaderRemoved = [this](TPCSC*, const QString& r) { seen.removed << r; };
        pcsc->OnCardStateChanged = [this](TPCSC*, const QString& r) { seen.stateChanged << r; };
        pcsc->OnCardInserted = [this](TPCSC*, const QString& r, const QByteArray& a) { seen.inserted.append({r, a}); };
        pcsc->OnCardRemoved = [this](TPCSC*, const QString& r) { seen.cardRemoved << r; };
        pcsc->OnCardError = [this](TPCSC*, const QString& r) { seen.cardError << r; };
        // The callbacks are set before Start so that the reports of the first poll are not missed.
        pcsc->Start();
        QTRY_COMPARE_WITH_TIMEOUT(pcsc->ReaderList().size(), 2, kWait);
        // Both readers polled once: empty.
        QTRY_VERIFY_WITH_TIMEOUT(StateOf(kReader0) == csNoCard && StateOf(kReader1) == csNoCard, kWait);
        Deliver();
    }

    void cleanup() { pcsc.reset(); }

    void readersListedAndReportedOnce()
    {
        QCOMPARE(pcsc->ReaderList(), (QStringList{kReader0, kReader1}));
        QCOMPARE(seen.found, (QStringList{kReader0, kReader1}));
        // The first poll reports each empty reader as a card removal.
        QCOMPARE(seen.cardRemoved, (QStringList{kReader0, kReader1})); // first poll: empty readers
        QVERIFY(seen.inserted.isEmpty());
        // The wait covers further polling passes; found must still hold only the two first
        // reports.
        QTest::qWait(300); // further passes report nothing new
        Deliver();
        QCOMPARE(seen.found.size(), 2);
        QCOMPARE(pcsc->GetPCSCReader(kReader0)->DisplayName(), kReader0);
        // Lookup needs the full reader name; a prefix gives nullptr.
        QCOMPARE(pcsc->GetPCSCReader(QStringLiteral("Telvar Test Reader")), nullptr);
    }

    void cardInsertedAndRemoved()
    {
        seen = {};
        VirtualCard card;
        QVERIFY(card.Insert(1, kAtr));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader1), csAvailable, kWait);
        // The state callback has already fired while the insertion is still waiting in the queue.
        QCOMPARE(seen.stateChanged, QStringList{kReader1}); // at once, before any delivery
        const TPCSCReader* reader = pcsc->GetPCSCReader(kReader1);
        QCOMPARE(reader->ATRasString(), QStringLiteral("3B88800154454C564152303110"));
        QVERIFY(reader->ValidCard());
        QCOMPARE(StateOf(kReader0), csNoCard);
        QCOMPARE(pcsc->PendingEvents(), 1);
        pcsc->ProcessEvent();
        QCOMPARE(seen.inserted.size(), 1);
        QCOMPARE(seen.inserted.first().first, kReader1);
        // The callback gets the ATR as bytes, not the hex text that ATRasString gives.
        QCOMPARE(seen.inserted.first().second, QByteArray::fromHex("3B88800154454C564152303110"));
        // The queue is empty now, so this call delivers nothing.
        pcsc->ProcessEvent();
        QCOMPARE(seen.inserted.size(), 1);

        card.Remove();
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader1), csNoCard, kWait);
        QVERIFY(reader->ATR().isEmpty());
        QVERIFY(!reader->ValidCard());
        QCOMPARE(reader->CardHandle(), TPCSCReader::kNoCardHandle);
        Deliver();
        QCOMPARE(seen.cardRemoved, QStringList{kReader1});
        // There are two state changes, one for the insertion and one for the removal.
        QCOMPARE(seen.stateChanged, (QStringList{kReader1, kReader1}));
    }

    void queuedInsertionsDeliverTheLatest()
    {
        seen = {};
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csAvailable, kWait);
        card.Remove();
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csNoCard, kWait);
        QVERIFY(card.Insert(0, kAtrOther));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csAvailable, kWait);
        // The insert, the remove and the second insert are all queued when Deliver runs.
        QCOMPARE(pcsc->PendingEvents(), 3);
        Deliver();
        // Of the queued events, only the latest insertion reaches its callback, carrying the
        // second ATR; the first insertion is never delivered.
        QCOMPARE(seen.inserted.size(), 1);
        QCOMPARE(seen.inserted.first().second, PCSCHexToBytes(kAtrOther));
        QCOMPARE(seen.cardRemoved, QStringList{kReader0});
    }

    void muteCardIsBad()
    {
        seen = {};
        VirtualCard card;
        // 34 bytes: one more than an ATR may have; the reader cannot power the card.
        QVERIFY(card.Insert(0, QStringLiteral("3BFF") + QString(QStringLiteral("00")).repeated(32)));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csBadCard, kWait);
        const TPCSCReader* reader = pcsc->GetPCSCReader(kReader0);
        QVERIFY(reader->ATR().isEmpty());
        QVERIFY(!reader->ValidCard());
        Deliver();
        QCOMPARE(seen.cardError, QStringList{kReader0});
        QVERIFY(seen.inserted.isEmpty());
        TPCSCReader* r = pcsc->GetPCSCReader(kReader0);
        // Connecting to the card that could not be powered fails and leaves no handle.
        QCOMPARE(r->Connect(SCARD_SHARE_SHARED), LONG(SCARD_W_UNPOWERED_CARD));
        QCOMPARE(r->CardHandle(), TPCSCReader::kNoCardHandle);
    }

    void transmitToCard()
    {
        VirtualCard card;
        // The card answers the one rule's command with 6F0A84089000 and answers any other command
        // with the status 6A82 alone.
        QVERIFY(card.Insert(0, kAtr,
                            {QStringLiteral("--rule"), QStringLiteral("00A4040007A0000000041010=6F0A84089000"),
                             QStringLiteral("--default-sw"), QStringLiteral("6A82")}));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csAvailable, kWait);
        seen = {};
        TPCSCReader* reader = pcsc->GetPCSCReader(kReader0);
        QCOMPARE(reader->Connect(SCARD_SHARE_SHARED), LONG(SCARD_S_SUCCESS));
        QVERIFY(reader->Protocol() == prT0 || reader->Protocol() == prT1);
        QCOMPARE(reader->Connect(SCARD_SHARE_SHARED), LONG(SCARD_S_SUCCESS)); // already connected

        QByteArray out;
        quint16 sw = 0;
        // TransmitAsStringSW splits the last two response bytes off as the status word, so
        // 6F0A84089000 gives out 6F0A8408 and sw 0x9000.
        QCOMPARE(reader->TransmitAsStringSW(QStringLiteral("00 A4 04 00 07 A0 00 00 00 04 10 10"), out, sw),
                 LONG(SCARD_S_SUCCESS));
        QCOMPARE(sw, quint16(0x9000));
        QCOMPARE(out, QByteArray::fromHex("6F0A8408"));
        // TransmitAsString keeps the status bytes in out, so the default answer comes back as
        // 6A82.
        QCOMPARE(reader->TransmitAsString(QStringLiteral("00B0000000"), out), LONG(SCARD_S_SUCCESS));
        QCOMPARE(out, QByteArray::fromHex("6A82"));
        // TransmitSW with a status-only answer leaves out empty and sets sw to 0x6A82.
        QCOMPARE(reader->TransmitSW(QByteArray::fromHex("00B0000000"), out, sw), LONG(SCARD_S_SUCCESS));
        QCOMPARE(sw, quint16(0x6A82));
        QVERIFY(out.isEmpty());
        QCOMPARE(reader->BeginTransaction(), LONG(SCARD_S_SUCCESS));
        QCOMPARE(reader->EndTransaction(), LONG(SCARD_S_SUCCESS));
        QCOMPARE(reader->ResetCard(true), LONG(SCARD_S_SUCCESS));
        QVERIFY(reader->Protocol() == prT0 || reader->Protocol() == prT1);

        // While we hold it, the card is in use: the state changes without a callback.
        QTRY_COMPARE_WITH_TIMEOUT(reader->CardState(), csShared, kWait);
        QVERIFY(seen.stateChanged.isEmpty());
        QCOMPARE(reader->ATRasString(), QStringLiteral("3B88800154454C564152303110"));

        QCOMPARE(reader->Disconnect(SCARD_LEAVE_CARD), LONG(SCARD_S_SUCCESS));
        QCOMPARE(reader->Protocol(), prNC);
        QCOMPARE(reader->Disconnect(SCARD_LEAVE_CARD), LONG(SCARD_S_SUCCESS)); // not connected
        // Without a connection, Transmit fails with this code; directModeDoesNotTransmit expects
        // the same code.
        QCOMPARE(reader->Transmit(QByteArray::fromHex("00B0000000"), out), LONG(0x80100004));
    }

    void directModeDoesNotTransmit()
    {
        TPCSCReader* reader = pcsc->GetPCSCReader(kReader1);
        // A direct connection succeeds on kReader1 even though it holds no card, and it gives the
        // raw protocol.
        QCOMPARE(reader->Connect(SCARD_SHARE_DIRECT), LONG(SCARD_S_SUCCESS));
        QCOMPARE(reader->Protocol(), prRaw);
        // out starts non-empty to show that the failing Transmit clears it.
        QByteArray out("x");
        QCOMPARE(reader->Transmit(QByteArray::fromHex("00B0000000"), out), LONG(0x80100004));
        QVERIFY(out.isEmpty());
        QCOMPARE(reader->Disconnect(SCARD_LEAVE_CARD), LONG(SCARD_S_SUCCESS));
        // A reset after disconnecting fails with the same code as Transmit.
        QCOMPARE(reader->ResetCard(true), LONG(0x80100004));
    }

    void serviceStopsAndComesBack()
    {
        seen = {};
        QVERIFY(telvar::test::PcscdControl(QStringLiteral("stop")));
        QTRY_VERIFY_WITH_TIMEOUT(pcsc->ReaderList().isEmpty(), kWait);
        QCOMPARE(pcsc->GetPCSCReader(kReader0), nullptr);
        Deliver();
        // Removals are reported in reverse list order.
        QCOMPARE(seen.removed, (QStringList{kReader1, kReader0}));

        QVERIFY(telvar::test::PcscdControl(QStringLiteral("start")));
        QTRY_COMPARE_WITH_TIMEOUT(pcsc->ReaderList().size(), 2, kWait);
        Deliver();
        QCOMPARE(seen.found, (QStringList{kReader0, kReader1}));

        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csAvailable, kWait);
    }

    void serviceRestartsBetweenPasses()
    {
        // Stopped and started again at once: the readers may never look gone, yet cards must be
        // seen through the new service.
        QVERIFY(telvar::test::PcscdControl(QStringLiteral("stop")) &&
                telvar::test::PcscdControl(QStringLiteral("start")));
        VirtualCard card;
        QVERIFY(card.Insert(1, kAtr));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader1), csAvailable, kWait);
        QCOMPARE(pcsc->ReaderList().size(), 2);
    }

    void destroyWhileWatching()
    {
        // Each extra manager is destroyed at a different delay after Start (0, 40, 80, 120 and 160
        // ms), so destruction meets the watching at different points.
        for (int i = 0; i < 5; ++i) {
            auto other = std::make_unique<TPCSC>();
            other->Start();
            QTest::qWait(i * 40);
            other.reset();
        }
        // The manager of this test still works.
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(kReader0), csAvailable, kWait);
    }

    void detectionRefusesTwoReaders()
    {
        // The slot's own manager is released before detection starts; the reset in cleanup then
        // finds nothing to free.
        pcsc.reset();
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        // An empty data folder, so there is no ATR table.
        QTemporaryDir data;
        TRec_SmartCard target;
        TSmartCardInterface sci(data.path(), target, telvar::test::PumpEvents);
        QCOMPARE(sci.ReaderNames().size(), 2);
        // With two readers listed, detection reports neither a reader nor a card, although
        // kReader0 holds one.
        QVERIFY(!target.SC_TrovataSC);
        QVERIFY(!target.SC_TrovatoLettore);
        QVERIFY(target.SC_ATR.isEmpty());
    }
};

TELVAR_PCSC_TEST_MAIN(TstPcscReaders)
#include "tst_pcsc_readers.moc"
