/*
 * Keeps the installation's settings in one process-wide slot that is filled lazily. The first call
 * to Deployment reads telvarsign-deployment.ini from the executable's folder over the compiled-in
 * defaults, and later calls return the same object until SetDeployment replaces it. fromFile
 * overwrites only the keys present in the file, so a missing file or key keeps the default.
 */
#include "foundation/DeploymentSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace telvar {

namespace {

std::unique_ptr<DeploymentSettings>& current()
{
    static std::unique_ptr<DeploymentSettings> settings;
    return settings;
}

QString executableFolder()
{
    // Before a QCoreApplication exists, the folder comes from the /proc/self/exe link instead;
    // section(..., 0, -2) drops the last path component, the executable's name.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace

QString DeploymentSettings::qrVerificationUrl() const
{
    return QStringLiteral("https://%1/IT/down_info_uqr/").arg(webPortalHost);
}

QString DeploymentSettings::fileName()
{
    return QStringLiteral("telvarsign-deployment.ini");
}

DeploymentSettings DeploymentSettings::fromFile(const QString& path)
{
    DeploymentSettings s;
    if (!QFileInfo::exists(path))
        return s;
    const QSettings ini(path, QSettings::IniFormat);
    // The field's current value is the fallback, so an absent key leaves the default untouched.
    auto text = [&ini](const char* key, QString& field) { field = ini.value(QLatin1String(key), field).toString(); };
    text("Archive/DefaultUrl", s.archiveDefaultUrl);
    text("Archive/AlternativeUrl", s.archiveAlternativeUrl);
    text("Archive/WebPortalHost", s.webPortalHost);
    text("Update/SoftwareListUrl", s.softwareListUrl);
    text("Network/InternetCheckHost", s.internetCheckHost);
    bool ok = false;
    const uint port = ini.value(QStringLiteral("Network/InternetCheckPort")).toUInt(&ok);
    // A value that is not a number, is 0, or is above 65535 (for example 70000) keeps the
    // compiled-in port.
    if (ok && port > 0 && port <= 65535)
        s.internetCheckPort = static_cast<quint16>(port);
    text("Network/ExtraCaBundle", s.extraCaBundle);
    text("Verification/TrustAnchors", s.signatureTrustAnchors);
    // For example, "anchors.pem" in a deployment file at /opt/app/telvarsign-deployment.ini
    // becomes /opt/app/anchors.pem.
    if (!s.signatureTrustAnchors.isEmpty() && QFileInfo(s.signatureTrustAnchors).isRelative())
        s.signatureTrustAnchors = QFileInfo(path).absoluteDir().filePath(s.signatureTrustAnchors);
    text("RemoteSignature/ProviderUrl", s.arssProviderUrl);
    text("RemoteSignature/RelayUrl", s.arssRelayUrl);
    text("RemoteSignature/AutomaticDomain", s.automaticSignDomain);
    text("RemoteSignature/AutomaticOtp", s.automaticSignOtp);
    text("Archive/RegistrationCheckText", s.registrationCheckText);
    text("SmartCard/PcscLibrary", s.pcscLibraryName);
    const QString folders = ini.value(QStringLiteral("SmartCard/Pkcs11DriverFolders")).toString();
    // A colon-separated list whose empty pieces are dropped; an absent or empty value keeps the
    // default list.
    if (!folders.isEmpty())
        s.pkcs11DriverFolders = folders.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return s;
}

const DeploymentSettings& Deployment()
{
    auto& settings = current();
    // Read on first use only; later calls reuse the stored object.
    if (!settings)
        settings = std::make_unique<DeploymentSettings>(
            DeploymentSettings::fromFile(executableFolder() + QLatin1Char('/') + DeploymentSettings::fileName()));
    return *settings;
}

void SetDeployment(const DeploymentSettings& settings)
{
    current() = std::make_unique<DeploymentSettings>(settings);
}

} // namespace telvar
