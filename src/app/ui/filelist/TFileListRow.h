#pragma once

#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace telvar {

// The file name element of a row: a word-wrapped label that reports clicks.
class TNomeFileLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// One row of the file list. Its state (new, signed, not signed) is held only by the visibility and
// opacity of its marks, as the batch loop and the removal of signed rows read them back.
class TFileListRow : public QWidget {
    Q_OBJECT
public:
    explicit TFileListRow(const QString& path, QWidget* parent = nullptr);

    // The row text: the file name with "&" doubled.
    QString Text() const { return m_text; }
    // The file name as shown, without folder.
    QString NomeFile() const { return m_nome; }
    void SetFile(const QString& path);

    void SetStatoNuovo();
    void SetStatoFirmato();
    void SetStatoNonFirmato();
    // Why the file was not signed, shown as the hint of the row's name and of its not-signed mark;
    // empty puts the plain hints back.
    void SetMotivoNonFirmato(const QString& motivo);
    // Back to the look of a new row before the next run; the not-signed opacity is kept.
    void NascondiFlag();
    bool FirmatoVisibile() const;
    double OpacitaFlagNotSigned() const;

    QToolButton* Cb_RemoveFile() const { return m_remove; }
    QToolButton* Bt_ViewPdf() const { return m_view; }
    QLabel* FlagSignedPDF() const { return m_flagSigned; }
    QToolButton* Bt_viewpdfsigned() const { return m_viewSigned; }
    QLabel* FlagNotSignedPDF() const { return m_flagNotSigned; }

    static void SetOpacita(QWidget* w, double opacity);
    static double Opacita(const QWidget* w);

signals:
    void removeClicked(TFileListRow* row);
    void viewClicked(TFileListRow* row);
    void viewSignedClicked(TFileListRow* row);
    void nomeFileClicked(TFileListRow* row);

private:
    QString m_text;
    QString m_nome;
    QToolButton* m_remove;
    QToolButton* m_view;
    QLabel* m_flagSigned;
    TNomeFileLabel* m_nomeLabel;
    QToolButton* m_viewSigned;
    QLabel* m_flagNotSigned;
};

} // namespace telvar
