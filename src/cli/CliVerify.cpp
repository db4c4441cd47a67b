/*
 * Parses the verify subcommand's arguments, gives its help text and runs the verification, writing
 * lines that report each signature, each uncovered part and each extracted file. A caller checks
 * that ParseVerifyArguments returned Kind::Verify before handing its command to RunVerify.
 * RunVerify starts from the installation's verification request, layers the command's options on
 * it and passes it to VerifySignedFiles. It then turns each file's report into lines on `out`,
 * with setup and extraction problems going to `err`. The exit code combines the run's overall
 * verdict with whether any extraction failed.
 */
#include "cli/CliVerify.h"

#include "app/verify/VerificationTexts.h"
#include "app/verify/VerifySignedFiles.h"
#include "cli/CliSign.h"
#include "cli/OutputLine.h"

#include <QDir>
#include <QFileInfo>

namespace telvar::cli {

namespace {

using engine::verify::Verdict;

} // namespace

ParsedVerifyArguments ParseVerifyArguments(const QStringList& arguments)
{
    ParsedVerifyArguments parsed;
    // Sets the kind and error, then returns a copy of everything parsed so far, so each check can
    // end the parse in one statement.
    auto usage = [&parsed](const QString& error) {
        parsed.kind = ParsedVerifyArguments::Kind::Usage;
        parsed.error = error;
        return parsed;
    };
    VerifyCommand& command = parsed.command;
    // Once "--" is seen, every later argument is a file, even one starting with "-": "-- -a.pdf"
    // verifies a file named -a.pdf.
    bool onlyFiles = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A bare "-" starts with "-" and matches no option below, so it ends as an unknown option
        // rather than a file.
        if (onlyFiles || !arg.startsWith("-")) {
            command.files << arg;
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // Returns at once, skipping the checks after the loop, so "verify --help" with no file
        // still gives Help; an error met earlier in the arguments has already returned.
        if (arg == "--help" || arg == "-h") {
            parsed.kind = ParsedVerifyArguments::Kind::Help;
            return parsed;
        }
        if (arg == "--ca-file" || arg == "--extract") {
            // The value is the next argument whatever it looks like, so "--extract --extract-all"
            // takes "--extract-all" as the folder; only a missing or empty value is refused.
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return usage(arg + " needs a value");
            QString& value = arg == "--ca-file" ? command.caFile : command.extractDir;
            // An empty field means not given yet, which is why an empty value is refused above.
            if (!value.isEmpty())
                return usage(arg + " given twice");
            // Pre-increment consumes the value so the loop does not read it again as a file or
            // option.
            value = arguments[++i];
            continue;
        }
        if (arg == "--extract-all") {
            command.extractAll = true;
            continue;
        }
        return usage("unknown option '" + arg + "'");
    }
    // These checks run only after every argument is read, so options may come after the files.
    if (command.files.isEmpty())
        return usage("no file to verify");
    if (command.extractAll && command.extractDir.isEmpty())
        return usage("--extract-all needs --extract <folder>");
    // The folder must already exist; nothing here creates it.
    if (!command.extractDir.isEmpty() && !QFileInfo(command.extractDir).isDir())
        return usage("the --extract folder does not exist: " + command.extractDir);
    parsed.kind = ParsedVerifyArguments::Kind::Verify;
    return parsed;
}

QString VerifyHelpText()
{
    return QStringLiteral(
        "Usage: telvarsign-cli verify [--ca-file <PEM>] [--extract <folder> [--extract-all]] [--] <file>...\n"
        "\n"
        "Verifies every signature of each file, whatever its format (CAdES .p7m/.p7s also nested,\n"
        "PAdES, XAdES, JAdES, ASiC), without going to the network: revocation is not checked.\n"
        "Certificates chain to the authorities of the installation's setting Verification/TrustAnchors\n"
        "and of --ca-file; nothing else is trusted, so a signature of another authority is\n"
        "INDETERMINATE, never VALID.\n"
        "\n"
        "  --ca-file      a PEM file of authorities to trust besides the installation's\n"
        "  --extract      write the signed content of enveloping formats (the document inside a\n"
        "                 .p7m, the files of an ASiC container that a signature covers) into this\n"
        "                 existing folder; an existing file is never replaced\n"
        "  --extract-all  with --extract, also write the files of a container that no signature\n"
        "                 covers\n"
        "\n"
        "One line per signature on standard output:\n"
        "  VALID <file> #<n> <signer>\n"
        "  INVALID <file> #<n>: <reason>\n"
        "  INDETERMINATE <file> #<n>: <reason>\n"
        "  INVALID <file>: <reason>           a file with no signature to report\n"
        "  UNCOVERED <file>: <part>           one line for each part of the file that no signature\n"
        "                                     covers: a container entry as stored, an XML element's\n"
        "                                     path (/a/b[2], /a/text() for its text), <entry>:<path>\n"
        "                                     for one inside a container's signature file, +<n> for\n"
        "                                     the count of those not listed\n"
        "  EXTRACTED <file> -> <path>         with --extract\n"
        "A PDF signature that does not cover the whole file says, in parentheses, what was added\n"
        "after it; a countersignature, which signs another signature's value rather than the\n"
        "document, says which one: (Controfirma della firma #<n>). Control characters and\n"
        "backslashes are written as C escapes.\n"
        "Exit status: 0 when every signature of every file is valid and covers all of it, 1 otherwise\n"
        "(an UNCOVERED line makes it 1 even when every signature is VALID), 2 on wrong usage.\n");
}

int RunVerify(const VerifyCommand& command, std::ostream& out, std::ostream& err)
{
    // The installation's settings come first; the command's CA file, folder and flag are then
    // written over the matching fields.
    VerificationRequest request = DeploymentVerificationRequest(command.files);
    request.extraTrustAnchors = command.caFile;
    // An empty folder is kept empty, because QDir("").absolutePath() would turn it into the
    // current directory.
    request.extractFolder = command.extractDir.isEmpty() ? QString() : QDir(command.extractDir).absolutePath();
    request.extractUncovered = command.extractAll;
    const VerificationRun run = VerifySignedFiles(request);
    // A trust setup failure ends the run before any line reaches `out`, with exit 1.
    if (run.setupFailure) {
        err << "telvarsign-cli: " << OneLine(TrustSetupFailureText(*run.setupFailure)) << '\n';
        return kExitFailed;
    }
    // Missing trust anchors only produce a warning; verification still goes ahead.
    if (!run.anchorsConfigured)
        err << "telvarsign-cli: " << OneLine(NoTrustAnchorsText()) << '\n';

    bool extractionFailed = false;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        // Takes the name from command.files at the same index, which relies on run.files keeping
        // the order and count of the request's files.
        const std::string file = OneLine(command.files[static_cast<qsizetype>(i)]);
        const engine::verify::FileReport& report = run.files[i].report;
        // A file-level failure gives a single INVALID line and skips the signature, UNCOVERED and
        // EXTRACTED lines for that file.
        if (report.failure) {
            out << "INVALID " << file << ": " << OneLine(FileFailureText(*report.failure)) << '\n';
            continue;
        }
        for (const engine::verify::SignatureReport& signature : report.signatures) {
            switch (signature.verdict) {
            case Verdict::Valid: {
                QString signer = QString::fromStdString(signature.signerName);
                // Falls back to the certificate subject when the report carries no signer name.
                if (signer.isEmpty() && signature.signer)
                    signer = QString::fromStdString(signature.signer->Subject);
                out << "VALID " << file << " #" << signature.number << ' ' << OneLine(signer);
                // The parenthesised note appears only for a PDF signature that leaves later
                // additions outside its coverage.
                if (signature.coverage != engine::verify::PdfCoverage::NotPdf &&
                    signature.coverage != engine::verify::PdfCoverage::WholeDocument)
                    out << " (" << OneLine(CoverageText(signature)) << ')';
                break;
            }
            case Verdict::Invalid:
            case Verdict::Indeterminate:
                out << (signature.verdict == Verdict::Invalid ? "INVALID " : "INDETERMINATE ") << file << " #"
                    << signature.number << ": " << OneLine(ReasonText(signature.reason, signature.detail));
                break;
            }
            // Added for every verdict, after the signer or reason and before the newline.
            if (const QString countersigned = CountersignatureText(signature); !countersigned.isEmpty())
                out << " (" << OneLine(countersigned) << ')';
            out << '\n';
        }
        for (const std::string& part : report.uncoveredContent)
            out << "UNCOVERED " << file << ": " << OneLine(part) << '\n';
        for (const QString& written : run.files[i].extracted)
            out << "EXTRACTED " << file << " -> " << OneLine(written) << '\n';
        // An extraction failure leaves the lines on `out` unchanged but forces exit 1 below.
        if (report.extractionFailure) {
            extractionFailed = true;
            err << "telvarsign-cli: " << file << ": the signed content was not extracted: "
                << OneLine(QString::fromStdString(report.extractionFailure->message)) << '\n';
        }
    }
    // Flushes so every line is written before the caller acts on the exit code.
    out.flush();
    // Exit 0 needs both AllValid and no extraction failure; any other result gives 1.
    return run.AllValid() && !extractionFailed ? kExitOk : kExitFailed;
}

} // namespace telvar::cli
