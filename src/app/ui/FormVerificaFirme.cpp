/*
 * Shows the outcome of verifying a list of signed files: a tree with one row per file and its
 * signatures beneath it, and an HTML details pane for the selected item. The constructor calls
 * Avvia, which runs VerifySignedFiles on a worker thread. Each finished file returns through a
 * queued call to MostraFile, and the thread's end through one to Terminata, so widgets and m_rows
 * change only on the window's thread. Documents are extracted into a numbered subfolder per file
 * of a private temporary folder. Every tree item carries its file row and signature position, from
 * which the details and buttons are chosen.
 */
#include "app/ui/FormVerificaFirme.h"

#include "app/UserPrompts.h"
#include "app/uShellServices.h"
#include "app/verify/VerificationTexts.h"
#include "foundation/uLogger.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QThread>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace telvar {

using engine::verify::FileReport;
using engine::verify::PdfCoverage;
using engine::verify::SignatureReport;
using engine::verify::Verdict;

namespace {

// Unit name passed to every LogScope in this window.
const QString kUnit = QStringLiteral("FormVerificaFirme");

// Item data: the file's row, and the signature's position in its report (-1 for the file itself).
constexpr int kRowRole = Qt::UserRole;
// The role values are set on every item, so each item, at any depth, leads back to its file row in
// m_rows.
constexpr int kSignatureRole = Qt::UserRole + 1;

// One colour per verdict, used for the icon, the "Esito" text and the banner; Indeterminate and
// any value outside the switch share the fallback colour.
QColor VerdictColour(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Valid:
        return QColor(0x2e, 0x8b, 0x3e);
    case Verdict::Invalid:
        return QColor(0xc6, 0x28, 0x28);
    case Verdict::Indeterminate:
        break;
    }
    return QColor(0xd9, 0x8a, 0x00);
}

QString Escaped(const std::string& text)
{
    // Engine text goes into the details as HTML, so each value is escaped before it is inserted.
    return QString::fromStdString(text).toHtmlEscaped();
}

// "YYYY-MM-DD hh:mm:ss" in UTC, as the engine gives times, shown in local time.
QString LocalTime(const std::string& utc, bool withTime = true)
{
    // A string that does not match the format gives an invalid time and is returned escaped but
    // otherwise unchanged.
    QDateTime time = QDateTime::fromString(QString::fromStdString(utc), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid())
        return QString::fromStdString(utc).toHtmlEscaped();
    // The parsed time is marked as UTC before toLocalTime converts it; withTime false keeps only
    // the day.
    time.setTimeZone(QTimeZone::utc());
    return time.toLocalTime().toString(withTime ? QStringLiteral("dd/MM/yyyy HH:mm:ss") : QStringLiteral("dd/MM/yyyy"));
}

QString Hex(const engine::Bytes& bytes)
{
    // Uppercase hex with no separators: bytes 0x0a and 0xff give "0AFF".
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex()
        .toUpper();
}

QString Row(const QString& label, const QString& value)
{
    // An empty value drops the whole row, so missing fields leave no empty lines in a table. The
    // label is inserted as given and the value must already be escaped by the caller.
    if (value.isEmpty())
        return {};
    return QStringLiteral("<tr><td style='color:#555; padding-right:12px; white-space:nowrap'>") + label +
           QStringLiteral("</td><td>") + value + QStringLiteral("</td></tr>");
}

QString Table(const QString& rows)
{
    return QStringLiteral("<table cellspacing='0' cellpadding='2'>") + rows + QStringLiteral("</table>");
}

QString Heading(const QString& text)
{
    return QStringLiteral("<h4 style='margin-top:14px; margin-bottom:4px'>") + text + QStringLiteral("</h4>");
}

// The top of the details: the outcome in its colour, large, over what it is about.
QString Banner(Verdict verdict, const QString& words, const QString& subject)
{
    return QStringLiteral("<p style='margin-bottom:2px'><span style='font-size:x-large; color:%1'><b>")
               .arg(VerdictColour(verdict).name()) +
           words.toHtmlEscaped() + QStringLiteral("</b></span><br><b>") + subject.toHtmlEscaped() +
           QStringLiteral("</b></p>");
}

