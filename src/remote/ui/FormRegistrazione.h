#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace telvar {

// The archive-service account window: "Configura" connects the program to an existing account (user
// code and access token into the configuration), "Registrati" registers a new one and ends the
// program once its token was issued. Created once and reused; exec() answers 1 after "Configura",
// 2 after "Annulla Operazione" or a close, 3 (Abort) when a registration still waits for its
// confirmation. The services and the messages go through the shell services and Prompts().
class TFrmRegistraz : public QDialog {
    Q_OBJECT
public:
    explicit TFrmRegistraz(QWidget* parent = nullptr);

    // True once this showing connected an account; cleared each time the window is shown.
    static bool RegistrazioneCompletata() { return s_completata; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormActivate();
    // The checks both buttons run first; false when the button must stop.
    bool InputCheck(int maxUserCode);
    void BtConfiguraClick();
    void BtRegistratiClick();
    void Img_VisibleClick();
    void ShowPasswordImages();

    static inline bool s_completata = false;

    QLineEdit* EdUtente = nullptr;
    QLineEdit* EdPassword = nullptr;
    QToolButton* Bt_ShowPassword = nullptr;
    QLabel* Img_Visible = nullptr;
    QLabel* Img_Hide = nullptr;
    QPushButton* BtConfigura = nullptr;
    QLabel* LbRegistrati = nullptr;
    QLineEdit* EdMail = nullptr;
    QPushButton* BtRegistrati = nullptr;
    QPushButton* BtAnnulla = nullptr;
};

} // namespace telvar
