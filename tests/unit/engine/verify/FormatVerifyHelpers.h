#pragma once

// Shared by the XAdES, JAdES and ASiC verification tests: trust anchors from a PEM file, one-line
// descriptions of reports for failure messages, byte edits for tampered copies, and the hostile
// corpus run through VerifyFile.

#include "TestTools.h"
#include "signing/engine/verify/FileVerifier.h"

#include <QDir>
#include <QString>
#include <QtTest>

#include <openssl/x509.h>

namespace telvar::test {

using engine::verify::FileReport;
using engine::verify::Reason;
using engine::verify::SignatureReport;
using engine::verify::TrustAnchors;
using engine::verify::Verdict;

inline TrustAnchors AnchorsFrom(const QStringList& pemFiles)
{
    TrustAnchors anchors;
    for (const QString& pem : pemFiles)
        if (auto added = anchors.AddFile(pem.toStdString()); !added)
            qWarning("anchor %s: %s", qPrintable(pem), added.error().message.c_str());
    return anchors;
}

inline const char* VerdictName(Verdict v)
{
    switch (v) {
    case Verdict::Valid:
        return "VALID";
    case Verdict::Invalid:
        return "INVALID";
    case Verdict::Indeterminate:
        return "INDETERMINATE";
    }
    return "?";
}

inline QString Describe(const FileReport& report)
{
    if (report.failure)
        return "failure: " + QString::fromStdString(report.failure->message);
    QString text;
    for (const SignatureReport& s : report.signatures)
        text += QStringLiteral("#%1 %2 reason %3 (%4) signer '%5' time '%6'; ")
                    .arg(s.number)
                    .arg(VerdictName(s.verdict))
                    .arg(static_cast<int>(s.reason))
                    .arg(QString::fromStdString(s.detail), QString::fromStdString(s.signerName),
                         QString::fromStdString(s.claimedSigningTime));
    return text.isEmpty() ? "no signature" : text;
}

// `data` with the first occurrence of `from` (after `after`, when given) replaced by `to`; empty when
// there is none, so a test never checks an untampered copy by mistake.
inline QByteArray Replaced(QByteArray data, const QByteArray& from, const QByteArray& to, const QByteArray& after = {})
{
    const qsizetype start = after.isEmpty() ? 0 : data.indexOf(after);
    const qsizetype at = start < 0 ? -1 : data.indexOf(from, start);
    if (at < 0)
        return {};
    return data.replace(at, from.size(), to);
}

// `base64` (a certificate, line breaks allowed) with one letter changed so that the certificate
// still parses but its public key does not; empty when no such letter is found.
inline QByteArray WithUnreadableKey(const QByteArray& base64)
{
    for (qsizetype i = 0; i < base64.size(); ++i) {
        const char c = base64[i];
        if (!std::isalnum(static_cast<unsigned char>(c)))
            continue;
        QByteArray changed = base64;
        changed[i] = c == 'A' ? 'B' : 'A';
        const QByteArray der = QByteArray::fromBase64(changed);
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        X509* cert = d2i_X509(nullptr, &p, der.size());
        const bool wanted = cert != nullptr && X509_get0_pubkey(cert) == nullptr;
        X509_free(cert);
        if (wanted)
            return changed;
    }
    return {};
}

// Every file of the hostile corpus through VerifyFile: none may come out valid. Returns the files
// that did, with their reports.
inline QStringList HostileCorpusValid(const QString& folder, const TrustAnchors& anchors)
{
    const QString script = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/hostile/make_hostile_corpus.py";
    const ToolResult made = RunTool("python3", {script, "make", folder});
    if (made.exitCode != 0)
        return {"corpus not made: " + made.describe()};
    QStringList valid;
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : entries) {
        const FileReport report = engine::verify::VerifyFile(file.absoluteFilePath().toStdString(), anchors);
        if (report.AllValid())
            valid << file.fileName() + ": " + Describe(report);
    }
    return valid;
}

} // namespace telvar::test
