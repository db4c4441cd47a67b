#pragma once

#include "app/UserPrompts.h"

namespace telvar {

class TFrmPin;
class TFrmPw;
class TFrmPwOTP;
class TFrmFirmaRemota;
class TFrmDatiFirma;

// The prompt windows of the process, each created on first use and kept.
TFrmPin* FrmPin();
TFrmPw* FrmPw();
TFrmPwOTP* FrmPwOTP();
TFrmFirmaRemota* FrmFirmaRemota();
TFrmDatiFirma* FrmDatiFirma();

// The user prompts answered by the windows.
class GuiPrompts : public UserPrompts {
public:
    int MessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons) override;
    std::optional<QString> AskPin() override;
    std::optional<QString> AskPassword(const QString& caption, const QString& message) override;
    std::optional<PasswordAndOtp> AskPasswordAndOtp() override;
    std::optional<RemoteCredentials> AskRemoteCredentials(const QString& mode, const QString& user) override;
    std::optional<TDatiFirmatario> AskSignerLines(const QString& caption) override;
};

} // namespace telvar
