/*
 * A message-box double for the file-list tests. Each MessageDlg call is appended to `messages`,
 * passed to `onMessage` if one is set, and answered with the front of `answers`, or mrOk. Texts()
 * lists the recorded texts in order, and every other prompt answers with an empty optional.
 */
#pragma once

#include "UserPrompts.h"

#include <QList>
#include <QString>

#include <functional>

namespace telvar::test {

// Answers the message box from a script and records every message shown.
class ScriptPrompts : public UserPrompts {
public:
    struct Message {
        QString text;
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
    };

    QList<Message> messages;
    QList<int> answers; // taken in order; mrOk once empty
    // Called after the message is recorded and before the answer is taken, so a test can act at
    // the moment the box would be open.
    std::function<void(const Message&)> onMessage;

    int MessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons) override
    {
        messages.append({message, kind, buttons});
        if (onMessage)
            onMessage(messages.last());
        return answers.isEmpty() ? mrOk : answers.takeFirst();
    }
    QStringList Texts() const
    {
        QStringList t;
        for (const Message& m : messages)
            t << m.text;
        return t;
    }
    std::optional<QString> AskPin() override { return std::nullopt; }
    std::optional<QString> AskPassword(const QString&, const QString&) override { return std::nullopt; }
    std::optional<PasswordAndOtp> AskPasswordAndOtp() override { return std::nullopt; }
    std::optional<RemoteCredentials> AskRemoteCredentials(const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<TDatiFirmatario> AskSignerLines(const QString&) override { return std::nullopt; }
};

} // namespace telvar::test
