#pragma once

// Secrets the program holds right now (a password, an OTP, a PIN, an access token, and the forms
// they are sent in), registered for as long as a request carries them, so that no log line shows
// them: WriteLogLine replaces every occurrence of a registered value, whatever text it comes in
// (an answer that echoes the request, an error message naming the address). Patterns alone would
// miss a value the peer puts where no pattern looks.

#include <QString>
#include <QStringList>

namespace telvar {

// The text with every registered secret replaced by "***".
QString RedactSecrets(const QString& text);

// Registers the non-empty values for the lifetime of the object; the copies it keeps are wiped
// when it ends. Values shorter than kMinRedactedLength are not registered (a one-character
// "secret" would blank out the whole log).
class RedactedSecrets {
public:
    explicit RedactedSecrets(const QStringList& values);
    ~RedactedSecrets();
    RedactedSecrets(const RedactedSecrets&) = delete;
    RedactedSecrets& operator=(const RedactedSecrets&) = delete;

    static constexpr qsizetype kMinRedactedLength = 3;

private:
    QStringList m_values;
};

// A bounded excerpt of an answer or message for the log: secrets redacted, at most maxChars
// characters, with the full size noted when cut.
QString LogExcerpt(const QString& text, qsizetype maxChars = 300);

} // namespace telvar
