// telvarsign-cli: signs files with a PKCS#11 token from scripts. See HelpText() for the interface.

#include "cli/CliSign.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal settings to put back if the user interrupts the PIN prompt.
termios g_savedTerminal{};

extern "C" void RestoreTerminalAndExit(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The next line of standard input; not echoed when it is a terminal, where `prompt` asks for it.
bool ReadSecretLine(const char* prompt, std::string& pin)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        g_savedTerminal = saved;
        std::signal(SIGINT, RestoreTerminalAndExit);
        std::signal(SIGTERM, RestoreTerminalAndExit);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << prompt << std::flush;
    }
    const bool read = static_cast<bool>(std::getline(std::cin, pin));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::cerr << '\n';
    }
    if (!pin.empty() && pin.back() == '\r')
        pin.pop_back();
    return read && !pin.empty();
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    using telvar::cli::ParsedArguments;
    const ParsedArguments parsed = telvar::cli::ParseArguments(arguments);
    // A visible stamp is drawn, off screen (no window is ever shown); the other runs need Qt Core only.
    std::unique_ptr<QCoreApplication> app;
    if (parsed.kind == ParsedArguments::Kind::Sign && parsed.options.stamp != telvar::cli::StampMode::Invisible) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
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
    const telvar::cli::Device device = parsed.options.device;
    if (device != telvar::cli::Device::Token) {
        telvar::cli::RemoteSecrets secrets;
        const bool remote = device == telvar::cli::Device::Remote;
        if (!ReadSecretLine(remote ? "Password: " : "Password del delegato: ", secrets.password) ||
            (remote && !ReadSecretLine("OTP: ", secrets.otp))) {
            std::cerr << "telvarsign-cli: "
                      << (remote ? "the password and the OTP are read from the first two lines of standard input\n"
                                 : "the delegate's password is read from the first line of standard input\n");
            return telvar::cli::kExitUsage;
        }
        return telvar::cli::RunSignRemote(parsed.options, secrets, std::cout);
    }
    std::string pin;
    if (!ReadSecretLine("PIN: ", pin)) {
        std::cerr << "telvarsign-cli: no PIN on standard input\n";
        return telvar::cli::kExitUsage;
    }
    return telvar::cli::RunSign(parsed.options, pin, std::cout);
}
