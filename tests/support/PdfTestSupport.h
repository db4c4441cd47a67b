#pragma once

#include "TestTools.h"
#include "signing/engine/Result.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <vector>

namespace telvar::test {

using test::ReadAll;

// A throw-away PKI in a folder: a test CA, a signer certificate with its key, and an NSS
// database that trusts the CA (for pdfsig).
class TestPki {
public:
    // Creates everything under `folder`; false with a reason on failure.
    bool create(const QString& folder, QString* error);

    QString caCert() const { return m_dir + "/ca.pem"; }
    QString signerCert() const { return m_dir + "/signer.pem"; }
    QString signerKey() const { return m_dir + "/signer.key"; }
    QString nssDir() const { return "sql:" + m_dir + "/nss"; }

    // A detached CAdES SignedData for a SHA-256 digest, without signing-time: content-type,
    // message-digest and signing-certificate-v2, signed with the signer's key.
    engine::Result<std::vector<std::uint8_t>> cmsForDigest(std::span<const std::uint8_t> digest) const;

private:
    QString m_dir;
};

// An NSS database in `folder` that trusts `caPem` for pdfsig; returns its "sql:" name, empty on failure.
QString CreateNssDatabase(const QString& folder, const QString& caPem, QString* error = nullptr);

// pdfsig's verdict on one file, with an NSS database ("sql:<folder>").
struct PdfsigReport {
    QString text;
    int exitCode = -1;
    int signatures = 0;
    int valid = 0;         // "Signature is Valid."
    int trusted = 0;       // "Certificate is Trusted."
    int totalDocument = 0; // "Total document signed"
};
PdfsigReport RunPdfsig(const QString& nssDir, const QString& pdf);
inline PdfsigReport RunPdfsig(const TestPki& pki, const QString& pdf)
{
    return RunPdfsig(pki.nssDir(), pdf);
}

// Each embedded CMS (taken out with "pdfsig -dump") checked by "openssl cms -verify -cades" over its
// ByteRange against `caPem`; returns how many verify, and how many signatures there are.
struct CadesCheck {
    int signatures = 0;
    int verified = 0;
    QString log;
};
CadesCheck VerifySignaturesWithOpenssl(const QString& pdf, const QString& caPem, const QString& workDir);

// "qpdf --check" finished without warnings or errors.
bool QpdfCheckClean(const QString& pdf, QString* output);

// Renders the visible area (CropBox) of one page (from 1) at 72 dpi: one pixel per point.
QImage RenderPage(const QString& pdf, int page, const QString& workDir);

// A JPEG of the given size: left half `left`, right half `right` (to see which way it stands).
QByteArray TwoColourJpeg(int width, int height, QColor left, QColor right);

// The colour is within `tolerance` of the wanted one in each channel.
bool Near(QColor actual, QColor wanted, int tolerance = 40);

QString FixturePdf(const QString& name);

} // namespace telvar::test
