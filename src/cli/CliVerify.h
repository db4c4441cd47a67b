#pragma once

// telvarsign-cli verify: the signatures of signed files checked offline, one line per signature.

#include <QString>
#include <QStringList>

#include <ostream>

namespace telvar::cli {

struct VerifyCommand {
    QString caFile;          // PEM file of further authorities to trust for this run
    QString extractDir;      // existing folder for the signed content of enveloping formats; empty: none
    bool extractAll = false; // with extractDir, also the container entries that no signature covers
    QStringList files;
};

struct ParsedVerifyArguments {
    enum class Kind { Help, Verify, Usage };
    Kind kind = Kind::Usage;
    VerifyCommand command;
    QString error; // Usage: what is wrong
};

// Parses the arguments after "verify".
ParsedVerifyArguments ParseVerifyArguments(const QStringList& arguments);

QString VerifyHelpText();

// Verifies every file and writes one line per signature to `out`:
//   VALID <file> #<n> <signer>            (a PDF signature that does not cover the whole file says
//                                          what came after it, in parentheses)
//   INVALID <file> #<n>: <reason>
//   INDETERMINATE <file> #<n>: <reason>
//   INVALID <file>: <reason>               (a file without a signature to report)
//   UNCOVERED <file>: <part>               (one per part of the file that no signature covers)
//   EXTRACTED <file> -> <path>             (with --extract, what was written)
// Notes and setup errors go to `err`. Returns 0 only when every signature of every file is valid,
// no file holds uncovered content (and, with --extract, every content was written).
int RunVerify(const VerifyCommand& command, std::ostream& out, std::ostream& err);

} // namespace telvar::cli
