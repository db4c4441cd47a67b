// ATR table: reading the file, the lookup rules, where a named driver is found, and the record tests.

#include "foundation/DeploymentSettings.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

namespace {

QString SourceDir()
{
    return qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR");
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    // True only if the file opened and every byte was written; a short write counts as failure.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TstAtrTable : public QObject {
    Q_OBJECT

private:
    // Loaded once in initTestCase and shared by the lookup tests; its first entry is the version
    // line, not a pattern.
    QStringList embedded;

private slots:
    void initTestCase()
    {
        // LoadATRTable takes the folder, not the file; 64 entries equals the 64 CRLF-ended lines
        // counted in embeddedFileLayout, so the version line is kept and no line is lost.
        embedded = LoadATRTable(SourceDir() + QStringLiteral("/resources"));
        QCOMPARE(embedded.size(), 64);
    }

    void embeddedFileLayout()
    {
        QFile f(SourceDir() + QStringLiteral("/resources/ATR.TXT"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Both ends of the file are pinned byte for byte: CRLF endings, a version line, then
        // "pattern;driver" lines.
        QVERIFY(bytes.startsWith("1.0.4\r\n3b7a9600008065a20101023d72d643;netsetpkcs11_x86.dll\r\n"));
        QVERIFY(bytes.endsWith("3BFF1800008131FE45006B150C0302010101434E5310318061;bit4p11.dll\r\n"));
        // Equal counts of "\r\n" and '\n' show every line ends in CRLF and no bare LF occurs.
        QCOMPARE(bytes.count("\r\n"), 64);
        QCOMPARE(bytes.count('\n'), 64);
        QCOMPARE(embedded.first(), QStringLiteral("1.0.4"));
        // Entry 15 holds the wildcard form: each '_' matches any single hex digit at its position,
        // as the rows for this line below show.
        QCOMPARE(embedded.at(15), QStringLiteral("3bdf18008131fe7d006b150c____01__01434e53103180__;asepkcs.dll"));
    }

    void lookupEmbedded_data()
    {
        QTest::addColumn<QString>("atr");
        QTest::addColumn<QString>("driver");
        QTest::newRow("line 2 as written") << "3b7d96000080318065b0830201f383009000"
                                           << "personal.dll";
        // Matching ignores case: the pattern is written in lower case and the card text in upper
        // or mixed case.
        QTest::newRow("line 2 upper case") << "3B7D96000080318065B0830201F383009000"
                                           << "personal.dll";
        QTest::newRow("line 2 mixed case") << "3B7d96000080318065B0830201f383009000"
                                           << "personal.dll";
        QTest::newRow("line 15 wildcard bytes differ") << "3BDF18008131FE7D006B150C1234017701434E53103180AB"
                                                       << "asepkcs.dll";
        // A match needs equal length: one extra byte at the end fails although every pattern
        // position agrees.
        QTest::newRow("line 15 one byte longer") << "3BDF18008131FE7D006B150C1234017701434E53103180AB00"
                                                 << "";
        // Wildcards cover only their own positions; one differing fixed byte elsewhere is enough
        // to miss.
        QTest::newRow("line 15 fixed byte differs") << "3BDF18008131FE7D006B150C1234027701434E53103180AB"
                                                    << "";
        // Lines are tried in file order and the first match returns, so when two lines fit, the
        // earlier line's driver wins.
        QTest::newRow("two matching lines: the earlier wins") << "3BFF1800008131FE45006B0405070001AA01434E53BB3180CC"
                                                              << "bit4opki.dll";
        QTest::newRow("upper-case pattern, lower-case card") << "3bff1800008131fe55006b02091717010101434e5310318062"
                                                             << "bit4xpki.dll";
        // The version line has no semicolon, so, as the line-form rows show, its pattern is empty
        // and no card matches it.
        QTest::newRow("version line never matches") << "1.0.4"
                                                    << "";
        // Both the spaced and the unspaced form of an unknown ATR give the empty string, which is
        // the no-driver answer.
        QTest::newRow("unknown card") << "3B 88 80 01 54 45 4C 56 41 52 30 31 10"
                                      << "";
        QTest::newRow("unknown card, no blanks") << "3B88800154454C564152303110"
                                                 << "";
    }

    void lookupEmbedded()
    {
        QFETCH(QString, atr);
        QFETCH(QString, driver);
        QCOMPARE(LookupATR(embedded, atr), driver);
    }

    void lookupLineForms_data()
    {
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("atr");
        QTest::addColumn<QString>("driver");
        // A line without ';' has an empty pattern, which matches no card, even one equal to the
        // whole line.
        QTest::newRow("no semicolon: empty pattern") << QStringList{"3B00"} << "3B00"
                                                     << "";
        // The split is at the first ';' only, so the driver keeps any later semicolons:
        // "3B00;dir;x.so" yields "dir;x.so".
        QTest::newRow("only the first semicolon splits") << QStringList{"3B00;dir;x.so"} << "3b00"
                                                         << "dir;x.so";
        QTest::newRow("all wildcards, same length") << QStringList{"____;any.so"} << "3B01"
                                                    << "any.so";
        // Four wildcards need four hex digits; "3B" is shorter and fails.
        QTest::newRow("all wildcards, shorter card") << QStringList{"____;any.so"} << "3B"
                                                     << "";
        QTest::newRow("empty table") << QStringList{} << "3B00"
                                     << "";
        // A failed line does not stop the search: 3B02 misses "3B01" and then matches "3B__".
        QTest::newRow("skips a non-match to the next line") << QStringList{"3B01;a.so", "3B__;b.so"} << "3B02"
                                                            << "b.so";
    }

    void lookupLineForms()
    {
        QFETCH(QStringList, table);
        QFETCH(QString, atr);
        QFETCH(QString, driver);
        QCOMPARE(LookupATR(table, atr), driver);
    }

    void loadTableFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        // The table's file name is found without regard to case; all three spellings load the same
        // three entries with their CRLF stripped.
        QTest::newRow("ATR.txt") << "ATR.txt";
        QTest::newRow("atr.TXT") << "atr.TXT";
        QTest::newRow("ATR.TXT") << "ATR.TXT";
    }

    void loadTableFileName()
    {
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath(fileName), "1.0.0\r\n3B00;a.so\r\n3B__;b.so\r\n"));
        QCOMPARE(LoadATRTable(dir.path()), (QStringList{"1.0.0", "3B00;a.so", "3B__;b.so"}));
    }

