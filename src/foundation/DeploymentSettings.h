#pragma once

#include <QString>
#include <QStringList>

namespace telvar {

// Values fixed for one installation rather than chosen by the user: service addresses, built-in
// identity values and system paths. They come from one read-only file beside the executable,
// "telvarsign-deployment.ini"; a missing file or key keeps the compiled-in default. The program
// never writes the file.
struct DeploymentSettings {
    // Archive service: the default and the one alternative base address (scheme and host, no path).
    QString archiveDefaultUrl = QStringLiteral("https://archivio.telvarsign.it");
    QString archiveAlternativeUrl = QStringLiteral("https://archivio2.telvarsign.it");
    // Host of the archive service's web pages; the QR code points at its verification page.
    QString webPortalHost = QStringLiteral("www.telvarsign.it");
    // Full address of the published software list.
    QString softwareListUrl = QStringLiteral("https://download.telvarsign.it/download/new_software_list.txt");
    // Host and port whose reachability tells that the internet is available.
    QString internetCheckHost = QStringLiteral("www.telvarsign.it");
    quint16 internetCheckPort = 80;
    // Remote signature service: the provider's endpoint and the publisher's relay for the
    // automatic signature (scheme, host and port; the service path is added by the client).
    QString arssProviderUrl = QStringLiteral("https://arss.firmaremota.it:443");
    QString arssRelayUrl = QStringLiteral("https://relay.telvarsign.it:10443");
    // Text shared with the archive service that proves a registration request comes from this client.
    QString registrationCheckText = QStringLiteral("6f1c2a94-3b7e-4d0a-9c55-2e81f0d7b3a6");
    // Identity values sent by the automatic signature.
    QString automaticSignDomain = QStringLiteral("faOmbrixAuto");
    QString automaticSignOtp = QStringLiteral("qubex");
    // Folders searched, in order, for a PKCS#11 driver named by the ATR table.
    QStringList pkcs11DriverFolders = {QStringLiteral("/usr/lib/x86_64-linux-gnu/pkcs11"),
                                       QStringLiteral("/usr/lib/x86_64-linux-gnu"),
                                       QStringLiteral("/usr/local/lib/pkcs11"),
                                       QStringLiteral("/usr/local/lib"),
                                       QStringLiteral("/usr/lib/pkcs11"),
                                       QStringLiteral("/usr/lib")};
    // The PC/SC client library loaded at run time.
    QString pcscLibraryName = QStringLiteral("libpcsclite.so.1");
    // Extra certificate authorities (PEM bundle) trusted for HTTPS besides the system store.
    QString extraCaBundle;
    // Certificate authorities (PEM bundle) whose signatures the verification of signed files
    // trusts; empty: none, so no signature verifies as valid. A relative path is taken from the
    // folder of the deployment file.
    QString signatureTrustAnchors;

    // The QR code's verification page: https://<webPortalHost>/IT/down_info_uqr/
    QString qrVerificationUrl() const;

    // Reads a deployment file over the compiled-in defaults.
    static DeploymentSettings fromFile(const QString& path);
    // Name of the file beside the executable.
    static QString fileName();
};

// The settings of this run, read once from the file beside the executable.
const DeploymentSettings& Deployment();

// Replaces the settings of this run; tests use it to point the program at local servers.
void SetDeployment(const DeploymentSettings& settings);

} // namespace telvar
