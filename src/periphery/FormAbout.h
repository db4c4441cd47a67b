#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace telvar {

// The about box: picture, name, version, maker's contacts. Shown for a moment as a start screen;
// opened from the menu it stays until closed.
class TFrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAbout(QWidget* parent = nullptr);

    // "C" (either case): "major.minor.release.build"; any other letter: "major.minor.release".
    static QString GetAppVersionStr(QChar tipo);

    // Milliseconds after which the box closes itself; 0 keeps it open. 2000 at start.
    static int AutoCloseMs;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_picture;
    QLabel* m_name;
    QLabel* m_version;
    QLabel* m_contactHeading;
    QTimer* m_closeTimer;
};

} // namespace telvar