    void loadTableMissing()
    {
        QTemporaryDir dir;
        // A name that only starts like the table file is not taken, and a folder without the table
        // gives an empty list, for which every lookup answers empty.
        QVERIFY(WriteFile(dir.filePath("ATR.txt.bak"), "1.0.0\r\n3B00;a.so\r\n"));
        QVERIFY(LoadATRTable(dir.path()).isEmpty());
    }

    void locateDriver_data()
    {
        QTest::addColumn<QString>("name");
        // Paths in the files and expected columns are relative to the temporary root, whose
        // folders 0, 1 and 2 are searched in that order.
        QTest::addColumn<QStringList>("files"); // "<folder index>/<file>"
        QTest::addColumn<QString>("expected");  // "<folder index>/<file>" or "" (abs path as given)
        QTest::addColumn<bool>("found");
        // A ".dll" name is also tried as "lib<base>.so" and "<base>.so".
        QTest::newRow(".dll maps to lib*.so")
            << "bit4xpki.dll" << QStringList{"1/libbit4xpki.so"} << "1/libbit4xpki.so" << true;
        QTest::newRow(".dll maps to *.so") << "bit4xpki.dll" << QStringList{"2/bit4xpki.so"} << "2/bit4xpki.so" << true;
        // Folder order decides before the name form: folder 1's plain .so beats folder 2's lib
        // form.
        QTest::newRow("earlier folder wins")
            << "bit4xpki.dll" << QStringList{"2/libbit4xpki.so", "1/bit4xpki.so"} << "1/bit4xpki.so" << true;
        // Within one folder the exact table name is tried before the .so forms.
        QTest::newRow("exact name first in a folder")
            << "bit4xpki.dll" << QStringList{"1/bit4xpki.dll", "1/libbit4xpki.so"} << "1/bit4xpki.dll" << true;
        // Case alone does not prevent a hit: "CardOS_PKCS11.dll" finds "libcardos_pkcs11.so".
        QTest::newRow("case differs") << "CardOS_PKCS11.dll" << QStringList{"1/libcardos_pkcs11.so"}
                                      << "1/libcardos_pkcs11.so" << true;
        QTest::newRow("a .so name as is")
            << "libsofthsm2.so" << QStringList{"2/libsofthsm2.so"} << "2/libsofthsm2.so" << true;
        // A miss still returns a path, the table name joined to the first folder, with found
        // false.
        QTest::newRow("missing: first folder and table name")
            << "stpkcs11.dll" << QStringList{"2/other.so"} << "0/stpkcs11.dll" << false;
    }

