#pragma once

#include <QDialog>
#include <QFont>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace telvar {

// The font-size window: the size box (12 to 18), a sample label, the hidden family list and
// style buttons. OK stores the choice and applies it to the target window's controls.
class TFormMyFontSelection : public QDialog {
    Q_OBJECT
public:
    explicit TFormMyFontSelection(QWidget* parent = nullptr);

    // The window whose controls receive the chosen font (the main window).
    void SetTargetWindow(QWidget* target) { m_target = target; }

    void ResetToSystemFont();
    static int GetLabelHeight(const QLabel* label);

    QString FontName;
    double FontSize = 0;
    QFont::Style FontStyle = QFont::StyleNormal;

    void SBOKClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyToTarget();

    QWidget* m_target = nullptr;
    QLabel* m_fontLabel;
    QLabel* m_sample;
    QSpinBox* m_size;
    QListWidget* m_families;
    bool m_familyPicked = false;
};

} // namespace telvar
