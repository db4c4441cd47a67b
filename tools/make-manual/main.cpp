// Renders the user manual, written in Markdown, into the PDF that the Help menu opens.
// Usage: telvar_make_manual <manual.md> <manual.pdf>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>

namespace {
constexpr qreal kPictureWidth = 260; // in the document's units, about half the text width
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: telvar_make_manual <manual.md> <manual.pdf>\n", stderr);
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument manual;
    manual.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // Pictures are named relative to the manual's folder.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(source.fileName()).absolutePath() + QLatin1Char('/'));
    manual.setBaseUrl(folder);
    manual.setMetaInformation(QTextDocument::DocumentUrl, folder.toString());
    manual.setMarkdown(QString::fromUtf8(source.readAll()));
    manual.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("TelvarSign: manuale utente"));
    // Pictures at a width that fits the page beside the text.
    for (QTextBlock block = manual.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            image.setWidth(kPictureWidth);
            QTextCursor cursor(&manual);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }

    // Written in full before it takes the name, so an interrupted build leaves no half manual.
    QSaveFile target(QString::fromLocal8Bit(argv[2]));
    if (!target.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    {
        QPdfWriter pdf(&target);
        pdf.setTitle(QStringLiteral("TelvarSign: manuale utente"));
        pdf.setCreator(QStringLiteral("TelvarSign"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        manual.print(&pdf);
    }
    if (!target.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
