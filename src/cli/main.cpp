// telvarsign-cli: signs files with a PKCS#11 token or the remote signature service from scripts,
// archives Telvar signatures, and verifies signed files. See HelpText() and VerifyHelpText() for
// the interface.
// Built twice: telvarsign-cli (TELVAR_CLI_LEAN) loads Qt Core and the engine only and hands the runs
// it does not sign itself (LeanProgramSigns) to telvarsign-cli-full, the same program with the
// visible stamp, the remote devices and the archive, by executing it in its place.

#include "cli/CliSign.h"
#include "cli/SecretInput.h"
#ifndef TELVAR_CLI_LEAN
#include "cli/CliVerify.h"
#endif
#include "foundation/ProcessHardening.h"
#include "foundation/WipeSecret.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using telvar::cli::kMaxSecretLine;
using telvar::cli::kMaxTokenLine;
using telvar::cli::ReadSecretLine;
using telvar::cli::SecretRead;

// An argument the locale's decoding would change (bytes that are not valid UTF-8 in a UTF-8 locale):
// as a file name it would name another file, or none.
bool Decodable(const char* argument)
{
    return QString::fromLocal8Bit(argument).toLocal8Bit() == QByteArray(argument);
}

// Raw bytes as one line of a message: what is not printable ASCII as \xHH.
std::string Escaped(const char* argument)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = argument; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

#ifdef TELVAR_CLI_LEAN
// Runs telvarsign-cli-full from this program's folder in place of this process: same arguments,
// same standard input (nothing has been read from it yet). Returns only when it cannot start.
int RunFullProgram(char* argv[])
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path full = (ec ? std::filesystem::path(".") : self.parent_path()) / "telvarsign-cli-full";
    ::execv(full.c_str(), argv);
    std::cerr << "telvarsign-cli: cannot start " << full.string() << ": " << std::strerror(errno) << '\n';
    return telvar::cli::kExitFailed;
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    // Before anything holds a secret: no core file of this process, ever (set again by the full
    // program this one may execute, since executing a program makes it dumpable again).
    telvar::DisableCoreDumps();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        if (!Decodable(argv[i])) {
            std::cerr << "telvarsign-cli: the argument \"" << Escaped(argv[i])
                      << "\" is not valid text in the system's encoding; rename the file to sign it\n";
            return telvar::cli::kExitUsage;
        }
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("verify")) {
#ifdef TELVAR_CLI_LEAN
        // Verifying PDFs needs the PDF library, which only the full program loads: linked here, every
        // signing run of this program would pay for loading it.
        return RunFullProgram(argv);
#else
        using telvar::cli::ParsedVerifyArguments;
        const ParsedVerifyArguments verify = telvar::cli::ParseVerifyArguments(arguments.mid(1));
        switch (verify.kind) {
        case ParsedVerifyArguments::Kind::Help:
            std::cout << telvar::cli::VerifyHelpText().toStdString();
            return telvar::cli::kExitOk;
        case ParsedVerifyArguments::Kind::Usage:
            std::cerr << "telvarsign-cli: " << verify.error.toStdString() << "\n"
                      << "Try 'telvarsign-cli verify --help'.\n";
            return telvar::cli::kExitUsage;
        case ParsedVerifyArguments::Kind::Verify:
            break;
        }
        QCoreApplication app(argc, argv);
        return telvar::cli::RunVerify(verify.command, std::cout, std::cerr);
#endif
    }
    using telvar::cli::ParsedArguments;
    const ParsedArguments parsed = telvar::cli::ParseArguments(arguments);
#ifdef TELVAR_CLI_LEAN
    if (parsed.kind == ParsedArguments::Kind::Sign && !telvar::cli::LeanProgramSigns(parsed.options))
        return RunFullProgram(argv);
#endif
    // A visible stamp is drawn, off screen (no window is ever shown); the other runs need Qt Core only.
    std::unique_ptr<QCoreApplication> app;
#ifndef TELVAR_CLI_LEAN
    if (parsed.kind == ParsedArguments::Kind::Sign && (parsed.options.stamp != telvar::cli::StampMode::Invisible ||
                                                       parsed.options.format == telvar::cli::Format::Telvar)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    switch (parsed.kind) {
    case ParsedArguments::Kind::Help:
        std::cout << telvar::cli::HelpText().toStdString();
        return telvar::cli::kExitOk;
    case ParsedArguments::Kind::Usage:
        std::cerr << "telvarsign-cli: " << parsed.error.toStdString() << "\n"
                  << "Try 'telvarsign-cli --help'.\n";
        return telvar::cli::kExitUsage;
    case ParsedArguments::Kind::Sign:
        break;
    }
#ifndef TELVAR_CLI_LEAN
    if (parsed.options.format == telvar::cli::Format::Telvar) {
        telvar::cli::TelvarSecrets secrets;
        SecretRead read = ReadSecretLine("PIN: ", secrets.pin);
        if (read == SecretRead::Ok)
            read = ReadSecretLine("Token: ", secrets.token, kMaxTokenLine);
        if (read != SecretRead::Ok) {
            telvar::WipeSecret(secrets.pin);
            std::cerr << "telvarsign-cli: the PIN and the archive's access token are read from the first two lines "
                         "of standard input"
                      << (read == SecretRead::TooLong ? " (a line is too long; nothing was signed)\n" : "\n");
            return telvar::cli::kExitUsage;
        }
        return telvar::cli::RunSignTelvar(parsed.options, secrets, std::cout);
    }
#endif
    const telvar::cli::Device device = parsed.options.device;
#ifndef TELVAR_CLI_LEAN
    if (device != telvar::cli::Device::Token) {
        telvar::cli::RemoteSecrets secrets;
        const bool remote = device == telvar::cli::Device::Remote;
        SecretRead read = ReadSecretLine(remote ? "Password: " : "Password del delegato: ", secrets.password);
        if (remote && read == SecretRead::Ok)
            read = ReadSecretLine("OTP: ", secrets.otp);
        if (read != SecretRead::Ok) {
            std::cerr << "telvarsign-cli: "
                      << (remote ? "the password and the OTP are read from the first two lines of standard input"
                                 : "the delegate's password is read from the first line of standard input")
                      << (read == SecretRead::TooLong ? " (a line is too long; the service was not asked)\n" : "\n");
            return telvar::cli::kExitUsage;
        }
        return telvar::cli::RunSignRemote(parsed.options, secrets, std::cout);
    }
#else
    (void)device; // the full program signs with the remote devices
#endif
    std::string pin;
    switch (ReadSecretLine("PIN: ", pin)) {
    case SecretRead::Missing:
        std::cerr << "telvarsign-cli: no PIN on standard input\n";
        return telvar::cli::kExitUsage;
    case SecretRead::TooLong:
        std::cerr << "telvarsign-cli: the first line of standard input is too long for a PIN (at most "
                  << kMaxSecretLine << " characters); the token was not asked\n";
        return telvar::cli::kExitUsage;
    case SecretRead::Ok:
        break;
    }
    return telvar::cli::RunSign(parsed.options, pin, std::cout);
}
