#pragma once

// Shared by the engine tests: running the independent verifiers, and opening a SoftHSM token of
// the "hsm" fixture through CertificateStorage.

#include "CertificateStorage.h"
#include "HsmFixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace telvar::test {

struct ToolResult {
    int exitCode = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error
    QString text() const { return QString::fromUtf8(output + errors); }
};

inline ToolResult RunTool(const QString& program, const QStringList& arguments, int timeoutMs = 300000)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(timeoutMs)) {
        result.errors = (program + ": " + process.errorString()).toUtf8();
        return result;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.errors = (program + ": timed out").toUtf8();
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// openssl cms -verify of a CAdES envelope; `content` given for a detached signature. On success
// the signed content is written to `contentOut` when given.
inline ToolResult VerifyCms(const QString& signature, const QString& caPem, const QString& content = {},
                            const QString& contentOut = QStringLiteral("/dev/null"))
{
    QStringList args{"cms",     "-verify", "-inform",  "DER", "-in",    signature, "-binary",
                     "-CAfile", caPem,     "-purpose", "any", "-cades", "-out",    contentOut};
    if (!content.isEmpty())
        args << "-content" << content;
    return RunTool(QStringLiteral("openssl"), args);
}

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Files in `dir` (hidden ones too), for checking that nothing was left behind.
inline QStringList FolderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline std::string StorageUri(const HsmTokens& hsm)
{
    return "pkcs11:///" + hsm.module.toStdString() + "?slot=-1";
}

// Through the module that keeps the fixture's object order.
inline std::string OrderedStorageUri(const HsmTokens& hsm)
{
    return "pkcs11:///" + hsm.orderedModule.toStdString() + "?slot=-1";
}

// Opens `storage` on the token labelled `label` among the copied tokens and logs in. Returns "" or
// what failed.
inline QString OpenTokenByLabel(engine::CertificateStorage& storage, const HsmTokens& hsm, const QString& label,
                                const QString& pin)
{
    if (auto s = storage.Open(StorageUri(hsm)); !s)
        return QString::fromStdString(s.error().message);
    auto stores = storage.ListStores();
    if (!stores)
        return QString::fromStdString(stores.error().message);
    const int slotCount = QString::fromStdString(stores.value()).count(QLatin1Char('\n'));
    for (int n = 0; n < slotCount; ++n) {
        auto present = storage.Config("PKCS11SlotTokenPresent[" + std::to_string(n) + "]");
        if (!present || present.value() != "TRUE")
            continue;
        auto tokenLabel = storage.Config("PKCS11SlotTokenLabel[" + std::to_string(n) + "]");
        if (!tokenLabel || QString::fromStdString(tokenLabel.value()) != label)
            continue;
        if (auto s = storage.Config("PKCS11Slot=" + std::to_string(n)); !s)
            return QString::fromStdString(s.error().message);
        if (auto s = storage.Login(1, pin.toStdString(), true); !s)
            return QString::fromStdString(s.error().message);
        return {};
    }
    return QStringLiteral("no token labelled ") + label;
}

// Index of the first certificate with a private key and the non-repudiation usage, or -1.
inline int QualifiedIndex(const engine::CertificateStorage& storage)
{
    const auto& certificates = storage.Certificates();
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        if (certificates[i].PrivateKeyExists && (certificates[i].KeyUsage & engine::KeyUsageNonRepudiation) != 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace telvar::test
