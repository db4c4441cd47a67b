#pragma once

#include <QByteArray>
#include <QString>

namespace telvar {

enum class StockResult {
    Present, // the file is there (the user's own or an earlier copy) and was left alone
    Written, // the file was missing, or a cut-short copy of `data`, and is now complete
    Failed,  // it could not be written; nothing was left under its name
};

// Puts `data` into `target` as one step: the file appears complete or not at all (a full disk leaves
// no truncated seal picture or card table behind). An existing file is never replaced, except an
// earlier copy that a failed write cut short: a proper beginning of `data`, which nobody chose.
StockResult StockFile(const QString& target, const QByteArray& data);

} // namespace telvar
