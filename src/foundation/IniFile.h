#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace telvar {

// Outcome of writing a file: an empty error text means success. The text is ready to show.
struct IniWriteResult {
    QString errorText;

    bool ok() const { return errorText.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

// An INI file with the semantics of the Windows private-profile functions, which the configuration
// format comes from:
// - sections and keys stay in file order; lines we do not understand (comments, stray text) are kept;
// - section and key names are matched without regard to case; the first match wins;
// - a new key goes after the last line of its section, a new section at the end of the file after a
//   blank line;
// - read values are trimmed, and one pair of enclosing quotes is dropped;
// - a missing key or a value that does not parse gives the caller's default;
// - integers are decimal, or hexadecimal after "0x"; booleans are written "1"/"0" and read as true when
//   their integer value is not zero; decimals use the given locale's number format;
// - lines end in CRLF and the text is UTF-8.
//
// The file is read once by the constructor; a missing, unreadable or corrupt file reads as empty.
// Writes change the text in memory and save() replaces the file in one step (a temporary file beside it
// renamed over it), so a failed save leaves the previous file whole. A new file is readable by its
// owner only.
class IniFile {
public:
    explicit IniFile(QString filePath);

    const QString& fileName() const { return m_filePath; }

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    qint32 readInteger(const QString& section, const QString& key, qint32 defaultValue) const;
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;
    double readFloat(const QString& section, const QString& key, double defaultValue,
                     const QLocale& locale = QLocale::system()) const;

    // Line breaks in a value would split it into lines of their own; they are written as blanks.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, qint32 value);
    void writeBool(const QString& section, const QString& key, bool value);
    void writeFloat(const QString& section, const QString& key, double value,
                    const QLocale& locale = QLocale::system());
    // A single-precision value, written with the fewest digits that read back as the same float.
    void writeSingle(const QString& section, const QString& key, float value,
                     const QLocale& locale = QLocale::system());

    // Names of the sections with a header, in file order.
    QStringList sectionNames() const;
    // Appends a copy of another file's section (header and every line) when this file has none of
    // that name.
    void copySection(const IniFile& from, const QString& section);

    // The whole file as it would be saved.
    QByteArray toBytes() const;

    // Replaces the file with the current content. On failure the error text is
    // "Unable to write to <file name>" and the file on disk is unchanged.
    IniWriteResult save() const;

private:
    struct Line {
        QString raw;   // the line as read or as last written
        QString key;   // empty for lines that are not "key=value"
        QString value; // the value as read (untrimmed text after '=')
    };
    struct Section {
        QString name; // empty for the lines before the first header
        bool hasHeader = false;
        QString header;    // the header line as read or as created
        QList<Line> lines; // the lines after the header
    };

    void parse(const QString& text);
    void separateNewSection();
    const Line* findLine(const QString& section, const QString& key) const;
    Section* findSection(const QString& section);
    const Section* findSection(const QString& section) const;

    QString m_filePath;
    QList<Section> m_sections;
};

// Parses an integer the way the profile functions do: optional sign and decimal digits, or "0x"
// followed by up to eight hexadecimal digits (two's complement, so "0xFFFFFFFF" is -1).
bool ParseIniInteger(const QString& text, qint32* value);

// Decimal numbers in the given locale's format. Reading also accepts the other common decimal
// separator, so a file written under another regional setting still loads.
QString FormatDecimal(double value, const QLocale& locale);
QString FormatDecimal(float value, const QLocale& locale);
bool ParseDecimal(const QString& text, const QLocale& locale, double* value);

} // namespace telvar
