#pragma once

// Answers the workflow's questions from a script instead of windows, and records every message.

#include "app/UserPrompts.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>

namespace telvar::test {

class ScriptedPrompts : public UserPrompts {
public:
    struct Shown {
        QString text;
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
    };

    QList<Shown> shown;            // every message box, in order
    QMap<QString, int> answersFor; // the answer to a given message
    QList<int> answers;            // otherwise the next answer in order; OK once empty
    std::function<void(const Shown&)> onMessage;
    QList<std::optional<QString>> pins;                  // taken in order; cancelled once empty
    QList<std::optional<QString>> passwords;             // likewise
    QList<std::optional<RemoteCredentials>> credentials; // remote-signature credentials; cancelled once empty
    int pinRequests = 0;
    int passwordPrompts = 0;
    QStringList passwordCaptions; // caption of each password prompt
    QStringList credentialModes;  // mode ("Firma", "Verifica") of each credentials prompt
    QStringList credentialUsers;  // user name each credentials prompt started with

    // The texts of the message boxes shown, in order.
    QStringList messages() const
    {
        QStringList texts;
        for (const Shown& box : shown)
            texts << box.text;
        return texts;
    }

    int MessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons) override
    {
        shown.append({message, kind, buttons});
        if (onMessage)
            onMessage(shown.last());
        if (answersFor.contains(message))
            return answersFor.value(message);
        return answers.isEmpty() ? mrOk : answers.takeFirst();
    }
    std::optional<QString> AskPin() override
    {
        ++pinRequests;
        return pins.isEmpty() ? std::nullopt : pins.takeFirst();
    }
    std::optional<QString> AskPassword(const QString& caption, const QString&) override
    {
        ++passwordPrompts;
        passwordCaptions << caption;
        return passwords.isEmpty() ? std::nullopt : passwords.takeFirst();
    }
    std::optional<PasswordAndOtp> AskPasswordAndOtp() override { return std::nullopt; }
    std::optional<RemoteCredentials> AskRemoteCredentials(const QString& mode, const QString& user) override
    {
        credentialModes << mode;
        credentialUsers << user;
        return credentials.isEmpty() ? std::nullopt : credentials.takeFirst();
    }
    std::optional<TDatiFirmatario> AskSignerLines(const QString&) override { return std::nullopt; }
};

} // namespace telvar::test
