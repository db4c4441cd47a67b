/*
 * A test double for the user prompts. Each message box is recorded in `shown` with its kind and
 * buttons, then answered from the `answers` queue. Each password prompt is counted and answered
 * from `passwords`, and every other prompt answers with an empty optional.
 */
#pragma once

#include "UserPrompts.h"

#include <QList>
#include <QQueue>

// Answers the workflow's questions from a script and records every message shown.
class ScriptedPrompts : public telvar::UserPrompts {
public:
    struct Shown {
        QString message;
        telvar::TMsgDlgType kind;
        telvar::TMsgDlgButtons buttons;
    };
    QList<Shown> shown;
    QQueue<int> answers; // results of the next message boxes; mrOk when empty
    // These answer the next password prompts in order; an empty queue gives no password.
    QQueue<std::optional<QString>> passwords;
    // Counts every AskPassword call, whether or not the queue had an answer for it.
    int passwordPrompts = 0;

    int MessageDlg(const QString& message, telvar::TMsgDlgType kind, telvar::TMsgDlgButtons buttons) override
    {
        shown.append({message, kind, buttons});
        return answers.isEmpty() ? telvar::mrOk : answers.dequeue();
    }
    std::optional<QString> AskPin() override { return std::nullopt; }
    std::optional<QString> AskPassword(const QString&, const QString&) override
    {
        ++passwordPrompts;
        return passwords.isEmpty() ? std::nullopt : passwords.dequeue();
    }
    std::optional<telvar::PasswordAndOtp> AskPasswordAndOtp() override { return std::nullopt; }
    std::optional<telvar::RemoteCredentials> AskRemoteCredentials(const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<telvar::TDatiFirmatario> AskSignerLines(const QString&) override { return std::nullopt; }
};
