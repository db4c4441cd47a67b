#pragma once

// The verification of signed files shared by the verification window and `telvarsign-cli verify`:
// the trust anchors of the installation (and of the caller) loaded once, then every file through the
// engine's verifier. No widgets and no Qt Gui: the lean command line links it.

#include "signing/engine/verify/FileVerifier.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace telvar {

struct VerificationRequest {
    QStringList files;
    // PEM bundle named by the installation's deployment settings ("Verification/TrustAnchors");
    // empty: the installation trusts no authority.
    QString deploymentTrustAnchors;
    // A further PEM file of authorities to trust for this run only (the command line's --ca-file).
    QString extraTrustAnchors;
    // Existing folder that receives the signed content of enveloping formats; empty: nothing is
    // extracted. With `folderPerFile` each file gets a subfolder of its own, named by its position
    // in `files` from 1, so equal names inside two files never meet.
    QString extractFolder;
    bool folderPerFile = false;
    // Also extract the entries of a container that no signature covers (left out otherwise).
    bool extractUncovered = false;
    // Called on the calling thread after each file, with its position in `files` from 0.
    std::function<void(int index, const engine::verify::FileReport&)> onFileDone;
    // Asked before each file; true stops the run (the files left are not verified).
    std::function<bool()> stopRequested;
};

// The request of an installation: its deployment setting for the anchors, nothing else set.
VerificationRequest DeploymentVerificationRequest(const QStringList& files);

// A trust bundle that could not be loaded: the run verifies nothing, so that a wrong setting is never
// mistaken for an unknown signer.
struct TrustSetupFailure {
    QString bundle;
    bool fromDeployment = false; // the installation's setting, else the caller's extra file
    engine::Error error;
};

struct FileVerification {
    engine::verify::FileReport report;
    // What the verification wrote into the extract folder for this file (absolute paths), in
    // name order: the document of an enveloping signature, the files of a container.
    QStringList extracted;
};

struct VerificationRun {
    int requested = 0; // the number of files asked for
    std::optional<TrustSetupFailure> setupFailure;
    bool anchorsConfigured = false; // at least one authority is trusted
    bool stopped = false;           // stopRequested ended the run early
    std::vector<FileVerification> files;

    // True only when every requested file was verified and all its signatures are valid.
    bool AllValid() const;
};

VerificationRun VerifySignedFiles(const VerificationRequest& request);

// Whether a file is a signed file to be shown rather than a document to be signed: a name that only
// signed files bear (.p7m, .p7s, .asics, .asice, .scs, .sce), or a PDF, XML or JSON file that
// carries a signature near its start or its end. Reads a bounded part of the file only, so it
// can decide at once on a drop.
bool LooksLikeSignedFile(const QString& path);

} // namespace telvar
