/*
 * Reads a line-oriented INI file into sections of raw lines, reads and writes keys
 * case-insensitively, and writes the file back with the text of every untouched line kept as it
 * was read. Lines before the first header live in an unnamed first section that lookups never
 * match. A write edits only the matching line, or adds a line or a whole section at the end. save
 * replaces the file through QSaveFile with owner-only permissions. The number helpers accept the
 * given locale's notation and the C locale's.
 */
#include "foundation/IniFile.h"

#include "foundation/DataFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace telvar {

namespace {

// A configuration file is a few kilobytes; anything far larger is not one of ours.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

// Every line is written with CRLF, whatever line ends the file had.
const QString kLineEnd = QStringLiteral("\r\n");

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A written value is kept on one line, so it cannot add lines or sections to the file.
QString oneLine(QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

// Reads the file as text; a missing, unreadable, oversized or binary file gives an empty text.
QString readText(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > kMaxFileSize)
        return {};
    // Reading at most kMaxFileSize + 1 bytes also catches a file that grew past the limit after
    // size() was checked; a NUL byte marks the file as binary.
    QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize || bytes.contains('\0'))
        return {};
    // A UTF-8 byte order mark is dropped, so the first header or key is recognised.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

} // namespace

IniFile::IniFile(QString filePath) : m_filePath(std::move(filePath))
{
    parse(readText(m_filePath));
}

void IniFile::parse(const QString& text)
{
    m_sections.clear();
    // Always present, so m_sections is never empty and last() here and in separateNewSection is
    // valid.
    m_sections.append(Section{}); // lines before the first header

    QStringList rawLines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "", and the final empty piece is not a line of the file;
    // keeping it would add a blank line at each save.
    if (!rawLines.isEmpty() && rawLines.last().isEmpty())
        rawLines.removeLast();
    for (QString raw : rawLines) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        const QString trimmed = raw.trimmed();
        // Without a closing bracket the rest of the line is the name, and text after "]" is
        // ignored: "[ Main ] ; x" names the section "Main". The raw header is kept for output.
        if (trimmed.startsWith(QLatin1Char('['))) {
            Section section;
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            section.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
            section.hasHeader = true;
            section.header = raw;
            m_sections.append(section);
            continue;
        }
        Line line;
        line.raw = raw;
        const qsizetype eq = raw.indexOf(QLatin1Char('='));
        // A line that starts with "=", has no "=", or has only spaces before it gets no key and is
        // kept only as raw text. The value keeps its spaces until readString trims it.
        if (eq > 0) {
            line.key = raw.left(eq).trimmed();
            if (!line.key.isEmpty())
                line.value = raw.mid(eq + 1);
        }
        m_sections.last().lines.append(line);
    }
}

