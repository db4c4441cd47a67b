#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <string>

namespace telvar::cli {

// Telvar: PAdES with the QR stamp, the signed copy encrypted and uploaded to the archive service.
enum class Format { CAdES, XAdES, JAdES, ASiC, PAdES, Telvar };

// Where a PAdES signature shows its stamp.
enum class StampMode {
    Invisible,  // no stamp
    Configured, // the position configured in the program's settings
    Given       // the rectangle given on the command line
};

// A stamp rectangle in PDF points from the lower-left corner of the page as shown; page from 1.
struct StampRect {
    int page = 1;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What signs: a PKCS#11 token, the remote signature service (user, password, OTP) or its automatic
// variant (a delegate signs for the owner).
enum class Device { Token, Remote, Automatic };

struct SignOptions {
    Format format = Format::CAdES;
    Device device = Device::Token;
    QString serviceUrl;      // remote: the provider's endpoint address, path included
    QString relayUrl;        // automatic: the relay's endpoint address, path included
    QString user;            // remote and automatic: the certificate owner's user name
    QString domain;          // remote: the owner's provider-side domain
    QString delegate;        // automatic: the delegate's user name
    QString caFile;          // PEM file of an extra authority trusted for HTTPS
    QString archiveUrl;      // telvar: the archive service's base address
    QString archiveUser;     // telvar: the account's user code
    QString module;          // PKCS#11 module path
    std::optional<int> slot; // index among the module's slots; default: first with a token
    std::optional<int> cert; // index among the token's certificates; default: first qualified one
    bool pinFromStdin = false;
    StampMode stamp = StampMode::Invisible; // PAdES only
    StampRect stampRect;                    // StampMode::Given
    QStringList files;
};

struct ParsedArguments {
    enum class Kind { Help, Sign, Usage };
    Kind kind = Kind::Usage;
    SignOptions options;
    QString error; // Usage: what is wrong
};

// Parses the arguments after the program name.
ParsedArguments ParseArguments(const QStringList& arguments);

QString HelpText();

// Exit codes: 0 every file signed, 1 a file (or the token) failed, 2 wrong usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Whether the lean telvarsign-cli signs this run itself: the token with CAdES, XAdES, JAdES, ASiC or
// an invisible PAdES signature, which need Qt Core, the engine and the PDF library only. Every other
// run (the visible stamp with its images, Telvar, the remote devices with their HTTPS clients) is
// handed to telvarsign-cli-full.
inline bool LeanProgramSigns(const SignOptions& options)
{
    const bool leanFormat = options.format == Format::CAdES || options.format == Format::XAdES ||
                            options.format == Format::JAdES || options.format == Format::ASiC ||
                            (options.format == Format::PAdES && options.stamp == StampMode::Invisible);
    return leanFormat && options.device == Device::Token;
}

// Signs every file with the token and writes one line per file to `out`: "OK <input> -> <output>" or
// "FAIL <input>: <reason>". The PIN is wiped from `pin` once the token has it.
int RunSign(const SignOptions& options, std::string& pin, std::ostream& out);

// What standard input gave for a remote device: the password and the OTP (remote), or the
// delegate's password alone (automatic).
struct RemoteSecrets {
    std::string password;
    std::string otp;
};

// Signs every file with the remote or automatic device as one batch (one certificate request, one
// session, one signature request per signature, the session closed at the end); output as RunSign.
// The secrets are wiped once the device has them.
int RunSignRemote(const SignOptions& options, RemoteSecrets& secrets, std::ostream& out);

// What standard input gave for --format telvar: the token's PIN and the archive access token.
struct TelvarSecrets {
    std::string pin;
    std::string token;
};

// Signs every file as the program's Telvar batch does, through the same routine: the stamp with the
// QR code at the configured position, the signature with the token, the encrypted copy uploaded to
// the archive. "OK" only for a file the archive accepted; a file whose upload failed leaves no signed
// copy. The secrets are wiped once used.
int RunSignTelvar(const SignOptions& options, TelvarSecrets& secrets, std::ostream& out);

} // namespace telvar::cli
