#pragma once

#include "foundation/TDatiFirmatario.h"

#include <QString>

#include <optional>

namespace telvar {

// Message kinds of the application message box.
enum class TMsgDlgType { Warning = 0, Error = 1, Information = 2, Confirmation = 3, Custom = 4 };

// Button kinds of the application message box, in their fixed order; a set of buttons is a bit
// set over these kinds (bit n for kind n).
enum class TMsgDlgBtn { Yes = 0, No, OK, Cancel, Abort, Retry, Ignore, All, NoToAll, YesToAll, Help, Close };
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons Buttons(TMsgDlgBtn b)
{
    return 1u << static_cast<unsigned>(b);
}
constexpr TMsgDlgButtons operator|(TMsgDlgBtn a, TMsgDlgBtn b)
{
    return Buttons(a) | Buttons(b);
}
constexpr TMsgDlgButtons operator|(TMsgDlgButtons a, TMsgDlgBtn b)
{
    return a | Buttons(b);
}

// Modal results: OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7, Close 8, Help 9,
// All 12, NoToAll 13, YesToAll 14.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14
};

struct RemoteCredentials {
    QString user;
    QString password;
    QString otp;
};

struct PasswordAndOtp {
    QString password;
    QString otp;
};

// Everything the workflow asks of the user goes through this interface: the windows implement it
// in the GUI, tests answer from a script. An empty optional means the user cancelled.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // The application message box; returns the modal result of the pressed button.
    virtual int MessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons) = 0;

    // Smart-card PIN (already trimmed).
    virtual std::optional<QString> AskPin() = 0;
    // A password with an explanatory text; an empty caption keeps the window's own.
    virtual std::optional<QString> AskPassword(const QString& caption, const QString& message) = 0;
    // Archive-service password and OTP.
    virtual std::optional<PasswordAndOtp> AskPasswordAndOtp() = 0;
    // Remote-signature credentials; mode "Firma" (or empty) or "Verifica".
    virtual std::optional<RemoteCredentials> AskRemoteCredentials(const QString& mode, const QString& user) = 0;
    // Stamp lines; starts from the lines typed last time.
    virtual std::optional<TDatiFirmatario> AskSignerLines(const QString& caption) = 0;
};

// The prompts of this process: the GUI installs its windows at start-up, tests install a script.
// SetPrompts returns the prompts it replaces (null when none were installed).
UserPrompts& Prompts();
UserPrompts* SetPrompts(UserPrompts* prompts);

} // namespace telvar