const IniFile::Section* IniFile::findSection(const QString& section) const
{
    // When a section name appears twice, the first one is used for both reading and writing.
    for (const Section& s : m_sections) {
        if (s.hasHeader && sameName(s.name, section))
            return &s;
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& section)
{
    // Delegates to the const overload; the const_cast is valid because this object is not const.
    return const_cast<Section*>(std::as_const(*this).findSection(section));
}

const IniFile::Line* IniFile::findLine(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    for (const Line& line : s->lines) {
        if (!line.key.isEmpty() && sameName(line.key, key))
            return &line;
    }
    return nullptr;
}

bool IniFile::sectionExists(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    return findLine(section, key) != nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Line* line = findLine(section, key);
    if (!line)
        return defaultValue;
    // Quotes are removed only when the same quote opens and closes: 'abc' gives abc, while 'abc"
    // stays as it is.
    QString value = line->value.trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

qint32 IniFile::readInteger(const QString& section, const QString& key, qint32 defaultValue) const
{
    qint32 value = 0;
    // A missing key gives an empty text, which fails to parse, so the default is returned.
    if (!ParseIniInteger(readString(section, key, QString()), &value))
        return defaultValue;
    return value;
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    // Any nonzero integer is true; a value that is not an integer gives the default.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double IniFile::readFloat(const QString& section, const QString& key, double defaultValue, const QLocale& locale) const
{
    double value = 0;
    if (!ParseDecimal(readString(section, key, QString()), locale, &value))
        return defaultValue;
    return value;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString text = oneLine(value);
    Section* s = findSection(section);
    if (!s) {
        separateNewSection();
        Section added;
        added.name = section;
        added.hasHeader = true;
        added.header = QLatin1Char('[') + section + QLatin1Char(']');
        m_sections.append(added);
        s = &m_sections.last();
    }
    for (Line& line : s->lines) {
        // Rewriting replaces the whole raw line with key=value, dropping its original spacing;
        // only the first matching line changes.
        if (!line.key.isEmpty() && sameName(line.key, key)) {
            line.value = text;
            line.raw = line.key + QLatin1Char('=') + text;
            return;
        }
    }
    // After the last non-blank line, so the blank line before the next section stays in place.
    qsizetype at = s->lines.size();
    while (at > 0 && s->lines.at(at - 1).raw.trimmed().isEmpty())
        --at;
    s->lines.insert(at, Line{key + QLatin1Char('=') + text, key, text});
}

void IniFile::writeInteger(const QString& section, const QString& key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::writeFloat(const QString& section, const QString& key, double value, const QLocale& locale)
{
    writeString(section, key, FormatDecimal(value, locale));
}

void IniFile::writeSingle(const QString& section, const QString& key, float value, const QLocale& locale)
{
    writeString(section, key, FormatDecimal(value, locale));
}

void IniFile::separateNewSection()
{
    // A section added at the end is set off from what comes before by one blank line.
    Section& last = m_sections.last();
    const bool fileHasText = m_sections.size() > 1 || !last.lines.isEmpty();
    // A file holding only "[A]" gets a blank line in section A before a new "[B]". An empty file
    // gets no blank line.
    if (fileHasText && (last.lines.isEmpty() || !last.lines.last().raw.trimmed().isEmpty()))
        last.lines.append(Line{});
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (const Section& s : m_sections) {
        if (s.hasHeader)
            names.append(s.name);
    }
    return names;
}

void IniFile::copySection(const IniFile& from, const QString& section)
{
    const Section* source = from.findSection(section);
    // Nothing happens when from lacks the section or this file already has it; the copy keeps the
    // source's header and raw lines.
    if (!source || findSection(section))
        return;
    separateNewSection();
    m_sections.append(*source);
}

QByteArray IniFile::toBytes() const
{
    QString text;
    for (const Section& s : m_sections) {
        // The unnamed first section writes no header line.
        if (s.hasHeader)
            text += s.header + kLineEnd;
        for (const Line& line : s.lines)
            text += line.raw + kLineEnd;
    }
    return text.toUtf8();
}

IniWriteResult IniFile::save() const
{
    const IniWriteResult refused{QStringLiteral("Unable to write to %1").arg(m_filePath)};

    // The rename below would succeed over a file the user made read-only; honour the protection.
    const QFileInfo info(m_filePath);
    // A folder at the path is refused as well.
    if (info.exists() && (info.isDir() || !info.isWritable()))
        return refused;

    // Unbuffered: a short write (disk full, size limit) must show here. Through the write buffer it
    // is lost in the flush and the truncated file would be committed.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return refused;
    // Applied to the new file before commit; RestrictToOwner applies 0600 again to the committed
    // file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = toBytes();
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        // Discards the temporary file and leaves the existing file unchanged.
        file.cancelWriting();
        return refused;
    }
    if (!file.commit())
        return refused;
    RestrictToOwner(m_filePath);
    return {};
}

bool ParseIniInteger(const QString& text, qint32* value)
{
    const QString t = text.trimmed();
    // Up to eight hex digits are read as an unsigned 32-bit value and reinterpreted, so
    // "0xFFFFFFFF" gives -1. More digits, a sign or a non-hex character is rejected.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        if (digits.isEmpty() || digits.size() > 8)
            return false;
        for (const QChar c : digits) {
            if (c.unicode() > 0x7f || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
                return false;
        }
        bool ok = false;
        const quint32 u = digits.toUInt(&ok, 16);
        if (!ok)
            return false;
        *value = static_cast<qint32>(u);
        return true;
    }
    bool ok = false;
    // Decimal text must fit in qint32: "2147483648" fails, and the reading methods then return
    // their default.
    const qint32 v = t.toInt(&ok, 10);
    if (!ok)
        return false;
    *value = v;
    return true;
}

QString FormatDecimal(double value, const QLocale& locale)
{
    QLocale loc(locale);
    // Without group separators, ParseDecimal, which rejects them, can read the text back.
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    // Shortest digits that read back to the same double; 0.5 with a German locale is written
    // "0,5".
    return loc.toString(value, 'g', QLocale::FloatingPointShortest);
}

QString FormatDecimal(float value, const QLocale& locale)
{
    // Shortest text of the float itself, so 0.1f is written "0.1" and not with the digits of its
    // nearest double.
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    double asDouble = value;
    // The float's shortest text read as a double: 0.1f becomes the double 0.1, not
    // 0.100000001490116...
    std::from_chars(buffer.data(), written.ptr, asDouble);
    return FormatDecimal(asDouble, locale);
}

bool ParseDecimal(const QString& text, const QLocale& locale, double* value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    QLocale user(locale);
    user.setNumberOptions(QLocale::RejectGroupSeparator);
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);

    bool ok = false;
    // Tried in order: the given locale, then the C locale, then commas turned into points. "1,5"
    // under an English locale fails the first two (a group separator is rejected) and gives 1.5 on
    // the third.
    double v = user.toDouble(t, &ok);
    if (!ok)
        v = plain.toDouble(t, &ok);
    if (!ok && t.contains(QLatin1Char(',')))
        v = plain.toDouble(QString(t).replace(QLatin1Char(','), QLatin1Char('.')), &ok);
    // Infinity and NaN are refused, so a stored value is always finite.
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

} // namespace telvar
