// Card detection against a real pcscd with exactly one reader (our one-slot driver): the start-up
// detection fills the record from the ATR table, the working copy follows the card, and the
// record is only taken over when complete and while updates are enabled.

#include "PcscTestSupport.h"
#include "foundation/DeploymentSettings.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;
using telvar::test::VirtualCard;

namespace {

// Each slot writes ATR.txt with WriteTable, puts a VirtualCard in the one reader when it needs a
// card, and then builds a TSmartCardInterface over the data folder. Detection runs in the
// constructor, so both the record passed in and WorkingRecord() can be checked straight after it.
// initTestCase sets the driver folders once for all slots. Slots run in declaration order, and
// noTableMeansUnknown relies on that. The ATR is inserted in spaced form, and the records hold it
// as kAtrHex, without spaces.
const QString kReader = QStringLiteral("Telvar One Reader 00 00");
const QString kAtr = QStringLiteral("3B 88 80 01 54 45 4C 56 41 52 30 31 10");
const QString kAtrHex = QStringLiteral("3B88800154454C564152303110");
constexpr int kWait = 3000;

} // namespace

class TstPcscDetection : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QString data;
    QString drivers; // second driver folder, holding a library the table names

    // Replaces ATR.txt with a version line followed by the given CRLF-ended "ATR;driver" entries;
    // Truncate drops whatever an earlier slot wrote.
    void WriteTable(const QByteArray& lines)
    {
        QFile f(QDir(data).filePath(QStringLiteral("ATR.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("1.0.4\r\n" + lines);
    }

private slots:
    void initTestCase()
    {
        data = root.filePath(QStringLiteral("data"));
        drivers = root.filePath(QStringLiteral("drivers"));
        // Only data and drivers are created, so the empty folder listed first never exists.
        // Drivers are therefore found in drivers, and a name found nowhere is reported under the
        // first folder.
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QDir().mkpath(drivers));
        // A zero-byte file: the slots only need a file of this name to exist, and the table's
        // telvarcard.dll is expected to resolve to it.
        QFile lib(QDir(drivers).filePath(QStringLiteral("libtelvarcard.so")));
        QVERIFY(lib.open(QIODevice::WriteOnly));
        DeploymentSettings settings;
        settings.pkcs11DriverFolders = {root.filePath(QStringLiteral("empty")), drivers};
        SetDeployment(settings);
    }

    void startupFindsCardAndDriver_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("driverFound");
        QTest::addColumn<bool>("unknown");
        // This row expects the second entry to match kAtrHex although it is lower case and has
        // underscores at two byte positions.
        QTest::newRow("known, .dll name")
            << QByteArray("3B00;other.dll\r\n3b88800154454c__41__303110;telvarcard.dll\r\n")
            << "drivers/libtelvarcard.so" << true << false;
        QTest::newRow("unknown ATR") << QByteArray("3B00;other.dll\r\n") << "" << false << true;
    }

    void startupFindsCardAndDriver()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, driver);
        QFETCH(bool, driverFound);
        QFETCH(bool, unknown);
        WriteTable(table);
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        QVERIFY(target.SC_TrovatoLettore);
        QVERIFY(target.SC_TrovataSC);
        QCOMPARE(target.SC_CardReader, kReader);
        QCOMPARE(target.SC_ATR, kAtrHex);
        // An empty driver column stands for an empty QString, because root.filePath would turn it
        // into the root path.
        QCOMPARE(target.SC_DriverPKCS11, driver.isEmpty() ? QString() : root.filePath(driver));
        QCOMPARE(target.SC_TrovatoDriver, driverFound);
        QCOMPARE(target.SC_UnknowATR, unknown);
        // After a successful detection, the working copy holds the same data as the record passed
        // in.
        QVERIFY(SameRecSmartCard(target, sci.WorkingRecord()));
    }

    // The line the device window learns for an unknown card makes the next start choose its driver.
    void learnedLineUsedAtNextStart()
    {
        WriteTable("3B00;other.dll\r\n");
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        {
            TRec_SmartCard first;
            TSmartCardInterface sci(data, first, telvar::test::PumpEvents);
            QVERIFY(first.SC_UnknowATR);
            QVERIFY(AppendATRLine(data, first.SC_ATR, QStringLiteral("libtelvarcard.so")));
            // Read once per run: this run still does not know the card.
            TRec_SmartCard again;
            sci.CheckPresenceSmartCardNew(again);
            QVERIFY(sci.WorkingRecord().SC_UnknowATR);
        }
        // The block above has already destroyed the first interface, so this one reads the table
        // afresh and finds the appended line.
        TRec_SmartCard next;
        TSmartCardInterface sci(data, next, telvar::test::PumpEvents);
        QVERIFY(!next.SC_UnknowATR);
        QVERIFY(next.SC_TrovatoDriver);
        QCOMPARE(next.SC_DriverPKCS11, root.filePath(QStringLiteral("drivers/libtelvarcard.so")));
    }

    void driverMissingLeavesRecordIncomplete()
    {
        WriteTable("3B88800154454C564152303110;gone.dll\r\n");
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        const TRec_SmartCard& wk = sci.WorkingRecord();
        // gone.dll is in neither folder, so the path is built in the first listed folder with the
        // name left as the table gives it.
        QCOMPARE(wk.SC_DriverPKCS11, root.filePath(QStringLiteral("empty/gone.dll")));
        QVERIFY(!wk.SC_TrovatoDriver);
        QVERIFY(!wk.SC_UnknowATR);
        // A missing driver leaves the working record incomplete, which is why the target below is
        // not filled from it.
        QVERIFY(!SCAcquireAllData(wk));
        // The target gets what detection itself reads, not the incomplete driver data.
        QVERIFY(target.SC_TrovataSC);
        QCOMPARE(target.SC_ATR, kAtrHex);
        QVERIFY(target.SC_DriverPKCS11.isEmpty());
    }

    void readerWithoutCard()
    {
        WriteTable("3B88800154454C564152303110;telvarcard.dll\r\n");
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        QVERIFY(target.SC_TrovatoLettore);
        QVERIFY(!target.SC_TrovataSC);
        QVERIFY(target.SC_ATR.isEmpty());
        QCOMPARE(sci.ReaderNames(), QStringList{kReader});
    }

    void workingCopyFollowsTheCard()
    {
        WriteTable("3B88800154454C564152303110;telvarcard.dll\r\n");
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        QVERIFY(target.SC_TrovatoDriver);
        // A reference: the interface keeps updating this record on card events, which the QTRY
        // macros let through while they wait.
        const TRec_SmartCard& wk = sci.WorkingRecord();

        card.Remove();
        // With no card in the reader, SC_ATR carries a status text instead of hex.
        QTRY_COMPARE_WITH_TIMEOUT(wk.SC_ATR, QStringLiteral("Card state = no card"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!wk.SC_TrovataSC, 5000);
        // The start-up record changes only through the device window.
        QCOMPARE(target.SC_ATR, kAtrHex);

        // 3BFF plus 32 zero bytes makes 34 bytes, which the working copy is expected to report as
        // a bad card.
        QVERIFY(card.Insert(0, QStringLiteral("3BFF") + QString(QStringLiteral("00")).repeated(32))); // mute
        QTRY_COMPARE_WITH_TIMEOUT(wk.SC_ATR, QStringLiteral("Card state = bad card"), 5000);
        card.Remove();
        QTRY_COMPARE_WITH_TIMEOUT(wk.SC_ATR, QStringLiteral("Card state = no card"), 5000);

        QVERIFY(card.Insert(0, kAtr));
        QTRY_VERIFY_WITH_TIMEOUT(wk.SC_TrovataSC && wk.SC_ATR == kAtrHex, 5000);
        QCOMPARE(wk.SC_DriverPKCS11, QDir(drivers).filePath(QStringLiteral("libtelvarcard.so")));
    }

    void disabledUpdateKeepsTheRecord()
    {
        WriteTable("3B88800154454C564152303110;telvarcard.dll\r\n");
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        // The working copy is complete before the flag is set, so whatever differs below comes
        // from the flag alone.
        QVERIFY(SCAcquireAllData(sci.WorkingRecord()));

        TRec_SmartCard other;
        // While updates are disabled, the check still succeeds and gives the ATR, but it leaves
        // the driver and reader of the passed record empty.
        sci.SetDisableUpdate();
        QVERIFY(sci.GetDisableUpdate());
        QVERIFY(sci.CheckPresenceSmartCardNew(other));
        QCOMPARE(other.SC_ATR, kAtrHex);
        QVERIFY(other.SC_DriverPKCS11.isEmpty());
        QVERIFY(other.SC_CardReader.isEmpty());

        sci.SetEnableUpdate();
        QVERIFY(sci.CheckPresenceSmartCardNew(other));
        QVERIFY(SameRecSmartCard(other, sci.WorkingRecord()));
    }

    void tableReadOncePerRun()
    {
        WriteTable("3B88800154454C564152303110;telvarcard.dll\r\n");
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        // The table is rewritten after construction, yet the lookup still returns the old driver,
        // because the table was read in the constructor.
        WriteTable("3B88800154454C564152303110;changed.dll\r\n");
        QCOMPARE(sci.LookupATR(kAtrHex), QStringLiteral("telvarcard.dll"));
    }

    void noTableMeansUnknown()
    {
        // QFile::remove fails when the file is missing, so this slot needs an ATR.txt written by
        // an earlier slot.
        QVERIFY(QFile::remove(QDir(data).filePath(QStringLiteral("ATR.txt"))));
        VirtualCard card;
        QVERIFY(card.Insert(0, kAtr));
        TRec_SmartCard target;
        TSmartCardInterface sci(data, target, telvar::test::PumpEvents);
        QVERIFY(target.SC_TrovataSC);
        QVERIFY(target.SC_UnknowATR);
        QVERIFY(target.SC_DriverPKCS11.isEmpty());
    }
};

TELVAR_PCSC_TEST_MAIN(TstPcscDetection)
#include "tst_pcsc_detection.moc"