    void locateDriver()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QFETCH(bool, found);
        QTemporaryDir root;
        QStringList folders;
        // All three folders exist even when empty, so a miss comes from the files, not from absent
        // folders.
        for (int i = 0; i < 3; ++i) {
            folders << root.filePath(QString::number(i));
            QVERIFY(QDir().mkpath(folders.last()));
        }
        for (const QString& f : files)
            QVERIFY(WriteFile(root.filePath(f), "x"));
        const TPKCS11DriverLocation loc = LocatePKCS11Driver(name, folders);
        QCOMPARE(loc.path, root.filePath(expected));
        QCOMPARE(loc.found, found);
    }

    void locateAbsoluteDriver()
    {
        QTemporaryDir root;
        const QString present = root.filePath("vendor/libcard.so");
        QVERIFY(QDir().mkpath(root.filePath("vendor")));
        QVERIFY(WriteFile(present, "x"));
        const QStringList folders{root.filePath("vendor")};
        // An absolute name is checked as given and the folder list is not used: it is found
        // although only "elsewhere" is listed, and a missing absolute path comes back unchanged
        // with found false.
        TPKCS11DriverLocation loc = LocatePKCS11Driver(present, {root.filePath("elsewhere")});
        QCOMPARE(loc.path, present);
        QVERIFY(loc.found);
        loc = LocatePKCS11Driver(root.filePath("vendor/gone.so"), folders);
        QCOMPARE(loc.path, root.filePath("vendor/gone.so"));
        QVERIFY(!loc.found);
    }

    void acquireAllData_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("driverFound");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("complete");
        // Only two states are complete: a known ATR whose driver was found, or an unknown ATR with
        // no driver and an empty path; a path with an unknown ATR, a known ATR without its driver,
        // or no reader or card all fail.
        QTest::newRow("known and present") << true << true << true << false << "/x/lib.so" << true;
        QTest::newRow("unknown ATR") << true << true << false << true << "" << true;
        QTest::newRow("known but missing") << true << true << false << false << "/x/lib.so" << false;
        QTest::newRow("no card") << true << false << true << false << "/x/lib.so" << false;
        QTest::newRow("no reader") << false << true << false << true << "" << false;
        QTest::newRow("unknown yet a path") << true << true << false << true << "/x/lib.so" << false;
    }

    void acquireAllData()
    {
        QFETCH(bool, reader);
        QFETCH(bool, card);
        QFETCH(bool, driverFound);
        QFETCH(bool, unknown);
        QFETCH(QString, path);
        QFETCH(bool, complete);
        TRec_SmartCard rec;
        rec.SC_TrovatoLettore = reader;
        rec.SC_TrovataSC = card;
        rec.SC_TrovatoDriver = driverFound;
        rec.SC_UnknowATR = unknown;
        rec.SC_CardReader = QStringLiteral("Reader 00 00");
        rec.SC_ATR = QStringLiteral("3B00");
        rec.SC_DriverPKCS11 = path;
        QCOMPARE(SCAcquireAllData(rec), complete);
        // Whatever the flags, an empty ATR makes the record incomplete.
        rec.SC_ATR.clear();
        QVERIFY(!SCAcquireAllData(rec));
    }

    void resetAndEmpty()
    {
        TRec_SmartCard rec;
        // A default record counts as empty; setting a reader name and one flag makes it non-empty.
        QVERIFY(IsRecSmartCardEmpty(rec));
        rec.SC_CardReader = QStringLiteral("r");
        rec.SC_TrovatoDriver = true;
        QVERIFY(!IsRecSmartCardEmpty(rec));
        // After reset the text fields are empty and the found flags false, but SC_UnknowATR is
        // true, so a reset record is not empty in IsRecSmartCardEmpty's sense.
        ResetRecSmartCard(rec);
        QVERIFY(rec.SC_UnknowATR);
        QVERIFY(!rec.SC_TrovatoDriver && !rec.SC_TrovatoLettore && !rec.SC_TrovataSC);
        QVERIFY(rec.SC_CardReader.isEmpty() && rec.SC_ATR.isEmpty() && rec.SC_DriverPKCS11.isEmpty());
        QVERIFY(!IsRecSmartCardEmpty(rec)); // the unknown-ATR flag is set
        TRec_SmartCard other = rec;
        // SameRecSmartCard takes the driver path into account: a plain copy matches, and changing
        // only SC_DriverPKCS11 makes the two differ.
        QVERIFY(SameRecSmartCard(rec, other));
        other.SC_DriverPKCS11 = QStringLiteral("/x");
        QVERIFY(!SameRecSmartCard(rec, other));
    }
};

QTEST_GUILESS_MAIN(TstAtrTable)
#include "tst_atrtable.moc"
