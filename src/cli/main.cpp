// telvarsign-cli: signs files with a PKCS#11 token from scripts. See HelpText() for the interface.

#include "CliSign.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The first line of standard input; not echoed when it is a terminal.
bool ReadPin(std::string& pin)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << "PIN: " << std::flush;
    }
    const bool read = static_cast<bool>(std::getline(std::cin, pin));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    if (!pin.empty() && pin.back() == '\r')
        pin.pop_back();
    return read && !pin.empty();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    using telvar::cli::ParsedArguments;
    const ParsedArguments parsed = telvar::cli::ParseArguments(app.arguments().mid(1));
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
    std::string pin;
    if (!ReadPin(pin)) {
        std::cerr << "telvarsign-cli: no PIN on standard input\n";
        return telvar::cli::kExitUsage;
    }
    return telvar::cli::RunSign(parsed.options, pin, std::cout);
}
