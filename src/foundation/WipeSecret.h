#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace telvar {

// Overwrites a secret (a PIN, a password, a key) where it lies, in a way the compiler may not leave
// out, and empties it.
void WipeSecret(QString& secret);
void WipeSecret(QByteArray& secret);
void WipeSecret(std::string& secret);

} // namespace telvar
