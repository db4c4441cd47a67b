/*
 * Puts a bundled resource at a path without overwriting anything except a truncated earlier copy
 * of it. An existing entry is examined first and removed only when it is such a copy. The data
 * then goes through an atomic writer, which makes the file appear only on commit.
 */
#include "foundation/ResourceStock.h"

#include "signing/engine/crypto/FileIo.h"

#include <QFile>
#include <QFileInfo>

#include <span>

namespace telvar {

namespace {

bool IsCutShortCopy(const QString& target, const QByteArray& data)
{
    QFile existing(target);
    // Only a shorter file whose whole content begins data qualifies; an empty file counts, since
    // any data starts with nothing.
    if (existing.size() >= data.size() || !existing.open(QIODevice::ReadOnly))
        return false;
    return data.startsWith(existing.readAll());
}

} // namespace

StockResult StockFile(const QString& target, const QByteArray& data)
{
    const QFileInfo info(target);
    if (info.exists() || info.isSymLink()) {
        // A directory, another non-file entry or a dangling link is reported Present and left
        // alone.
        if (!info.isFile() || !IsCutShortCopy(target, data))
            return StockResult::Present;
        QFile::remove(target);
    }
    engine::AtomicFileWriter out;
    const std::filesystem::path path = QFile::encodeName(target).toStdString();
    if (!out.Open(path))
        return StockResult::Failed;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                          static_cast<std::size_t>(data.size()));
    if (!out.Write(bytes))
        return StockResult::Failed;
    // A file that appeared meanwhile is kept: the link refuses an existing name.
    if (auto committed = out.Commit(); !committed)
        return QFileInfo::exists(target) ? StockResult::Present : StockResult::Failed;
    return StockResult::Written;
}

} // namespace telvar
