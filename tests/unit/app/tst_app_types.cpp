/*
 * Checks version comparison, parsing of a downloaded software list, and the signing-type table
 * together with the global state it sets. CompareVersions returns 1, 0 or -1 by comparing up to
 * four dot-separated numeric parts. ParseSoftwareList returns an empty optional when no record
 * matches. ApplyTipoFirmaValues changes values that AcceptedExtension and MinDimTimbro read
 * afterwards, so typeTable applies one type before the tested one to see which of those values
 * carry over.
 */
#include "app/uTipoFirma.h"
#include "app/uVersion.h"

#include <QtTest>

using namespace telvar;

class TstAppTypes : public QObject {
    Q_OBJECT
private slots:
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // Parts are compared one by one, so 1 against 0 in the second part makes 2.1 the newer
        // version regardless of the parts after it.
        QTest::newRow("newer minor") << "2.1"
                                     << "2.0.9" << 1;
        // Parts compare as numbers, not text: 10 is greater than 9.
        QTest::newRow("two-digit part") << "1.10"
                                        << "1.9.99" << 1;
        QTest::newRow("overlapping part") << "1.100"
                                          << "2.0" << 0;
        // An empty latest version never counts as newer, while an empty running version makes any
        // latest version newer.
        QTest::newRow("empty latest") << ""
                                      << "1.0.0" << 0;
        QTest::newRow("empty running") << "0.0.1"
                                       << "" << 1;
        QTest::newRow("older") << "1.0.0"
                               << "1.0.1" << -1;
        // Missing parts count as 0, so 1.0.0 equals 1.0.0.0.
        QTest::newRow("equal") << "1.0.0"
                               << "1.0.0.0" << 0;
        // A part that is not a number counts as 0.
        QTest::newRow("non-numeric part adds 0") << "1.x.3"
                                                 << "1.0.3" << 0;
        // Only the first four parts take part in the comparison.
        QTest::newRow("fifth part ignored") << "1.0.0.0.9"
                                            << "1.0.0.0" << 0;
        // The fourth part is compared like the others.
        QTest::newRow("build counts") << "1.0.0.2"
                                      << "1.0.0.1" << 1;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(CompareVersions(a, b), expected);
    }

    void softwareList_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("news");
        // Fields are separated by "|" as name, version, download and news. The first line whose
        // name matches without regard to case wins, text before the name is dropped, and both CRLF
        // and LF end a line.
        QTest::newRow("first matching line, prefix dropped")
            << QByteArray("Other|9.9|x|y\r\nabc TELVARCLIENT|2.0.1|https://d/x.exe|https://n/\r\n"
                          "TelvarClient|3.0|z|w\n")
            << true << "2.0.1"
            << "https://d/x.exe"
            << "https://n/";
        // An empty field stays empty, and the fields after it do not shift.
        QTest::newRow("empty download field") << QByteArray("TelvarClient|9.0||https://news\n") << true << "9.0"
                                              << ""
                                              << "https://news";
        QTest::newRow("no record") << QByteArray("Something|1|2|3\n") << false << ""
                                   << ""
                                   << "";
    }
    void softwareList()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        const auto r = ParseSoftwareList(content);
        QCOMPARE(r.has_value(), found);
        // The fields are only checked when a record was found.
        if (!r)
            return;
        QTEST(r->latestVersion, "version");
        QTEST(r->downloadUrl, "download");
        QTEST(r->newsUrl, "news");
    }

    // Each row applies a type after another one: only Telvar and PAdES set the stamp's minimum size,
    // the other types keep the one before them.
    void typeTable_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("minDim");
        // Captions carry trailing blanks that are compared exactly, and code 0 accepts no
        // extension.
        QTest::newRow("none after Telvar") << 1 << 0 << ""
                                           << "  [Tipo fima non selezionata]   " << 80;
        QTest::newRow("Telvar after PAdES") << 2 << 1 << ".pdf"
                                            << "  [Tipo fima Telvar]   " << 80;
        // Codes 1 and 2 set the minimum stamp size; any other code keeps the previous value, as
        // the CAdES rows show with 80 after code 1 and 10 after code 2.
        QTest::newRow("PAdES after Telvar") << 1 << 2 << ".pdf"
                                            << "  [Tipo fima PAdES]    " << 10;
        QTest::newRow("CAdES after Telvar") << 1 << 3 << ".*"
                                            << "  [Tipo fima CAdES]    " << 80;
        QTest::newRow("CAdES after PAdES") << 2 << 3 << ".*"
                                           << "  [Tipo fima CAdES]    " << 10;
        QTest::newRow("XAdES after Telvar") << 1 << 4 << ".XML"
                                            << "  [Tipo fima XAdES]    " << 80;
        QTest::newRow("ASIC after PAdES") << 2 << 5 << ".*"
                                          << "  [Tipo fima ASIC]     " << 10;
        QTest::newRow("JAdES after Telvar") << 1 << 6 << ".JSON"
                                            << "  [Tipo fima JAdES]     " << 80;
    }
    void typeTable()
    {
        QFETCH(int, before);
        QFETCH(int, code);
        // Applying "before" first fixes the minimum size that the tested code may leave in place.
        ApplyTipoFirmaValues(static_cast<quint8>(before));
        ApplyTipoFirmaValues(static_cast<quint8>(code));
        QTEST(AcceptedExtension(), "extension");
        // The caption tag comes from the table entry for the code, not from the state that was
        // applied.
        QTEST(TipoFirmaInfo(static_cast<quint8>(code)).captionTag, "tag");
        QTEST(MinDimTimbro(), "minDim");
    }

    void statusTextsKeepTheirBlanks()
    {
        const QString pades = TipoFirmaInfo(2).statusText;
        QVERIFY(pades.startsWith(QStringLiteral("Selezionata la firma PAdES.")));
        // The text starts with a letter, so everything trimmed away is trailing blanks: 79 for
        // code 2 and 51 for code 0.
        QCOMPARE(pades.size() - pades.trimmed().size(), 79);
        const QString none = TipoFirmaInfo(0).statusText;
        QVERIFY(none.startsWith(QStringLiteral("Errore: non è stata selezionata nessuna modalità di firma")));
        QCOMPARE(none.size() - none.trimmed().size(), 51);
        // Code 1 has no status text at all.
        QVERIFY(TipoFirmaInfo(1).statusText.isEmpty());
        // QtDialogFilter turns a type's stored filter into Qt's "Description (*.ext)" form.
        QCOMPARE(QtDialogFilter(TipoFirmaInfo(4).dialogFilter), QStringLiteral("Firma XAdES Xml file (*.xml)"));
    }

    void caption()
    {
        // The caption is the name, two blanks, the version, a blank, the suffix and the type's
        // tag; an empty third argument adds nothing.
        QCOMPARE(FormMainCaption("TelvarSign", "1.2.3", "", "R", 2),
                 QStringLiteral("TelvarSign  1.2.3 R  [Tipo fima PAdES]    "));
        // Code 9 is outside the table and gets the "not selected" tag, and a non-empty third
        // argument is appended in brackets.
        QCOMPARE(FormMainCaption("TelvarSign", "1.2.3", "x", "R", 9),
                 QStringLiteral("TelvarSign  1.2.3 R  [Tipo fima non selezionata]   [x]"));
    }
};

QTEST_GUILESS_MAIN(TstAppTypes)
#include "tst_app_types.moc"
