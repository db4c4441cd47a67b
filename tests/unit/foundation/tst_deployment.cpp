/*
 * Checks how DeploymentSettings reads an installation's INI file and how the per-user data folder
 * is placed and created. The settings tests write a temporary INI, load it with
 * DeploymentSettings::fromFile, and compare fields against fixed values or against a
 * default-constructed DeploymentSettings, so keys the file does not name must keep their defaults.
 * The data-folder tests set XDG_DATA_HOME to a temporary directory before calling DataFolder or
 * EnsureDataFolder, so the process environment is state those two slots share.
 */
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace telvar;

class TestDeployment : public QObject {
    Q_OBJECT

    static bool WriteIni(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        // Truncate makes a second call replace the earlier content completely. The helper returns
        // false if the open fails or if fewer bytes were written than given, so callers can wrap
        // it in QVERIFY.
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }
private slots:
    void missingFileKeepsDefaults()
    {
        // A path that cannot exist. fromFile is expected to fall back to built-in defaults instead
        // of failing, and still to offer at least one PKCS#11 driver folder.
        const DeploymentSettings s = DeploymentSettings::fromFile(QStringLiteral("/nonexistent/deploy.ini"));
        QCOMPARE(s.automaticSignOtp, QStringLiteral("qubex"));
        QCOMPARE(s.automaticSignDomain, QStringLiteral("faOmbrixAuto"));
        QCOMPARE(s.internetCheckPort, quint16(80));
        QVERIFY(!s.pkcs11DriverFolders.isEmpty());
    }

    void fileOverridesOnlyWhatItNames()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deploy.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each value tests one parsing rule. The URL keeps its port. The driver list is split on
        // ':' into two entries. The quotes around SoftwareListUrl are stripped, and the comma
        // inside them survives.
        f.write("[Archive]\nDefaultUrl=https://127.0.0.1:8443\nWebPortalHost=localhost:8443\n"
                "[Network]\nInternetCheckPort=9\n[SmartCard]\nPkcs11DriverFolders=/a:/b\n"
                "[Update]\nSoftwareListUrl=\"https://x/y,z\"\n");
        f.close();
        const DeploymentSettings s = DeploymentSettings::fromFile(path);
        QCOMPARE(s.archiveDefaultUrl, QStringLiteral("https://127.0.0.1:8443"));
        QCOMPARE(s.qrVerificationUrl(), QStringLiteral("https://localhost:8443/IT/down_info_uqr/"));
        QCOMPARE(s.internetCheckPort, quint16(9));
        QCOMPARE(s.pkcs11DriverFolders, QStringList({QStringLiteral("/a"), QStringLiteral("/b")}));
        QCOMPARE(s.softwareListUrl, QStringLiteral("https://x/y,z"));
        // The file does not name the alternative archive URL, so it must equal the value a
        // default-constructed DeploymentSettings carries.
        QCOMPARE(s.archiveAlternativeUrl, DeploymentSettings().archiveAlternativeUrl);
        QVERIFY(s.signatureTrustAnchors.isEmpty()); // nothing trusted unless the installation says so
    }

    // An administrator names the bundle beside the deployment file, or anywhere by its full path.
    void trustAnchorsBundle()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deploy.ini"));
        // A relative TrustAnchors value is resolved against the INI file's own folder, so
        // anchors/qualificati.pem becomes <dir>/anchors/qualificati.pem.
        QVERIFY(WriteIni(path, "[Verification]\nTrustAnchors=anchors/qualificati.pem\n"));
        QCOMPARE(DeploymentSettings::fromFile(path).signatureTrustAnchors,
                 dir.filePath(QStringLiteral("anchors/qualificati.pem")));
        // The same file is rewritten with an absolute path, which must come back unchanged.
        QVERIFY(WriteIni(path, "[Verification]\nTrustAnchors=/etc/telvarsign/ca.pem\n"));
        QCOMPARE(DeploymentSettings::fromFile(path).signatureTrustAnchors, QStringLiteral("/etc/telvarsign/ca.pem"));
    }

    void dataFolderIsPrivate()
    {
        QTemporaryDir home;
        // This must be set before DataFolder is called, which then returns <home>/TelvarSign.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        QCOMPARE(DataFolder(), home.path() + QStringLiteral("/TelvarSign"));
        QVERIFY(EnsureDataFolder());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(DataFolder()).constData(), &st), 0);
        // Only the permission bits are compared: the folder must be open to its owner alone.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void dataFolderBlockedByFile()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        // A plain file named TelvarSign takes the folder's place. EnsureDataFolder must then
        // return false and explain the failure in the error text.
        QFile blocker(home.filePath(QStringLiteral("TelvarSign")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!EnsureDataFolder(&error));
        QVERIFY(error.contains(QStringLiteral("not a folder")));
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
