/*
 * Edits the document of a RichTextController and keeps the widget's cursor and the controller's
 * selection equal in both directions. syncing_ marks a change under way, so that one side's signal
 * is not sent back to the other. Pasted HTML goes through the sanitiser and an image filter before
 * it is inserted, and the context menu offers to open a link only when linkAllowed() accepts its
 * scheme.
 */
#include "widgets/rich_text_edit.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontInfo>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QUrl>

#include "l10n/i18n_runtime.h"
#include "platform/richtext/rich_text_controller.h"
#include "services/mail/mail_html_sanitizer.h"

RichTextEdit::RichTextEdit(RichTextController *controller, QWidget *parent) : QTextEdit(parent), controller_(controller) {
    setAcceptRichText(true);
    // Without a controller the widget stays an ordinary editor on its own document.
    if (!controller_) return;
    setDocument(controller_->document());
    fromController();
    const auto toController = [this] {
        if (syncing_ || !controller_) return;
        const QTextCursor c = textCursor();
        syncing_ = true;
        controller_->setSelection(c.anchor(), c.position());
        syncing_ = false;
    };
    connect(this, &QTextEdit::cursorPositionChanged, this, toController);
    connect(this, &QTextEdit::selectionChanged, this, toController);
    connect(controller_, &RichTextController::selectionChanged, this, [this] {
        if (!syncing_) fromController();
    });
}

void RichTextEdit::fromController() {
    if (!controller_) return;
    const QTextCursor wanted = controller_->cursor();
    QTextCursor c = textCursor();
    if (c.anchor() == wanted.anchor() && c.position() == wanted.position()) return;
    syncing_ = true;
    // Anchor first, then position, keeps the direction: a selection made backwards from 10 to 4
    // comes back with the caret at 4.
    c.setPosition(wanted.anchor());
    c.setPosition(wanted.position(), QTextCursor::KeepAnchor);
    setTextCursor(c);
    syncing_ = false;
}

void RichTextEdit::setLineHeight(qreal factor) {
    lineHeight_ = factor;
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    // The factor times the text size (not times the font's own line spacing), as a minimum so
    // that larger text in a line still fits.
    QTextBlockFormat bf;
    // A factor of 1.5 with 16 px text gives at least 24 px per line. Merging leaves the blocks'
    // other properties, such as alignment, as they are.
    bf.setLineHeight(factor * QFontInfo(document()->defaultFont()).pixelSize(), QTextBlockFormat::MinimumHeight);
    all.mergeBlockFormat(bf);
}

bool RichTextEdit::linkAllowed(const QString &target) {
    // A target without a scheme, such as a bare host name, gives an empty one and is refused.
    const QString scheme = QUrl(target.trimmed()).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

QVariant RichTextEdit::loadResource(int, const QUrl &) {
    // Pasted or restored HTML may name images anywhere: nothing is fetched or read.
    return {};
}

bool RichTextEdit::canInsertFromMimeData(const QMimeData *source) const {
    return source->hasText() || source->hasHtml();
}

void RichTextEdit::insertFromMimeData(const QMimeData *source) {
    QTextCursor c = textCursor();
    if (source->hasHtml()) {
        // The composer has no inline images: pasted ones (remote ones above all, which would
        // go out in the message) are dropped; the sanitiser's output quotes every attribute.
        static const QRegularExpression images(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
        QString safe = MailHtmlSanitizer::sanitize(source->html()).html;
        safe.remove(images);
        c.insertFragment(QTextDocumentFragment::fromHtml(safe, document()));
    } else if (source->hasText()) {
        c.insertText(source->text());
    }
    setTextCursor(c);
    // Pasted blocks bring their own line height, so the stored factor is applied again to the
    // whole document.
    if (lineHeight_ > 0) setLineHeight(lineHeight_);
}

QString RichTextEdit::linkAt(int position) const {
    QTextCursor c(document());
    // characterCount() includes the closing paragraph mark, so the last valid position is the
    // count less one: 0 for an empty document.
    c.setPosition(std::clamp(position, 0, std::max(0, document()->characterCount() - 1)));
    // charFormat() describes the character before the cursor, so stepping over the next one reads
    // the character at `position`. At a block's end there is none to step over, and the one before
    // is read.
    if (!c.atBlockEnd()) c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return c.charFormat().anchorHref();
}

void RichTextEdit::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = createStandardContextMenu(event->pos());
    const QString link = linkAt(cursorForPosition(event->pos()).position());
    if (!link.isEmpty() && linkAllowed(link)) {
        menu->addSeparator();
        QAction *open = menu->addAction(kestrova::tr(QStringLiteral("Hivatkozás megnyitása")));
        connect(open, &QAction::triggered, this, [this, link] {
            emit linkOpened(link);
            QDesktopServices::openUrl(QUrl(link));
        });
    }
    // popup() returns at once, so the menu has to free itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
