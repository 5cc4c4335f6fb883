#pragma once

#include <QPointer>
#include <QTextEdit>

#include "platform/richtext/rich_text_controller.h"

// The editor of a RichTextController's document: its cursor and the controller's selection
// follow each other. Nothing it shows can reach outside the program: pasted HTML goes through
// the mail sanitiser without its images (or is pasted as plain text), resources are never loaded (loadResource
// answers nothing for http(s), file: and every other scheme), and a link opens only from the
// editor's context menu, and only for http, https and mailto.
class RichTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit RichTextEdit(RichTextController *controller, QWidget *parent = nullptr);

    RichTextController *controller() const { return controller_; }
    // Whether a link target may be opened from the editor.
    static bool linkAllowed(const QString &target);
    // The link under a document position, or empty.
    QString linkAt(int position) const;
    // Line height of the paragraphs as a factor of the font's (1.45 for mail).
    void setLineHeight(qreal factor);

    QVariant loadResource(int type, const QUrl &name) override;

signals:
    // A link the user asked to open from the context menu (an allowed one only).
    void linkOpened(const QString &target);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void fromController();

    QPointer<RichTextController> controller_;
    bool syncing_ = false;
    qreal lineHeight_ = 0;
};