// A few words for the list; the whole sentence is in the tooltip and the details.
QString FailureWords(const engine::Error& failure)
{
    // Chooses the short text by error code; InvalidInput is told apart further by phrases in the
    // engine's message, and any other code gives "Non verificabile".
    const QString message = QString::fromStdString(failure.message);
    switch (failure.code) {
    case engine::ErrorCode::Io:
        return QStringLiteral("File non leggibile");
    case engine::ErrorCode::NotSupported:
        return QStringLiteral("Verifica non disponibile");
    case engine::ErrorCode::InvalidInput:
        if (message.contains(QLatin1String("not a signed file")))
            return QStringLiteral("Non è un file firmato");
        if (message.contains(QLatin1String("no signature found")))
            return QStringLiteral("Nessuna firma");
        return QStringLiteral("File danneggiato");
    default:
        break;
    }
    return QStringLiteral("Non verificabile");
}

QString Note(const QString& text, const QColor& colour)
{
    // The text is escaped and ends with a full stop, so callers pass it without one.
    return QStringLiteral("<p style='color:%1'>").arg(colour.name()) + text.toHtmlEscaped() + QStringLiteral(".</p>");
}

// A tooltip shows markup it finds; names and messages from a signed file are shown as they are.
QString PlainTip(const QString& text)
{
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QStringList FilesUnder(const QString& folder)
{
    QStringList found;
    // Recursive and including hidden files, so every extracted document is listed whatever its
    // place in the container.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    // Sorted so the details list and the open menu show the same stable order.
    found.sort();
    return found;
}

} // namespace

