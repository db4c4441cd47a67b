#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace telvar;

class TestDeployment : public QObject {
    Q_OBJECT

    static bool WriteIni(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }
private slots:
    void missingFileKeepsDefaults()
    {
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
        QCOMPARE(s.archiveAlternativeUrl, DeploymentSettings().archiveAlternativeUrl);
        QVERIFY(s.signatureTrustAnchors.isEmpty()); // nothing trusted unless the installation says so
    }

    // An administrator names the bundle beside the deployment file, or anywhere by its full path.
    void trustAnchorsBundle()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deploy.ini"));
        QVERIFY(WriteIni(path, "[Verification]\nTrustAnchors=anchors/qualificati.pem\n"));
        QCOMPARE(DeploymentSettings::fromFile(path).signatureTrustAnchors,
                 dir.filePath(QStringLiteral("anchors/qualificati.pem")));
        QVERIFY(WriteIni(path, "[Verification]\nTrustAnchors=/etc/telvarsign/ca.pem\n"));
        QCOMPARE(DeploymentSettings::fromFile(path).signatureTrustAnchors, QStringLiteral("/etc/telvarsign/ca.pem"));
    }

    // The build tree keeps its file beside the executable; an installed program reads the
    // system's, unless the executable's folder has one of its own.
    void lookupOrder()
    {
        QCOMPARE(DeploymentFolders("/opt/t/bin"), QStringList({"/opt/t/bin", "/etc/telvarsign"}));
        QCOMPARE(DocumentFolders("/usr/bin"), QStringList({"/usr/bin", "/usr/share/doc/telvarsign"}));
        QTemporaryDir root;
        const QString beside = root.filePath("bin"), system = root.filePath("etc");
        QVERIFY(QDir().mkpath(beside) && QDir().mkpath(system));
        const QStringList folders{beside, system};
        const QString name = DeploymentSettings::fileName();
        QCOMPARE(FindInstalledFile(folders, name), beside + "/" + name); // none: where it was expected
        QFile systemFile(system + "/" + name);
        QVERIFY(systemFile.open(QIODevice::WriteOnly));
        systemFile.close();
        QCOMPARE(FindInstalledFile(folders, name), systemFile.fileName());
        QVERIFY(QDir().mkpath(beside + "/" + name)); // a folder under the name is not the file
        QCOMPARE(FindInstalledFile(folders, name), systemFile.fileName());
        QVERIFY(QDir().rmdir(beside + "/" + name));
        QFile besideFile(beside + "/" + name);
        QVERIFY(besideFile.open(QIODevice::WriteOnly));
        besideFile.close();
        QCOMPARE(FindInstalledFile(folders, name), besideFile.fileName());
    }

    // The file the package installs in /etc/telvarsign names every key with its built-in value,
    // commented out: uncommented, it must change nothing.
    void shippedFileShowsTheDefaults()
    {
        QFile shipped(TELVAR_SHIPPED_DEPLOYMENT);
        QVERIFY(shipped.open(QIODevice::ReadOnly | QIODevice::Text));
        QCOMPARE(DeploymentSettings::fromFile(shipped.fileName()).arssProviderUrl,
                 DeploymentSettings().arssProviderUrl);
        QString text = QString::fromUtf8(shipped.readAll());
        const QRegularExpression commentedKey(QStringLiteral("^; ([A-Za-z0-9]+=)"),
                                              QRegularExpression::MultilineOption);
        QCOMPARE(text.count(commentedKey), 15);
        text.replace(commentedKey, QStringLiteral("\\1"));
        QTemporaryDir dir;
        QFile uncommented(dir.filePath("deploy.ini"));
        QVERIFY(uncommented.open(QIODevice::WriteOnly));
        uncommented.write(text.toUtf8());
        uncommented.close();
        const DeploymentSettings read = DeploymentSettings::fromFile(uncommented.fileName());
        const DeploymentSettings defaults;
        QCOMPARE(read.archiveDefaultUrl, defaults.archiveDefaultUrl);
        QCOMPARE(read.archiveAlternativeUrl, defaults.archiveAlternativeUrl);
        QCOMPARE(read.webPortalHost, defaults.webPortalHost);
        QCOMPARE(read.registrationCheckText, defaults.registrationCheckText);
        QCOMPARE(read.softwareListUrl, defaults.softwareListUrl);
        QCOMPARE(read.internetCheckHost, defaults.internetCheckHost);
        QCOMPARE(read.internetCheckPort, defaults.internetCheckPort);
        QCOMPARE(read.extraCaBundle, defaults.extraCaBundle);
        QCOMPARE(read.signatureTrustAnchors, defaults.signatureTrustAnchors);
        QCOMPARE(read.arssProviderUrl, defaults.arssProviderUrl);
        QCOMPARE(read.arssRelayUrl, defaults.arssRelayUrl);
        QCOMPARE(read.automaticSignDomain, defaults.automaticSignDomain);
        QCOMPARE(read.automaticSignOtp, defaults.automaticSignOtp);
        QCOMPARE(read.pkcs11DriverFolders, defaults.pkcs11DriverFolders);
        QCOMPARE(read.pcscLibraryName, defaults.pcscLibraryName);
    }

    void dataFolderIsPrivate()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        QCOMPARE(DataFolder(), home.path() + QStringLiteral("/TelvarSign"));
        QVERIFY(EnsureDataFolder());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(DataFolder()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void dataFolderBlockedByFile()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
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
