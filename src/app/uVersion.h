#pragma once

#include <QString>

#include <optional>

namespace telvar {

// Compares two dotted versions of up to four parts, each part weighted by 100 over the next
// (so parts of 100 or more overlap the next position). 0 when a is empty; otherwise 1, -1 or 0.
int CompareVersions(const QString& a, const QString& b);

// The record of this program in the published software list.
struct SoftwareListRecord {
    QString productKey;
    QString latestVersion;
    QString downloadUrl;
    QString newsUrl;
};

// Finds the first line holding "TelvarClient|" (any case) and splits it into its four fields.
std::optional<SoftwareListRecord> ParseSoftwareList(const QByteArray& content);
std::optional<SoftwareListRecord> ReadSoftwareListFile(const QString& path);

} // namespace telvar