QIcon TFrmVerificaFirme::IconaEsito(Verdict verdict)
{
    // Drawn at twice the size shown, so it stays sharp on high-density screens.
    constexpr int size = 40;
    // The 40-pixel drawing with a device pixel ratio of 2 shows as 20 logical pixels, the icon
    // size set on the tree.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(VerdictColour(verdict));
    p.drawEllipse(QRectF(2, 2, size - 4, size - 4));
    QPen mark(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (verdict) {
    case Verdict::Valid: {
        QPainterPath tick;
        tick.moveTo(11, 21);
        tick.lineTo(17.5, 27.5);
        tick.lineTo(29, 13);
        p.drawPath(tick);
        break;
    }
    case Verdict::Invalid:
        p.drawLine(QPointF(13, 13), QPointF(27, 27));
        p.drawLine(QPointF(27, 13), QPointF(13, 27));
        break;
    case Verdict::Indeterminate: {
        QPainterPath hook;
        hook.moveTo(14.5, 15.5);
        hook.cubicTo(14.5, 9.5, 25.5, 9.5, 25.5, 15.5);
        hook.cubicTo(25.5, 19.5, 20, 19.5, 20, 24);
        p.drawPath(hook);
        // The dot under the hook is filled, not stroked, so the pen is dropped and the brush set
        // to white first.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(20, 30), 2.6, 2.6);
        break;
    }
    }
    p.end();
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

TFrmVerificaFirme::TFrmVerificaFirme(const QStringList& files, QWidget* parent)
    : QDialog(parent), m_extract(QDir::temp().filePath(QStringLiteral("TelvarSign-verifica-XXXXXX")))
{
    LogScope scope(kUnit, QStringLiteral("FormCreate"));
    setObjectName(QStringLiteral("FrmVerificaFirme"));
    setWindowTitle(QStringLiteral("Verifica dei file firmati"));
    // The documents of signed files may be confidential: the folder is the user's only.
    if (m_extract.isValid())
        QFile::setPermissions(m_extract.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Lb_Avviso = new QLabel(this);
    Lb_Avviso->setObjectName(QStringLiteral("Lb_Avviso"));
    Lb_Avviso->setWordWrap(true);
    Lb_Avviso->setTextFormat(Qt::PlainText);
    Lb_Avviso->setVisible(false);

    Tv_Firme = new QTreeWidget(this);
    Tv_Firme->setObjectName(QStringLiteral("Tv_Firme"));
    Tv_Firme->setColumnCount(2);
    Tv_Firme->setHeaderLabels({QStringLiteral("File e firme"), QStringLiteral("Esito")});
    Tv_Firme->setIconSize(QSize(20, 20));
    Tv_Firme->setUniformRowHeights(true);
    Tv_Firme->setAlternatingRowColors(true);
    Tv_Firme->header()->setStretchLastSection(true);
    // Width in pixels of the first column.
    Tv_Firme->setColumnWidth(0, 300); // room for a countersignature two levels down with its signer

    Tx_Dettagli = new QTextBrowser(this);
    Tx_Dettagli->setObjectName(QStringLiteral("Tx_Dettagli"));
    // Links in the details are not followed, so nothing in a signed file's text can navigate the
    // pane.
    Tx_Dettagli->setOpenLinks(false);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(Tv_Firme);
    splitter->addWidget(Tx_Dettagli);
    splitter->setSizes({470, 560});
    splitter->setChildrenCollapsible(false);

    Lb_Stato = new QLabel(this);
    Lb_Stato->setObjectName(QStringLiteral("Lb_Stato"));
    Lb_Stato->setWordWrap(true);
    Lb_Stato->setTextFormat(Qt::PlainText);
    Pb_Verifica = new QProgressBar(this);
    Pb_Verifica->setObjectName(QStringLiteral("Pb_Verifica"));
    // A 0..0 range makes the bar run as busy; Terminata hides it.
    Pb_Verifica->setRange(0, 0); // busy: a large file gives no progress until it is done
    Pb_Verifica->setTextVisible(false);
    Pb_Verifica->setMaximumWidth(160);

    Bt_ApriDocumento = new QPushButton(QStringLiteral("Apri il documento"), this);
    Bt_ApriDocumento->setObjectName(QStringLiteral("Bt_ApriDocumento"));
    Bt_ApriDocumento->setToolTip(
        QStringLiteral("Apre il documento contenuto nel file firmato con il programma associato al suo tipo"));
    Bt_ApriDocumento->setEnabled(false);
    Bt_MostraContenuto = new QPushButton(QStringLiteral("Mostra contenuto firmato"), this);
    Bt_MostraContenuto->setObjectName(QStringLiteral("Bt_MostraContenuto"));
    Bt_MostraContenuto->setToolTip(QStringLiteral("Mostra il contenuto che la firma garantisce, così come è stato "
                                                  "firmato, invece del file che lo contiene"));
    Bt_MostraContenuto->setEnabled(false);
    Bt_Chiudi = new QPushButton(QStringLiteral("Chiudi"), this);
    Bt_Chiudi->setObjectName(QStringLiteral("Bt_Chiudi"));
    Bt_Chiudi->setDefault(true);

    auto* status = new QHBoxLayout;
    status->addWidget(Lb_Stato, 1);
    status->addWidget(Pb_Verifica);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Bt_ApriDocumento);
    buttons->addWidget(Bt_MostraContenuto);
    buttons->addStretch(1);
    buttons->addWidget(Bt_Chiudi);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Lb_Avviso);
    layout->addWidget(splitter, 1);
    layout->addLayout(status);
    layout->addLayout(buttons);

    connect(Tv_Firme, &QTreeWidget::currentItemChanged, this, [this] { MostraSelezione(); });
    connect(Bt_ApriDocumento, &QPushButton::clicked, this, &TFrmVerificaFirme::Bt_ApriDocumentoClick);
    connect(Bt_MostraContenuto, &QPushButton::clicked, this, &TFrmVerificaFirme::Bt_MostraContenutoClick);
    // Closing does not wait for verification; the destructor stops the worker.
    connect(Bt_Chiudi, &QPushButton::clicked, this, &QDialog::close);

    resize(1040, 600);
    // Verification starts as soon as the window is built, before it is shown.
    Avvia(files);
}

TFrmVerificaFirme::~TFrmVerificaFirme()
{
    // The worker writes into the extract folder: it ends (after the file in hand) before the folder goes.
    m_stop = true;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void TFrmVerificaFirme::Avvia(const QStringList& files)
{
    LogScope scope(kUnit, QStringLiteral("Avvia"));
    for (const QString& file : files) {
        FileRow row;
        row.path = file;
        // Each row's position in m_rows equals its position in files; MostraFile relies on the
        // engine's index following the same order.
        row.item = new QTreeWidgetItem(Tv_Firme, {QFileInfo(file).fileName(), QStringLiteral("In verifica...")});
        row.item->setToolTip(0, PlainTip(file));
        row.item->setData(0, kRowRole, static_cast<int>(m_rows.size()));
        row.item->setData(0, kSignatureRole, -1);
        m_rows.push_back(std::move(row));
    }
    if (!m_rows.empty())
        Tv_Firme->setCurrentItem(m_rows.front().item);
    Lb_Stato->setText(QStringLiteral("Verifica in corso..."));

    VerificationRequest request = DeploymentVerificationRequest(files);
    if (m_extract.isValid()) {
        request.extractFolder = m_extract.path();
        // With a folder per file, file index i extracts into subfolder i + 1, the name MostraFile,
        // DettagliFile and Bt_ApriDocumentoClick rebuild.
        request.folderPerFile = true;
    }
    request.stopRequested = [this] { return m_stop.load(); };
    request.onFileDone = [this](int index, const FileReport& report) {
        // Called on the worker thread; the report is copied into the lambda so MostraFile runs
        // later on the window's thread with its own copy.
        QMetaObject::invokeMethod(
            this, [this, index, report] { MostraFile(index, report); }, Qt::QueuedConnection);
    };
    // The request is copied into the thread's lambda. m_run is written by the worker and read only
    // in Terminata, after the thread has been joined.
    m_worker = QThread::create([this, request] { m_run = VerifySignedFiles(request); });
    m_worker->setObjectName(QStringLiteral("VerificaFirme"));
    connect(m_worker, &QThread::finished, this, &TFrmVerificaFirme::Terminata, Qt::QueuedConnection);
    m_worker->start();
}

void TFrmVerificaFirme::MostraFile(int index, const FileReport& report)
{
    // An index outside the list, which Avvia did not create a row for, is ignored.
    if (index < 0 || index >= static_cast<int>(m_rows.size()))
        return;
    FileRow& row = m_rows[index];
    row.report = report;
    ++m_done;
    if (m_extract.isValid()) {
        // Opened read-only: a viewer cannot save changes into a copy that goes with the window.
        row.documents = FilesUnder(QDir(m_extract.path()).filePath(QString::number(index + 1)));
        for (const QString& document : row.documents)
            QFile::setPermissions(document, QFile::ReadOwner);
    }

    const Verdict outcome = FileVerdict(report);
    row.item->setIcon(0, IconaEsito(outcome));
    // A failed file shows the short failure words in the list; the full summary goes into the
    // tooltip set below.
    row.item->setText(1, report.failure ? FailureWords(*report.failure) : FileSummaryText(report));
    const QString uncovered = UncoveredContentText(report);
    row.item->setToolTip(1,
                         PlainTip(FileSummaryText(report)) + (uncovered.isEmpty() ? QString() : PlainTip(uncovered)));
    row.item->setForeground(1, VerdictColour(outcome));
    // A countersignature goes under the signature it countersigns, which comes before it.
    std::map<int, QTreeWidgetItem*> byNumber;
    for (std::size_t i = 0; i < report.signatures.size(); ++i) {
        const SignatureReport& signature = report.signatures[i];
        QTreeWidgetItem* parent = row.item;
        if (signature.countersigns)
            if (const auto found = byNumber.find(*signature.countersigns); found != byNumber.end())
                parent = found->second;
        // Example: Firma 1 then a countersignature of number 1 numbered 2 gives "Controfirma 2"
        // under Firma 1's item, which is expanded to show it.
        QString title = (signature.countersigns ? QStringLiteral("Controfirma %1") : QStringLiteral("Firma %1"))
                            .arg(signature.number);
        if (!signature.signerName.empty())
            title += QStringLiteral(" - ") + QString::fromStdString(signature.signerName);
        auto* item = new QTreeWidgetItem(parent, {title, VerdictText(signature.verdict)});
        byNumber[signature.number] = item;
        if (parent != row.item)
            parent->setExpanded(true);
        item->setIcon(0, IconaEsito(signature.verdict));
        item->setForeground(1, VerdictColour(signature.verdict));
        item->setData(0, kRowRole, index);
        // The position in report.signatures, not the signature number, is stored, and
        // MostraSelezione and ContenutoFirmatoSelezione index with it.
        item->setData(0, kSignatureRole, static_cast<int>(i));
        const QString reason = ReasonText(signature.reason, signature.detail);
        if (!reason.isEmpty())
            item->setToolTip(1, PlainTip(reason));
        if (const QString countersigned = CountersignatureText(signature); !countersigned.isEmpty())
            item->setToolTip(0, PlainTip(countersigned));
    }
    row.item->setExpanded(true);
    Lb_Stato->setText(QStringLiteral("Verifica in corso: %1 file su %2 verificati...").arg(m_done).arg(m_rows.size()));
    // Refreshes the details and buttons in case the selected row is the one that just received its
    // report.
    MostraSelezione();
}

void TFrmVerificaFirme::Terminata()
{
    LogScope scope(kUnit, QStringLiteral("Terminata"));
    if (m_worker) {
        // Finished is queued, so the thread may still be unwinding; wait makes sure it is done
        // before delete and before m_run is read.
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    m_finita = true;
    Pb_Verifica->setVisible(false);
    // A setup failure means no file was verified; it gets the error-styled notice, and the anchors
    // warning is not shown.
    if (m_run.setupFailure) {
        Lb_Avviso->setText(TrustSetupFailureText(*m_run.setupFailure));
        Lb_Avviso->setStyleSheet(QStringLiteral("QLabel { background:#fdecea; color:#8e1c1c; border:1px solid "
                                                "#e6b0ab; border-radius:4px; padding:8px; }"));
        Lb_Avviso->setVisible(true);
        Lb_Stato->setText(QStringLiteral("Nessun file è stato verificato."));
    } else {
        // Verification ran, but with no trust anchors configured; the warning is styled apart from
        // the setup error.
        if (!m_run.anchorsConfigured) {
            Lb_Avviso->setText(NoTrustAnchorsText() + QLatin1Char('.'));
            Lb_Avviso->setStyleSheet(QStringLiteral("QLabel { background:#fff4e0; color:#6b4500; border:1px solid "
                                                    "#f0c987; border-radius:4px; padding:8px; }"));
            Lb_Avviso->setVisible(true);
        }
        Lb_Stato->setText(QStringLiteral("Verifica completata: %1 file. ").arg(m_done) + RevocationNotCheckedText() +
                          QLatin1Char('.'));
    }
    // Rows that never got a report, for example after a setup failure, are labelled as not
    // verified instead of staying "In verifica...".
    for (FileRow& row : m_rows)
        if (!row.report)
            row.item->setText(1, QStringLiteral("Non verificato"));
    MostraSelezione();
    // Emitted once, after the rows and status text are final.
    emit verificaTerminata();
}

int TFrmVerificaFirme::RigaSelezionata() const
{
    const QTreeWidgetItem* item = Tv_Firme->currentItem();
    if (!item)
        return -1;
    const int index = item->data(0, kRowRole).toInt();
    // Returns -1 with no current item or a stored row out of range; a signature item gives its
    // file's row.
    return index >= 0 && index < static_cast<int>(m_rows.size()) ? index : -1;
}

void TFrmVerificaFirme::MostraSelezione()
{
    const int index = RigaSelezionata();
    if (index < 0) {
        Tx_Dettagli->clear();
        Bt_ApriDocumento->setEnabled(false);
        Bt_MostraContenuto->setEnabled(false);
        return;
    }
    const FileRow& row = m_rows[index];
    Bt_ApriDocumento->setEnabled(!row.documents.isEmpty());
    Bt_MostraContenuto->setEnabled(!ContenutoFirmatoSelezione().isEmpty());
    const int signature = Tv_Firme->currentItem()->data(0, kSignatureRole).toInt();
    // File items store -1, and a row without a report also falls through, so these get the file
    // details.
    if (row.report && signature >= 0 && signature < static_cast<int>(row.report->signatures.size()))
        Tx_Dettagli->setHtml(DettagliFirma(row.report->signatures[signature]));
    else
        Tx_Dettagli->setHtml(DettagliFile(row));
}

QString TFrmVerificaFirme::DettagliFile(const FileRow& row) const
{
    const QString name = QFileInfo(row.path).fileName();
    // Before the report arrives, only the name and path are shown; m_finita tells a pending file
    // from one that was never verified.
    if (!row.report)
        return QStringLiteral("<p style='font-size:large'><b>") + name.toHtmlEscaped() + QStringLiteral("</b></p>") +
               Table(Row(QStringLiteral("Percorso"), row.path.toHtmlEscaped())) + QStringLiteral("<p>") +
               (m_finita ? QStringLiteral("Il file non è stato verificato.") : QStringLiteral("Verifica in corso...")) +
               QStringLiteral("</p>");
    const FileReport& report = *row.report;
    const Verdict outcome = FileVerdict(report);
    QString html;
    // A failure shows the short words in the banner and the full summary as a coloured note below
    // it.
    if (report.failure) {
        html = Banner(outcome, FailureWords(*report.failure), name) +
               Note(FileSummaryText(report), VerdictColour(outcome));
    } else {
        html = Banner(outcome, FileSummaryText(report), name);
    }
    html += Table(Row(QStringLiteral("Percorso"), row.path.toHtmlEscaped()) +
                  Row(QStringLiteral("Formato"), Escaped(report.format)));
    if (!report.uncoveredContent.empty()) {
        // Named one per line: a name from the file may hold commas.
        html += Heading(QStringLiteral("Contenuto non coperto da alcuna firma"));
        QString list;
        for (const std::string& part : report.uncoveredContent)
            list += QStringLiteral("<li>") +
                    ContentPartText(part, QString::fromStdString(report.format).startsWith(QLatin1String("ASiC")))
                        .toHtmlEscaped() +
                    QStringLiteral("</li>");
        html += QStringLiteral("<ul>") + list +
                QStringLiteral("</ul><p>Nessuna firma garantisce chi abbia aggiunto questi elementi né che non siano "
                               "stati modificati: non sono tra i documenti che si possono aprire da qui.</p>");
    }
    if (!report.signatures.empty())
        html += QStringLiteral("<p>Selezionare una firma nell'elenco per vederne i dettagli.</p>");
    if (std::any_of(report.signatures.begin(), report.signatures.end(),
                    [](const SignatureReport& s) { return !s.signedParts.empty(); }))
        html += QStringLiteral("<p>\"Mostra contenuto firmato\" mostra ciò che le firme garantiscono, così come è "
                               "stato firmato: il file può contenere anche altro.</p>");
    if (!row.documents.isEmpty()) {
        html += Heading(QStringLiteral("Documenti contenuti"));
        QString list;
        // Recovers the row's position from its address, so row must be an element of m_rows, as
        // every caller passes.
        const auto index = &row - m_rows.data();
        const QString base = QDir(m_extract.path()).filePath(QString::number(index + 1));
        for (const QString& document : row.documents)
            list += QStringLiteral("<li>") + QDir(base).relativeFilePath(document).toHtmlEscaped() +
                    QStringLiteral("</li>");
        html += QStringLiteral("<ul>") + list +
                QStringLiteral("</ul><p>\"Apri il documento\" li apre in una copia "
                               "temporanea, eliminata alla chiusura di questa "
                               "finestra.</p>");
    }
    return html;
}

QString TFrmVerificaFirme::DettagliFirma(const SignatureReport& signature) const
{
    const QString countersigned = CountersignatureText(signature);
    // "Controfirma" is chosen when CountersignatureText gives any text; the banner's second line
    // is the verdict's words.
    QString html = Banner(
        signature.verdict,
        (countersigned.isEmpty() ? QStringLiteral("Firma %1") : QStringLiteral("Controfirma %1")).arg(signature.number),
        VerdictText(signature.verdict));
    if (const QString reason = ReasonText(signature.reason, signature.detail); !reason.isEmpty())
        html += Note(reason, VerdictColour(signature.verdict));
    if (!countersigned.isEmpty())
        html += Note(countersigned + QStringLiteral(": conferma quella firma firmandone il valore, non direttamente "
                                                    "il documento"),
                     QColor(0x33, 0x33, 0x33));
    if (const QString coverage = CoverageText(signature); !coverage.isEmpty())
        html +=
            Note(coverage, signature.coverage == PdfCoverage::WholeDocument ? QColor(0x33, 0x33, 0x33)
                                                                            : VerdictColour(Verdict::Indeterminate));

    html += Heading(QStringLiteral("Firmatario"));
    html += Table(Row(QStringLiteral("Nome"), Escaped(signature.signerName)) +
                  Row(QStringLiteral("Codice fiscale"), Escaped(signature.fiscalCode)) +
                  Row(QStringLiteral("Organizzazione"), Escaped(signature.organisation)) +
                  Row(QStringLiteral("Data e ora della firma"),
                      signature.claimedSigningTime.empty()
                          ? QStringLiteral("non indicate")
                          : LocalTime(signature.claimedSigningTime) +
                                QStringLiteral(" <span style='color:#555'>(dichiarate dal firmatario)</span>")));

    html += Heading(QStringLiteral("Firma"));
    QString algorithm = QString::fromStdString(signature.signatureAlgorithm);
    if (!signature.digestAlgorithm.empty())
        algorithm += (algorithm.isEmpty() ? QString() : QStringLiteral(" con ")) +
                     QString::fromStdString(signature.digestAlgorithm);
    // One part a line: a name from the file may hold commas.
    QString covered;
    // Each entry is escaped on its own and joined with line breaks, so covered is passed to Row
    // already escaped.
    for (const std::string& entry : signature.coveredEntries)
        covered += (covered.isEmpty() ? QString() : QStringLiteral("<br>")) +
                   ContentPartText(entry, QString::fromStdString(signature.format).startsWith(QLatin1String("ASiC")))
                       .toHtmlEscaped();
    html += Table(Row(QStringLiteral("Formato"), Escaped(signature.format)) +
                  Row(QStringLiteral("Posizione"), Escaped(signature.location)) +
                  Row(QStringLiteral("Algoritmo"), algorithm.toHtmlEscaped()) +
                  Row(QStringLiteral("Contenuto firmato"), covered) +
                  Row(QStringLiteral("Revoca"), RevocationNotCheckedText().toHtmlEscaped()));
    if (!signature.signedParts.empty())
        html += QStringLiteral("<p>\"Mostra contenuto firmato\" mostra il contenuto firmato così come la firma lo "
                               "garantisce.</p>");

    if (signature.signer) {
        const engine::Certificate& c = *signature.signer;
        html += Heading(QStringLiteral("Certificato del firmatario"));
        html +=
            Table(Row(QStringLiteral("Intestato a"), Escaped(c.Subject)) +
                  Row(QStringLiteral("Emesso da"), Escaped(c.Issuer)) +
                  Row(QStringLiteral("Valido"),
                      QStringLiteral("dal %1 al %2").arg(LocalTime(c.ValidFrom, false), LocalTime(c.ValidTo, false))) +
                  Row(QStringLiteral("Numero di serie"), Hex(c.SerialNumber)) +
                  Row(QStringLiteral("Chiave"), c.KeyBits > 0 ? QStringLiteral("%1 %2 bit")
                                                                    .arg(QString::fromStdString(c.KeyAlgorithm))
                                                                    .arg(c.KeyBits)
                                                                    .toHtmlEscaped()
                                                              : Escaped(c.KeyAlgorithm)) +
                  Row(QStringLiteral("Impronta SHA-256"), Escaped(c.Fingerprint)));
    }
    // A chain of just the signer's certificate adds nothing to the table above, so the list needs
    // at least two.
    if (signature.chain.size() > 1) {
        html += Heading(QStringLiteral("Catena dei certificati"));
        QString list;
        for (std::size_t i = 0; i < signature.chain.size(); ++i) {
            const engine::Certificate& c = signature.chain[i];
            QString line = Escaped(c.Subject);
            // Only the last certificate of the chain is marked as trusted, and only when the
            // signature is valid.
            if (i + 1 == signature.chain.size() && signature.verdict == Verdict::Valid)
                line += QStringLiteral(" <span style='color:#2e8b3e'>(autorità attendibile)</span>");
            line += QStringLiteral("<br><span style='color:#555'>valido dal %1 al %2</span>")
                        .arg(LocalTime(c.ValidFrom, false), LocalTime(c.ValidTo, false));
            list += QStringLiteral("<li>") + line + QStringLiteral("</li>");
        }
        html += QStringLiteral("<ol style='margin-left:0'>") + list + QStringLiteral("</ol>");
    }
    return html;
}

void TFrmVerificaFirme::Bt_ApriDocumentoClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_ApriDocumentoClick"));
    const int index = RigaSelezionata();
    // The button is disabled in these cases; the check also covers a selection that changed before
    // the click.
    if (index < 0 || m_rows[index].documents.isEmpty())
        return;
    const QStringList& documents = m_rows[index].documents;
    if (documents.size() == 1) {
        ApriDocumento(documents.front());
        return;
    }
    // A container holds several files: the user picks one.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("Mn_Documenti"));
    // Menu entries are relative to the file's numbered subfolder, as in the details list.
    const QDir base(QDir(m_extract.path()).filePath(QString::number(index + 1)));
    for (const QString& document : documents)
        menu.addAction(base.relativeFilePath(document), this, [this, document] { ApriDocumento(document); });
    // exec blocks until the user picks an entry or dismisses the menu, which opens under the
    // button.
    menu.exec(Bt_ApriDocumento->mapToGlobal(QPoint(0, Bt_ApriDocumento->height())));
}

QString TFrmVerificaFirme::ContenutoFirmatoSelezione() const
{
    const int index = RigaSelezionata();
    if (index < 0 || !m_rows[index].report)
        return {};
    const FileReport& report = *m_rows[index].report;
    // A file item gives -1, which gathers the signed content of every signature; a signature item
    // gives only its own.
    const int selected = Tv_Firme->currentItem()->data(0, kSignatureRole).toInt();
    QStringList parts;
    for (int i = 0; i < static_cast<int>(report.signatures.size()); ++i)
        if (selected < 0 || selected == i)
            if (const QString text = SignedContentText(report.signatures[i]); !text.isEmpty())
                parts << text;
    // Empty when no signature has signed content, which also disables the button in
    // MostraSelezione.
    return parts.join(QStringLiteral("\n\n"));
}

void TFrmVerificaFirme::Bt_MostraContenutoClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_MostraContenutoClick"));
    const QString content = ContenutoFirmatoSelezione();
    if (content.isEmpty())
        return;
    // One viewer, showing the latest selection asked for. Plain text: nothing in it is rendered.
    auto* viewer = findChild<QDialog*>(QStringLiteral("FrmContenutoFirmato"), Qt::FindDirectChildrenOnly);
    if (viewer == nullptr) {
        viewer = new QDialog(this);
        viewer->setObjectName(QStringLiteral("FrmContenutoFirmato"));
        auto* text = new QPlainTextEdit(viewer);
        text->setObjectName(QStringLiteral("Tx_ContenutoFirmato"));
        text->setReadOnly(true);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto* close = new QPushButton(QStringLiteral("Chiudi"), viewer);
        connect(close, &QPushButton::clicked, viewer, &QDialog::close);
        auto* note = new QLabel(QStringLiteral("Il contenuto che le firme garantiscono, così come è stato firmato. "
                                               "Ciò che il file contiene oltre a questo non è firmato."),
                                viewer);
        note->setWordWrap(true);
        auto* layout = new QVBoxLayout(viewer);
        layout->addWidget(note);
        layout->addWidget(text, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(close);
        layout->addLayout(buttons);
        viewer->resize(760, 520);
    }
    // Content was non-empty above, so a row is selected and the index is valid.
    const int index = RigaSelezionata();
    viewer->setWindowTitle(QStringLiteral("Contenuto firmato - ") + QFileInfo(m_rows[index].path).fileName());
    // setPlainText shows the content as text, so nothing in it is interpreted as markup.
    viewer->findChild<QPlainTextEdit*>(QStringLiteral("Tx_ContenutoFirmato"))->setPlainText(content);
    // Shown without exec, so it stays open beside the main window and follows later clicks.
    viewer->show();
    viewer->raise();
}

void TFrmVerificaFirme::ApriDocumento(const QString& path)
{
    // When no program opens the document, the user gets a warning instead of a silent failure.
    if (!Documents().OpenDocument(path))
        Prompts().MessageDlg(
            QStringLiteral("Il tipo file non ha un applicazione associata.\r\nNon è possibile visualizzarlo."),
            TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
}

} // namespace telvar
