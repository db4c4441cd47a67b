#include "foundation/LogRedaction.h"

#include "foundation/WipeSecret.h"

#include <QUrl>

#include <algorithm>
#include <mutex>
#include <vector>

namespace telvar {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<QString> values; // one entry per registration: the same value may be held twice
};

Registry& registry()
{
    static Registry r;
    return r;
}

const QString kMask = QStringLiteral("***");

// The forms a value travels in besides itself: percent-encoded in a path, and as the XML-escaped
// text of an element.
QStringList Forms(const QString& value)
{
    QStringList forms{value};
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(value));
    if (percent != value)
        forms << percent;
    const QString escaped = value.toHtmlEscaped();
    if (escaped != value)
        forms << escaped;
    return forms;
}

} // namespace

QString RedactSecrets(const QString& text)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.values.empty())
        return text;
    // Longest first: a secret that contains another one is masked whole.
    std::vector<const QString*> order;
    for (const QString& v : r.values)
        order.push_back(&v);
    std::sort(order.begin(), order.end(), [](const QString* a, const QString* b) { return a->size() > b->size(); });
    QString out = text;
    for (const QString* value : order)
        out.replace(*value, kMask, Qt::CaseInsensitive);
    return out;
}

RedactedSecrets::RedactedSecrets(const QStringList& values)
{
    for (const QString& value : values) {
        if (value.size() < kMinRedactedLength)
            continue;
        m_values << Forms(value);
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const QString& v : m_values)
        r.values.push_back(v);
}

RedactedSecrets::~RedactedSecrets()
{
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const QString& v : m_values) {
            const auto it = std::find(r.values.begin(), r.values.end(), v);
            if (it != r.values.end()) {
                WipeSecret(*it);
                r.values.erase(it);
            }
        }
    }
    for (QString& v : m_values)
        WipeSecret(v);
}

QString LogExcerpt(const QString& text, qsizetype maxChars)
{
    QString out = RedactSecrets(text);
    if (out.size() > maxChars)
        out = out.left(maxChars) + QStringLiteral("... (%1 caratteri)").arg(text.size());
    return out;
}

} // namespace telvar
