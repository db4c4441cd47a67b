/*
 * Compares dotted versions by packing them into one number, and finds this program's record in a
 * software list. ReadSoftwareListFile opens the file and hands all its bytes to ParseSoftwareList,
 * which returns the first matching line split into four fields, or nothing.
 */
#include "app/uVersion.h"

#include <QFile>
#include <QList>
#include <QStringList>

namespace telvar {

namespace {

// Four parts in base 100: "2.1.3" gives 2010300 and "2.1.10" gives 2011000, so the second is
// newer. Missing or non-numeric parts count as 0, and parts past the fourth are ignored.
qint64 VersionValue(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    qint64 value = 0;
    for (int i = 0; i < 4; ++i) {
        value *= 100;
        if (i < parts.size()) {
            bool ok = false;
            const int part = parts[i].toInt(&ok);
            if (ok)
                value += part;
        }
    }
    return value;
}

} // namespace

int CompareVersions(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return 0;
    const qint64 va = VersionValue(a);
    // An empty b counts as 0, so any non-empty a with a non-zero part compares as newer.
    const qint64 vb = b.isEmpty() ? 0 : VersionValue(b);
    return va > vb ? 1 : (va < vb ? -1 : 0);
}

std::optional<SoftwareListRecord> ParseSoftwareList(const QByteArray& content)
{
    static const QByteArray key("TELVARCLIENT|");
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray& line : lines) {
        // Only the search is case-blind; the record is cut from the original bytes at the key, so
        // its fields keep their case and text before the key is dropped.
        const qsizetype at = line.toUpper().indexOf(key);
        if (at < 0)
            continue;
        QString record = QString::fromUtf8(line.mid(at));
        // Lines may end in CRLF; the carriage return is not part of the news address.
        while (record.endsWith(QLatin1Char('\r')))
            record.chop(1);
        const QStringList fields = record.split(QLatin1Char('|'));
        SoftwareListRecord r;
        // QStringList::value gives an empty string for a missing field, so a line with fewer than
        // four fields still yields a record.
        r.productKey = fields.value(0).trimmed();
        r.latestVersion = fields.value(1).trimmed();
        r.downloadUrl = fields.value(2).trimmed();
        r.newsUrl = fields.value(3).trimmed();
        return r;
    }
    return std::nullopt;
}

std::optional<SoftwareListRecord> ReadSoftwareListFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseSoftwareList(file.readAll());
}

} // namespace telvar
