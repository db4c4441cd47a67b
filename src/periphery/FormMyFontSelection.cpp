/*
 * Runs the font-size dialog over the process-wide FontSettings returned by Fonts(). The
 * constructor lays out the widgets and wires each control so that it changes only the sample
 * label's font. showEvent reloads the shown family and size, and the installed family list, every
 * time the dialog appears. SBOKClick settles the family and writes the choice into the public
 * FontName and FontSize fields and into FontSettings. It then saves the choice, applies it to the
 * target window and closes the dialog. ResetToSystemFont does the same with the system font but
 * leaves the dialog open; nothing reaches the target until one of these two runs.
 */
#include "periphery/FormMyFontSelection.h"

#include "foundation/uLogger.h"
#include "periphery/uFontService.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("FormMyFontSelection");
}

TFormMyFontSelection::TFormMyFontSelection(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormMyFontSelection"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Dimensione del carattere"), this);
    title->setObjectName(QStringLiteral("Label1"));
    m_fontLabel = new QLabel(this);
    m_fontLabel->setObjectName(QStringLiteral("Label2"));
    m_size = new QSpinBox(this);
    m_size->setObjectName(QStringLiteral("SpinBoxSize"));
    // These are the allowed sizes; showEvent puts any stored size outside this range back to 12.
    m_size->setRange(12, 18);
    m_size->setSingleStep(1);
    m_sample = new QLabel(QStringLiteral("AaBbCc àèéìòù"), this);
    m_sample->setObjectName(QStringLiteral("LbSample"));
    m_families = new QListWidget(this);
    m_families->setObjectName(QStringLiteral("ListBoxFamily"));
    m_families->hide();
    auto* styles = new QHBoxLayout;
    // Each row is one style button: its caption, which is also the suffix of its object name (for
    // example SBB), and the QFont setter it toggles. The captureless lambdas convert to plain
    // function pointers.
    const struct {
        const char* text;
        void (*apply)(QFont&, bool);
    } kinds[] = {
        {"B", [](QFont& f, bool on) { f.setBold(on); }},
        {"I", [](QFont& f, bool on) { f.setItalic(on); }},
        {"U", [](QFont& f, bool on) { f.setUnderline(on); }},
        {"S", [](QFont& f, bool on) { f.setStrikeOut(on); }},
    };
    for (const auto& k : kinds) {
        auto* b = new QPushButton(QString::fromLatin1(k.text), this);
        b->setObjectName(QStringLiteral("SB") + QString::fromLatin1(k.text));
        b->setCheckable(true);
        b->hide();
        // The pointer is copied so the connection still has it after the local table goes out of
        // scope at the end of the constructor.
        auto apply = k.apply;
        // Starting from the sample's current font keeps the other styles and the size as they are.
        connect(b, &QPushButton::toggled, this, [this, apply](bool on) {
            QFont f = m_sample->font();
            apply(f, on);
            m_sample->setFont(f);
        });
        styles->addWidget(b);
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("SBOK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("SBCancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addWidget(title);
    layout->addWidget(m_fontLabel);
    layout->addWidget(m_size);
    layout->addWidget(m_sample);
    layout->addWidget(m_families);
    layout->addLayout(styles);
    layout->addLayout(buttons);

    // Each size change goes straight to the sample. setValue in showEvent also triggers this when
    // the value changes.
    connect(m_size, &QSpinBox::valueChanged, this, [this](int size) {
        QFont f = m_sample->font();
        f.setPointSize(size);
        m_sample->setFont(f);
    });
    // A click marks the family as picked for this showing; SBOKClick checks this before it falls
    // back to the system family.
    connect(m_families, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_familyPicked = true;
        QFont f = m_sample->font();
        f.setFamily(item->text());
        m_sample->setFont(f);
    });
    connect(ok, &QPushButton::clicked, this, &TFormMyFontSelection::SBOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormMyFontSelection::showEvent(QShowEvent* event)
{
    LogScope scope(kUnit, QStringLiteral("FormActivate"));
    const FontSettings& f = Fonts();
    setWindowTitle(QStringLiteral("TelvarSign Selezione del Font"));
    m_fontLabel->setText(QStringLiteral("Font : ") + f.shownFamily);
    // The size is rounded to the nearest whole point, and anything outside 12..18 becomes 12: a
    // shown size of 14.4 gives 14, while 9.6 rounds to 10 and so becomes 12.
    const int shown = static_cast<int>(std::lround(f.shownSize));
    m_size->setValue(shown >= 12 && shown <= 18 ? shown : 12);
    // The list is rebuilt at each showing, so earlier items do not pile up.
    m_families->clear();
    QString previous;
    const QStringList families = QFontDatabase::families();
    // A name equal, ignoring case, to the one just added is skipped. Only neighbouring repeats are
    // dropped; the same name further down the list stays.
    for (const QString& family : families) {
        if (family.compare(previous, Qt::CaseInsensitive) == 0)
            continue;
        m_families->addItem(family);
        previous = family;
    }
    // Resetting here means a click from an earlier showing does not count for this one.
    m_familyPicked = false;
    QDialog::showEvent(event);
}

void TFormMyFontSelection::SBOKClick()
{
    LogScope scope(kUnit, QStringLiteral("SBOKClick"));
    FontSettings& f = Fonts();
    // If there was no click in this showing, or nothing is selected, the system family is selected
    // instead, matched whole and ignoring case.
    if (!m_familyPicked || !m_families->currentItem()) {
        const auto matches = m_families->findItems(f.systemFamily, Qt::MatchFixedString);
        // With the system family missing from the installed list, the shown family is kept.
        if (!matches.isEmpty())
            m_families->setCurrentItem(matches.first());
    }
    // If still nothing is selected, because the list is empty or lacks the system family, the
    // family stays the shown one.
    const QString family = m_families->currentItem() ? m_families->currentItem()->text() : f.shownFamily;
    FontName = family;
    FontSize = m_size->value();
    // Chosen and shown are set together, so the next showing presents what was just applied. This
    // must come before ApplyToTarget, which reads the chosen values.
    f.chosenFamily = f.shownFamily = FontName;
    f.chosenSize = f.shownSize = FontSize;
    SaveFontSettings();
    ApplyToTarget();
    accept();
}

void TFormMyFontSelection::ResetToSystemFont()
{
    // It saves and applies in the same way as SBOKClick, but uses the system values and does not
    // call accept().
    LogScope scope(kUnit, QStringLiteral("ResetToSystemFont"));
    FontSettings& f = Fonts();
    f.chosenFamily = f.shownFamily = f.systemFamily;
    f.chosenSize = f.shownSize = f.systemSize;
    FontName = f.systemFamily;
    FontSize = f.systemSize;
    SaveFontSettings();
    ApplyToTarget();
}

int TFormMyFontSelection::GetLabelHeight(const QLabel* label)
{
    const QFontMetricsF fm(label->font());
    // Returns the line height of the label's font, rounded to the nearest pixel: 15.6 gives 16.
    return static_cast<int>(std::lround(fm.height()));
}

void TFormMyFontSelection::ApplyToTarget()
{
    // Without a target window the choice is still stored and saved; only no widget changes.
    if (!m_target)
        return;
    QFont font(Fonts().chosenFamily);
    // A size of 0 or less keeps the default size that QFont(family) starts with.
    if (Fonts().chosenSize > 0)
        font.setPointSizeF(Fonts().chosenSize);
    m_target->setFont(font);
    // Every descendant is set too, because findChildren searches recursively and a widget with its
    // own font would not take the target's.
    const auto children = m_target->findChildren<QWidget*>();
    for (QWidget* w : children)
        w->setFont(font);
}

} // namespace telvar
