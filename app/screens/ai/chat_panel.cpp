/*
 * Builds the assistant's chat panel and keeps it in step with its controller. User actions change
 * the controller or a flag such as historyShown_ and then call rebuild(), which derives the title,
 * model chips, quota, visible page and input state from them; the controller's changed signal
 * leads there too. Requests to the controller are started through launchBound(). The helper
 * widgets at the top draw the quota, resize the floating panel, catch Enter and lay out the user's
 * text. Bubbles are reused between rebuilds as long as the chat merely grows.
 */
#include "screens/ai/chat_panel.h"

#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "services/frame/run_reported.h"
#include "screens/ai/big_ai_chat_dialog.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

namespace {

constexpr QRgb kQuotaRed = 0xFFC62828;
// The icon font's arrow-up glyph.
constexpr auto kArrowUp = static_cast<KvoGlyph>(0xF05D);
constexpr QRgb kQuotaAccent = 0xFFDFA047;

QColor accent() {
    return QColor::fromRgba(Kvo::accent);
}

// The alpha comes first in this form, as style sheets read it: 0xFFDFA047 becomes #ffdfa047.
QString css(QRgb c) {
    return QColor::fromRgba(c).name(QColor::HexArgb);
}

// The icon is tinted with the parent's muted colour at the moment of the call, so a later change
// of state needs a new icon, as rebuild() sets for the history button.
QToolButton *iconButton(KvoGlyph glyph, const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(Kvo::t(parent).muted), 18));
    b->setIconSize(QSize(18, 18));
    return b;
}

// The 40 × 5 bar of the remaining quota.
class QuotaBar : public QWidget {
public:
    explicit QuotaBar(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("aiQuotaBar"));
        setFixedSize(40, 5);
    }
    // Takes the used share although the bar shows what remains; paintEvent() turns it round, while
    // the colour is chosen from the used share.
    void set(double usedRatio) {
        ratio_ = usedRatio;
        update();
    }
    QColor fill() const { return ChatPanel::quotaColor(ratio_); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(Kvo::t(this).surface2));
        p.drawRoundedRect(rect(), 2.5, 2.5);
        // A used share of 0.25 leaves 0.75, which is 30 of the 40 pixels. Use beyond the quota is
        // clamped to 0, and then just the empty track is drawn.
        const double share = std::clamp(1.0 - ratio_, 0.0, 1.0);
        if (share <= 0) return;
        p.setBrush(fill());
        p.drawRoundedRect(QRectF(0, 0, width() * share, height()), 2.5, 2.5);
    }

private:
    double ratio_ = 0;
};

// The top-left corner handle of the floating panel.
class ResizeHandle : public QLabel {
public:
    ResizeHandle(ChatPanel *panel, QWidget *parent) : QLabel(parent), panel_(panel) {
        setObjectName(QStringLiteral("aiResizeHandle"));
        setText(QStringLiteral("⤡"));
        setCursor(Qt::SizeFDiagCursor);
        setFixedSize(20, 20);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        // Size and pointer are taken once at the press, and each move is measured from them, so
        // rounding or clamping in one step does not add up over the drag. The pointer is global
        // because the handle moves with the panel's corner as it grows.
        start_ = panel_->panelSize();
        origin_ = e->globalPosition().toPoint();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (dragging_) panel_->dragResize(start_, e->globalPosition().toPoint() - origin_);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (!dragging_ || e->button() != Qt::LeftButton) return;
        dragging_ = false;
        // Stored at the end of the drag, so that the preferences are not written for each mouse
        // move.
        panel_->mentMeret();
    }

private:
    ChatPanel *panel_;
    QSize start_;
    QPoint origin_;
    bool dragging_ = false;
};

// The text field: Enter sends, Shift+Enter breaks the line.
class InputField : public QPlainTextEdit {
public:
    InputField(std::function<void()> onSend, QWidget *parent)
        : QPlainTextEdit(parent), onSend_(std::move(onSend)) {}

protected:
    void keyPressEvent(QKeyEvent *e) override {
        // Covers the main Enter key and the one on the number pad. Returning without the base
        // class keeps the line break out of the text that is being sent.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            !(e->modifiers() & Qt::ShiftModifier)) {
            onSend_();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

private:
    std::function<void()> onSend_;
};

// A height of one to four lines of the field's font.
void fitLines(QPlainTextEdit *field) {
    const int line = field->fontMetrics().lineSpacing();
    // The layout of a plain text edit reports the document's height in lines, not pixels, and
    // counts wrapped lines too. With a line spacing of 16, three lines give 3 * 16 + 14 = 62
    // pixels, and nine give 4 * 16 + 14 = 78 with a scroll bar.
    const int written = int(field->document()->size().height());
    const int lines = std::clamp(written, 1, 4);
    // The field grows to four lines; only beyond them does it scroll.
    field->setVerticalScrollBarPolicy(written > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    field->setFixedHeight(lines * line + 14);
}

// The user's text in its box: as wide as its longest line (at most 460 pixels), so that a short
// message stays on one line; narrower only when the panel is.
class UserText : public QLabel {
public:
    using QLabel::QLabel;
    static constexpr int kMaxWidth = 460;
    // The box's side padding, the margins of the selectable text's document and a little air.
    static constexpr int kPadding = 2 * 12 + 2 * 4 + 4;

    // The layout takes the width from here, and the height must belong to that same width, so both
    // are worked out together. A longest line of 100 pixels gives 100 + 36 = 136, while one of 500
    // is held at 460 and wraps.
    QSize sizeHint() const override {
        int longest = 0;
        for (const QString &line : text().split(QLatin1Char('\n')))
            longest = std::max(longest, fontMetrics().horizontalAdvance(line));
        const int w = std::min(kMaxWidth, longest + kPadding);
        return QSize(w, heightForWidth(w));
    }
};

// The text as shown in a bubble: a run of more than 24 characters without a space (a JSON
// answer, an address, a link) gets invisible break points after its punctuation and every 24
// characters, so that the bubble wraps it inside the panel instead of growing past its edge.
QString breakable(const QString &text) {
    // A run of exactly 24 characters stays as it is; 60 letters in a row get break points after
    // the 24th and the 48th.
    constexpr qsizetype kRun = 24;
    const QChar zwsp(0x200B);
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace()) ++end;
        if (end - i <= kRun) {
            out.append(QStringView(text).sliced(i, end - i));
        } else {
            qsizetype run = 0;
            for (qsizetype k = i; k < end; ++k) {
                const QChar c = text.at(k);
                out.append(c);
                // The count starts again at each break point, so a comma after 10 characters
                // allows 24 more before the next forced one.
                if (++run >= kRun || QStringLiteral(",:;/&?=}]").contains(c)) {
                    out.append(zwsp);
                    run = 0;
                }
            }
        }
        // White space is copied unchanged, line breaks included. It also moves the loop on when
        // the text starts with a space: the run before it is then empty, and without this step i
        // would not advance.
        for (; end < text.size() && text.at(end).isSpace(); ++end) out.append(text.at(end));
        i = end;
    }
    return out;
}

// The theme's colours are written into the style as fixed values, so changeEvent() has to set it
// again for another theme. The radius of 18 is half of the button's fixed 36 pixels, which makes
// it a circle.
QString sendButtonStyle(const QWidget *context) {
    return QStringLiteral("QToolButton#aiSend { background: %1; border-radius: 18px; border: none; }"
                          "QToolButton#aiSend:disabled { background: %2; }")
        .arg(css(Kvo::accent), css(Kvo::t(context).surface2));
}

}  // namespace

// ---- Bubble

Bubble::Bubble(const ChatMessage &message, double fontPt, QWidget *parent)
    : QWidget(parent), message_(message) {
    setObjectName(QStringLiteral("aiBubble"));
    setProperty("role", message.role);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    const KvoTokens &t = Kvo::t(parent);
    // The role decides the layout: "user" gets a tinted box on the right, "status" a small muted
    // line, and any other role the robot icon with plain text beside it.
    QLabel *text = message.role == QLatin1String("user") ? new UserText(this) : new QLabel(this);
    text->setObjectName(QStringLiteral("aiBubbleText"));
    // Keeps markup in a message visible as typed instead of letting the label interpret it.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // Just the label gets the extra break points. message_ keeps the text as it came, which
    // rebuildMessages() relies on when it compares bubbles with the controller's lines.
    text->setText(breakable(message.text));
    QFont f = font();
    if (message.role == QLatin1String("status")) {
        f.setPointSizeF(12 * 0.75);
        f.setPixelSize(12);
        f.setItalic(true);
        text->setFont(f);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.muted)));
        row->addWidget(text, 1);
        // A status line is finished here: it has neither an icon nor selectable text, and it does
        // not follow the chosen font size.
        return;
    }
    f.setPointSizeF(fontPt);
    text->setFont(f);
    if (message.role == QLatin1String("user")) {
        text->setMaximumWidth(UserText::kMaxWidth);
        const QColor tint = QColor::fromRgba(Kvo::accent);
        text->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,56); color: %4;"
                                           " border-radius: 16px; padding: 8px 12px; }")
                                .arg(tint.red())
                                .arg(tint.green())
                                .arg(tint.blue())
                                .arg(css(t.text)));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The stretch takes the free width on the left, so the box keeps the width of its own size
        // hint and sits at the right edge.
        row->addStretch(1);
        row->addWidget(text, 0, Qt::AlignRight);
        return;
    }
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::robot, accent(), 18));
    icon->setAlignment(Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.text)));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
}

// ---- HistoryList

HistoryList::HistoryList(std::function<void(const AiConversation &)> open,
                         std::function<void(const QString &)> remove, QWidget *parent)
    : QWidget(parent), open_(std::move(open)), remove_(std::move(remove)) {
    setObjectName(QStringLiteral("aiHistoryList"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    rows_ = new QVBoxLayout(inner);
    rows_->setContentsMargins(8, 4, 8, 4);
    rows_->setSpacing(0);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

QString HistoryList::date(const std::optional<QDateTime> &updatedAt) {
    // A conversation without a usable time gets an empty date, so its row shows just the title.
    if (!updatedAt || !updatedAt->isValid()) return {};
    return updatedAt->toLocalTime().toString(QStringLiteral("yyyy.MM.dd. HH:mm"));
}

void HistoryList::build(const QList<AiConversation> &conversations) {
    // takeAt() hands the layout item over, so it is deleted here. The widget goes through
    // deleteLater() so that a row whose click is still being delivered is not destroyed under its
    // own signal. The stretches are items without a widget, hence the test.
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const bool hu = kestrova::appLang().value() == QLatin1String("hu");
    const KvoTokens &t = Kvo::t(this);
    if (conversations.isEmpty()) {
        auto *empty = new QLabel(hu ? QStringLiteral("Még nincs beszélgetés.")
                                    : QStringLiteral("No conversations yet."),
                                 this);
        empty->setObjectName(QStringLiteral("aiHistoryEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(css(t.muted)));
        // The stretches above and below the label centre it vertically.
        rows_->addStretch(1);
        rows_->addWidget(empty);
        rows_->addStretch(1);
        return;
    }
    for (const AiConversation &c : conversations) {
        auto *entry = new QPushButton(this);
        entry->setObjectName(QStringLiteral("aiHistoryEntry"));
        entry->setProperty("conversationId", c.id);
        entry->setFlat(true);
        entry->setCursor(Qt::PointingHandCursor);
        entry->setStyleSheet(QStringLiteral("QPushButton#aiHistoryEntry { text-align: left; border: none;"
                                            " border-bottom: 1px solid %1; padding: 6px 2px; }")
                                 .arg(css(t.hairline)));
        entry->setMinimumHeight(48);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(4, 4, 4, 4);
        auto *icon = new QLabel(entry);
        icon->setPixmap(KvoIcons::pixmap(KvoGlyph::notes, QColor::fromRgba(t.muted), 18));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        // A title of spaces alone counts as missing too; the stored conversation is not changed,
        // just the text shown for it.
        const QString shown = c.title.trimmed().isEmpty()
                                  ? (hu ? QStringLiteral("Új beszélgetés")
                                        : QStringLiteral("New conversation"))
                                  : c.title;
        auto *title = new QLabel(entry);
        title->setObjectName(QStringLiteral("aiHistoryTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setText(shown);
        title->setMinimumWidth(40);
        // With the horizontal size hint ignored, a long title cannot widen the row and push the
        // delete button out of view; it takes the width that is left.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The label's text is replaced by the shortened one below, so the whole title is kept
        // here.
        title->setProperty("fullText", shown);
        auto *when = new QLabel(date(c.updatedAt), entry);
        when->setObjectName(QStringLiteral("aiHistoryDate"));
        when->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(css(t.muted)));
        texts->addWidget(title);
        texts->addWidget(when);
        row->addLayout(texts, 1);
        auto *remove = iconButton(KvoGlyph::bin, QStringLiteral("aiHistoryDelete"), entry);
        remove->setToolTip(hu ? QStringLiteral("Törlés") : QStringLiteral("Delete"));
        row->addWidget(remove);
        // The slots run long after the list passed in may have gone, so they hold their own copy
        // of the conversation and of its id.
        const AiConversation copy = c;
        connect(entry, &QPushButton::clicked, this, [this, copy] { open_(copy); });
        connect(remove, &QToolButton::clicked, this, [this, id = c.id] { remove_(id); });
        rows_->addWidget(entry);
        // Cut the title with an ellipsis to the width it gets.
        QTimer::singleShot(0, title, [title] {
            title->setText(title->fontMetrics().elidedText(title->property("fullText").toString(),
                                                           Qt::ElideRight, title->width()));
        });
    }
    // Takes the spare height, so that a few rows stay together at the top.
    rows_->addStretch(1);
}

// ---- ChatPanel

ChatPanel::ChatPanel(AiChatController *controller, std::function<void()> onClose, bool large,
                     QWidget *parent)
    : QFrame(parent), controller_(controller), onClose_(std::move(onClose)), large_(large) {
    setObjectName(QStringLiteral("aiChatPanel"));
    setAttribute(Qt::WA_StyledBackground, false);
    setAcceptDrops(true);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 10);
    root->setSpacing(6);
    // Each build step appends to the same layout, so the order of these calls is the order on the
    // screen from top to bottom.
    buildHeader(root);
    buildModelBar(root);

    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("aiBody"));
    historyList_ = new HistoryList(
        [this](const AiConversation &c) {
            // The flag is cleared before rebuild(), which would otherwise show the history page
            // again instead of the opened conversation.
            if (!controller_) return;
            controller_->openConversation(c);
            historyShown_ = false;
            rebuild();
        },
        [this](const QString &id) {
            if (!controller_) return;
            launchBound(this, QStringLiteral("assistant delete"),
                        [c = controller_, id] { return c->deleteConversation(id); });
        },
        body_);
    scroll_ = new QScrollArea(body_);
    scroll_->setObjectName(QStringLiteral("aiMessages"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messages_ = new QWidget(scroll_);
    messageRows_ = new QVBoxLayout(messages_);
    messageRows_->setContentsMargins(2, 2, 6, 2);
    messageRows_->setSpacing(6);
    // This stretch stays the last item for the life of the panel: it holds a short chat at the
    // top, and rebuildMessages() inserts each new bubble just before it.
    messageRows_->addStretch(1);
    scroll_->setWidget(messages_);
    QScrollBar *bar = scroll_->verticalScrollBar();
    // The height of a new bubble is settled after the layout has run, and the range may grow after
    // a scroll has already begun. As long as the end is being followed, each growth starts a
    // scroll to the new end.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int) {
        if (followEnd_ && !historyShown_) scrollToEnd();
    });
    // actionTriggered comes from the user's own scrolling and not from setting the value in code,
    // so the animation of scrollToEnd() does not switch the following off. onChange() switches it
    // on again.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int) { followEnd_ = false; });
    greeting_ = new QLabel(body_);
    greeting_->setObjectName(QStringLiteral("aiGreeting"));
    greeting_->setWordWrap(true);
    greeting_->setAlignment(Qt::AlignCenter);
    greeting_->setMargin(24);
    body_->addWidget(historyList_);
    body_->addWidget(scroll_);
    body_->addWidget(greeting_);
    root->addWidget(body_, 1);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("aiProgress"));
    // An empty range makes the bar run as a busy indicator, since the progress of an answer is not
    // known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    root->addWidget(progress_);

    buildOffer(root);
    input_.attachStrip = new QWidget(this);
    input_.attachStrip->setObjectName(QStringLiteral("aiAttachments"));
    input_.attachStrip->setFixedHeight(62);
    auto *strip = new QHBoxLayout(input_.attachStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(6);
    strip->addStretch(1);
    root->addWidget(input_.attachStrip);
    buildInput(root);

    // The floating panel brings back its stored size, while the large one is sized by its dialog.
    // Both keys must hold a number, otherwise size_ keeps its initial value, and a stored size
    // outside the limits is clamped to them.
    if (!large_) {
        const std::unique_ptr<QSettings> store = AppPaths::settings();
        bool okW = false, okH = false;
        const double w = store ? store->value(QStringLiteral("ai_panel_w")).toDouble(&okW) : 0;
        const double h = store ? store->value(QStringLiteral("ai_panel_h")).toDouble(&okH) : 0;
        if (okW && okH)
            size_ = QSize(std::clamp(int(std::lround(w)), kMinSize.width(), kMaxSize.width()),
                          std::clamp(int(std::lround(h)), kMinSize.height(), kMaxSize.height()));
        setFixedSize(size_);
    }
    if (controller_) {
        // Connected before the two loads start, so that a change they report reaches this panel.
        connect(controller_, &AiChatController::changed, this, [this] { onChange(); });
        launchBound(this, QStringLiteral("assistant conversations"),
                    [c = controller_] { return c->loadConversations(); });
        launchBound(this, QStringLiteral("assistant quota"),
                    [c = controller_] { return c->loadModelAndQuota(); });
    }
    // Both calls touch widgets from all the build steps above, so they have to come last.
    retranslate();
    rebuild();
}

ChatPanel::~ChatPanel() = default;

QString ChatPanel::hu(const char *huText, const char *enText) const {
    return kestrova::appLang().value() == QLatin1String("hu") ? QString::fromUtf8(huText)
                                                             : QString::fromUtf8(enText);
}

void ChatPanel::buildHeader(QVBoxLayout *root) {
    auto *header = new QHBoxLayout;
    header->setSpacing(2);
    // In the large panel the handle and the button for opening it large are not created and stay
    // null, which is why retranslate() tests both.
    if (!large_) {
        header_.handle = new ResizeHandle(this, this);
        header->addWidget(header_.handle);
    }
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::robot, accent(), 20));
    header->addWidget(icon);
    header_.title = new QLabel(this);
    header_.title->setObjectName(QStringLiteral("aiTitle"));
    QFont f = header_.title->font();
    f.setBold(true);
    header_.title->setFont(f);
    header->addWidget(header_.title, 1);
    header_.newChat = iconButton(KvoGlyph::plus, QStringLiteral("aiNewChat"), this);
    connect(header_.newChat, &QToolButton::clicked, this, [this] {
        // The button is disabled while an answer is pending, and the test here holds the same rule
        // for a click that arrives before that rebuild.
        if (!controller_ || controller_->busy()) return;
        controller_->newChat();
        historyShown_ = false;
        rebuild();
    });
    header_.history = iconButton(KvoGlyph::history, QStringLiteral("aiHistory"), this);
    connect(header_.history, &QToolButton::clicked, this, [this] { toggleHistory(); });
    header_.settings = iconButton(KvoGlyph::gear, QStringLiteral("aiSettings"), this);
    connect(header_.settings, &QToolButton::clicked, this, [this] { aiBeallitasok(); });
    header->addWidget(header_.newChat);
    header->addWidget(header_.history);
    header->addWidget(header_.settings);
    if (!large_) {
        header_.openLarge = iconButton(KvoGlyph::fullscreen, QStringLiteral("aiOpenLarge"), this);
        connect(header_.openLarge, &QToolButton::clicked, this, [this] {
            // The window and the client are read before the close callback. In the launcher it
            // drops the panel with deleteLater(), so the panel lasts until this click is over, but
            // from the callback on just these two local values are used.
            QWidget *window = this->window();
            backend::BackendClient *client = controller_ ? &controller_->client() : nullptr;
            // The floating panel closes; the large window has a chat of its own.
            if (onClose_) onClose_();
            BigAiChatDialog::open(window, client);
        });
        header->addWidget(header_.openLarge);
    }
    header_.close = iconButton(KvoGlyph::close, QStringLiteral("aiClose"), this);
    connect(header_.close, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    header->addWidget(header_.close);
    root->addLayout(header);
}

void ChatPanel::buildModelBar(QVBoxLayout *root) {
    auto *bar = new QHBoxLayout;
    bar->setSpacing(6);
    // The first text is the key given to the controller, which rebuild() compares with the model
    // in use; the second is what the chip shows.
    const QList<QPair<QString, QString>> models{{QStringLiteral("haiku"), QStringLiteral("Gyors")},
                                               {QStringLiteral("sonnet"), QStringLiteral("Okos")},
                                               {QStringLiteral("opus"), QStringLiteral("Zseni")}};
    for (const auto &[key, label] : models) {
        auto *chip = new QPushButton(label, this);
        chip->setObjectName(QStringLiteral("aiModel_") + key);
        chip->setProperty("model", key);
        chip->setProperty(kvoButtonProperty, KvoButton::chip);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        // A click on a checkable button flips its state, so a click on the chosen chip would leave
        // it unchecked. rebuild() sets all the chips again from the controller's model.
        connect(chip, &QPushButton::clicked, this, [this, key] {
            if (controller_) controller_->setModel(key);
            rebuild();
        });
        chips_.append(chip);
        bar->addWidget(chip);
    }
    bar->addStretch(1);
    quotaBar_ = new QuotaBar(this);
    quotaText_ = new QLabel(this);
    quotaText_->setObjectName(QStringLiteral("aiQuotaText"));
    bar->addWidget(quotaBar_, 0, Qt::AlignVCenter);
    bar->addWidget(quotaText_);
    root->addLayout(bar);
}

void ChatPanel::buildInput(QVBoxLayout *root) {
    input_.row = new QWidget(this);
    auto *row = new QHBoxLayout(input_.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    input_.attach = iconButton(KvoGlyph::upload, QStringLiteral("aiAttach"), input_.row);
    connect(input_.attach, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("assistant attach"), [this] { return attachFile(); });
    });
    // Enter in the field and a click on the button both end in send(), so its checks hold for
    // either way.
    input_.field = new InputField([this] { send(); }, input_.row);
    input_.field->setObjectName(QStringLiteral("aiInput"));
    // Tab moves on to the next control instead of typing a tab character into the message.
    input_.field->setTabChangesFocus(true);
    connect(input_.field->document(), &QTextDocument::contentsChanged, input_.field,
            [f = input_.field] { fitLines(f); });
    input_.send = new QToolButton(input_.row);
    input_.send->setObjectName(QStringLiteral("aiSend"));
    input_.send->setIcon(KvoIcons::icon(kArrowUp, QColor::fromRgba(Kvo::deepTeal), 20));
    input_.send->setIconSize(QSize(20, 20));
    input_.send->setFixedSize(36, 36);
    input_.send->setCursor(Qt::PointingHandCursor);
    input_.send->setStyleSheet(sendButtonStyle(this));
    connect(input_.send, &QToolButton::clicked, this, [this] { send(); });
    // Aligned to the bottom, so that both buttons stay beside the last line while the field grows
    // upward.
    row->addWidget(input_.attach, 0, Qt::AlignBottom);
    row->addWidget(input_.field, 1);
    row->addWidget(input_.send, 0, Qt::AlignBottom);
    root->addWidget(input_.row);
    // The signal connected above has not fired for the still empty field, so its height of one
    // line is set here.
    fitLines(input_.field);
}

// Sets the texts that rebuild() does not touch; the title depends on the open page and is set
// there. It runs once from the constructor and again at each change of language.
void ChatPanel::retranslate() {
    header_.newChat->setToolTip(hu("Új beszélgetés", "New chat"));
    header_.history->setToolTip(hu("Előzmények", "History"));
    header_.settings->setToolTip(kestrova::tr(QStringLiteral("AI-beállítások")));
    if (header_.openLarge) header_.openLarge->setToolTip(kestrova::tr(QStringLiteral("Megnyitás nagyban")));
    if (header_.handle) header_.handle->setToolTip(kestrova::tr(QStringLiteral("Átméretezés — húzd a sarkot")));
    input_.attach->setToolTip(kestrova::tr(QStringLiteral("Fájl csatolása (kép, PDF, Excel, Word…)")));
    input_.field->setPlaceholderText(hu("Kérj recce-tervezést…", "Ask me to plan a recce…"));
    greeting_->setText(hu("Szia! Tudok helyszínt keresni, recce-t létrehozni, megállókat "
                          "hozzáadni és optimális útvonalat tervezni. Mit tervezzünk?",
                          "Hi! I can search locations, create recces, add stops and plan the "
                          "optimal route. What shall we plan?"));
}

void ChatPanel::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    // Change events can come before the widgets are built, so this branch waits for the title and
    // the one below for the send button. The history rows are made in the current language, hence
    // the rebuild.
    if (event->type() == QEvent::LocaleChange && header_.title) {
        retranslate();
        rebuild();
    }
    // Another theme: the bubbles and the send button carry its colours in their own style, so
    // they are made anew, once every child has its new palette.
    if (event->type() == QEvent::PaletteChange && input_.send && !restylePending_) {
        // A change of theme can bring several palette events in a row; the flag folds those that
        // come before the timer fires into one restyling.
        restylePending_ = true;
        QTimer::singleShot(0, this, [this] {
            restylePending_ = false;
            for (Bubble *b : std::as_const(bubbles_)) {
                // Taken out of the layout at once, because deleteLater() leaves the bubble there
                // until the event loop runs, beside its replacement. With bubbles_ emptied,
                // rebuild() makes each line anew.
                messageRows_->removeWidget(b);
                b->deleteLater();
            }
            bubbles_.clear();
            input_.send->setStyleSheet(sendButtonStyle(this));
            rebuild();
        });
    }
}

void ChatPanel::toggleHistory() {
    // The conversations are loaded again when the list is opened and not when it is closed.
    // rebuild() shows those already at hand in the meantime.
    if (!historyShown_ && controller_)
        launchBound(this, QStringLiteral("assistant conversations"),
                    [c = controller_] { return c->loadConversations(); });
    historyShown_ = !historyShown_;
    rebuild();
}

// Examples: 999 stays "999", 12500 is rounded to "13E", and 2340000 becomes "2,3M" with a decimal
// comma. Below a million the thousands are whole numbers.
QString ChatPanel::fmtK(qint64 n) {
    if (n >= 1'000'000) {
        QString s = QString::number(double(n) / 1'000'000.0, 'f', 1);
        s.replace(QLatin1Char('.'), QLatin1Char(','));
        return s + QLatin1Char('M');
    }
    if (n < 1000) return QString::number(n);
    return QString::number(qint64(std::round(double(n) / 1000.0))) + QLatin1Char('E');
}

// The limit itself still counts as normal: a used share of exactly 0.9 keeps the accent colour,
// and anything above it is red.
QColor ChatPanel::quotaColor(double usedRatio) {
    return QColor::fromRgba(usedRatio > 0.9 ? kQuotaRed : kQuotaAccent);
}

// The handle is at the top left, so a move to the left or up has a negative delta and must enlarge
// the panel, hence the subtraction. Within the limits, a start of 400 by 500 with a delta of -30,
// 20 gives 430 by 480.
void ChatPanel::dragResize(QSize start, QPoint delta) {
    const QSize next(std::clamp(start.width() - delta.x(), kMinSize.width(), kMaxSize.width()),
                     std::clamp(start.height() - delta.y(), kMinSize.height(), kMaxSize.height()));
    // Once a limit is reached, further moves change nothing and do not bother the owner.
    if (next == size_) return;
    size_ = next;
    if (!large_) setFixedSize(size_);
    // Called after the new size is set, because the owner may cut it: the launcher's place() fits
    // the panel into its area and moves it to keep the bottom right corner still.
    if (onResized) onResized();
}

// Saves the size the user asked for and not the widget's present one, which the launcher may have
// cut to a small area. The constructor reads these same keys.
void ChatPanel::mentMeret() {
    saveUiPref(QStringLiteral("ai_panel_w"), double(size_.width()));
    saveUiPref(QStringLiteral("ai_panel_h"), double(size_.height()));
}

void ChatPanel::addAttachment(const ChatAttachment &attachment) {
    attachments_.append(attachment);
    rebuild();
}

void ChatPanel::send() {
    // The Enter key can get here without the button, so the busy state is tested again and not
    // left to the disabled controls.
    if (!controller_ || controller_->busy()) return;
    const QString text = input_.field->toPlainText();
    // Attachments alone are enough to send. The trimmed text serves this test alone; the message
    // goes out with its spaces as typed.
    if (text.trimmed().isEmpty() && attachments_.isEmpty()) return;
    input_.field->clear();
    // The list is copied before it is emptied, and the request carries that copy. Field and strip
    // are cleared at once, so the next message can start from an empty input.
    const QList<ChatAttachment> files = attachments_;
    attachments_.clear();
    rebuild();
    launchBound(this, QStringLiteral("assistant message"),
                [c = controller_, text, files] { return c->send(text, files); });
}

void ChatPanel::onChange() {
    // Must come first: it chooses the page that the test below looks at.
    rebuild();
    if (!historyShown_ && body_->currentWidget() == scroll_) {
        // A change in the chat takes the view back to the end even if the user had scrolled away.
        // The scroll itself waits for the event loop, so that the new bubbles can get their
        // heights first.
        followEnd_ = true;
        QTimer::singleShot(0, this, [this] { scrollToEnd(); });
    }
}

void ChatPanel::scrollToEnd() {
    QScrollBar *bar = scroll_->verticalScrollBar();
    // Two animations would pull the same scroll bar to different ends, so the earlier one is
    // stopped. Stopping also deletes it, because of the policy given to start() below.
    if (scrolling_) scrolling_->stop();
    auto *anim = new QPropertyAnimation(bar, "value", bar);
    scrolling_ = anim;
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(bar->value());
    // The end is fixed when the animation starts. If the range grows later, the rangeChanged slot
    // starts another from the value reached so far.
    anim->setEndValue(bar->maximum());
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatPanel::rebuildMessages() {
    // Needs a controller; both calls in rebuild() test for one first.
    const QList<ChatMessage> &lines = controller_->visible();
    const double pt = AiChatController::prefs().betumeret;
    // Only new lines are added; a chat that changed under them (another conversation, a new
    // chat, a new font size) is built afresh.
    bool prefix = bubbleFont_ == pt && bubbles_.size() <= lines.size();
    // With bubbles A, B and lines A, B, C, the two are kept and C is added; with lines A, D all
    // are made again. The count was compared before, so lines.at(i) stays within the list.
    for (qsizetype i = 0; prefix && i < bubbles_.size(); ++i)
        prefix = bubbles_.at(i)->message() == lines.at(i);
    if (!prefix) {
        for (Bubble *b : std::as_const(bubbles_)) b->deleteLater();
        // Taken out of the layout at once, as the deletion comes later and the old bubbles would
        // still count in the insert position below.
        for (Bubble *b : std::as_const(bubbles_)) messageRows_->removeWidget(b);
        bubbles_.clear();
    }
    bubbleFont_ = pt;
    for (qsizetype i = bubbles_.size(); i < lines.size(); ++i) {
        auto *bubble = new Bubble(lines.at(i), pt, messages_);
        // The position before the last item is the one in front of the closing stretch, which
        // keeps the bubbles in the order of the lines.
        messageRows_->insertWidget(messageRows_->count() - 1, bubble);
        bubbles_.append(bubble);
    }
}

// Derives all that depends on state from the controller and historyShown_, so callers change the
// state first and then call this. It can be repeated at any time. Without a controller it shows an
// idle panel with the greeting, no quota and "sonnet" as the chosen model.
void ChatPanel::rebuild() {
    const bool busy = controller_ && controller_->busy();
    header_.title->setText(historyShown_ ? hu("Előzmények", "History") : hu("Asszisztens", "Assistant"));
    header_.newChat->setEnabled(!busy);
    header_.history->setIcon(KvoIcons::icon(
        KvoGlyph::history, historyShown_ ? accent() : QColor::fromRgba(Kvo::t(this).muted), 18));
    const QString model = controller_ ? controller_->model() : QStringLiteral("sonnet");
    for (QPushButton *chip : std::as_const(chips_)) {
        const bool on = chip->property("model").toString() == model;
        chip->setChecked(on);
        // The chosen chip carries its colours in a style of its own; an empty style gives the
        // others back their normal look.
        chip->setStyleSheet(on ? QStringLiteral("QPushButton { background: %1; color: %2; }")
                                     .arg(css(Kvo::accent), css(Kvo::deepTeal))
                               : QString());
    }
    const std::optional<AiQuota> quota = controller_ ? controller_->quota() : std::nullopt;
    quotaBar_->setVisible(quota.has_value());
    quotaText_->setVisible(quota.has_value());
    if (quota) {
        // The cast holds because buildModelBar() puts a QuotaBar there and nothing in this code
        // replaces it.
        static_cast<QuotaBar *>(quotaBar_)->set(quota->usedRatio());
        quotaText_->setText(QStringLiteral("~") + fmtK(quota->remainingTokens(model)) +
                            QStringLiteral(" tk"));
        // The tooltip lists the same remainder for all three models, divided by 3 and by 5 for the
        // dearer ones: 3000000 left reads "3,0M", "1,0M" and "600E".
        const qint64 left = quota->remaining();
        const QString tip = QStringLiteral("Csapat AI-kerete — maradék tokenek:\nGyors (Haiku): ~") +
                            fmtK(left) + QStringLiteral("\nOkos (Sonnet): ~") + fmtK(left / 3) +
                            QStringLiteral("\nZseni (Opus): ~") + fmtK(left / 5) +
                            QStringLiteral("\n\nA keret a csapaté; bővítés a weboldalon.");
        quotaBar_->setToolTip(tip);
        quotaText_->setToolTip(tip);
    }

    // The history goes before the chat, and the greeting appears when there is no line to show.
    // The list is built anew on each call, so a deleted conversation disappears with the next
    // change.
    if (historyShown_) {
        historyList_->build(controller_ ? controller_->conversations() : QList<AiConversation>());
        body_->setCurrentWidget(historyList_);
    } else if (controller_ && !controller_->visible().isEmpty()) {
        rebuildMessages();
        body_->setCurrentWidget(scroll_);
    } else {
        // With no lines left this removes the bubbles of the former chat, which would otherwise
        // wait on the hidden page.
        if (controller_) rebuildMessages();
        body_->setCurrentWidget(greeting_);
    }
    // Work may go on while the history is open, but the busy bar belongs to the chat and is hidden
    // there together with the input row.
    progress_->setVisible(busy && !historyShown_);
    input_.row->setVisible(!historyShown_);
    input_.attach->setEnabled(!busy);
    input_.field->setEnabled(!busy);
    input_.send->setEnabled(!busy);
    rebuildAttachments();
}

void ChatPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvoTokens &t = Kvo::t(this);
    const qreal w = dropHover_ ? 3.0 : 1.5;
    QColor border = accent();
    // Desktop files dragged over the panel light its border up.
    border.setAlphaF(dropHover_ ? 1.0 : 0.55);
    p.setPen(QPen(border, w));
    p.setBrush(QColor::fromRgba(t.surface));
    // The pen is centred on the outline, so the rectangle is drawn in by half its width: 1.5
    // pixels for the 3 pixel border. Otherwise the outer half would be cut off at the widget's
    // edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 16, 16);
}

// Edits the shared preferences directly, with no copy and no cancel: a choice holds from the
// moment it is made, and closing the dialog in another way than by its button does not undo it.
void ChatPanel::aiBeallitasok() {
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("aiSettingsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("AI-beállítások")));
    dialog->setFixedWidth(420);
    auto *root = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    auto *gear = new QLabel(dialog);
    gear->setPixmap(KvoIcons::pixmap(KvoGlyph::gear, accent(), 20));
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("AI-beállítások")), dialog);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    head->addWidget(gear);
    head->addWidget(heading, 1);
    root->addLayout(head);

    AiChatController::Prefs &prefs = AiChatController::prefs();
    // Builds a row of buttons of which one is chosen, bound to one text of the preferences. It
    // captures by reference, which is fine as it is called just within this method; the click slot
    // outlives the method and so copies the target pointer and the value.
    auto segmented = [&](const QString &name, const QList<QPair<QString, QString>> &choices,
                         QString *target) {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        // A button group is exclusive by default, so checking one button releases the other.
        auto *group = new QButtonGroup(dialog);
        for (const auto &[value, label] : choices) {
            auto *b = new QPushButton(label, dialog);
            b->setObjectName(name + QLatin1Char('_') + value);
            b->setCheckable(true);
            b->setProperty(kvoButtonProperty, KvoButton::segment);
            // A stored value that matches none of the choices leaves the whole row unchecked, and
            // it stays stored until the user picks one.
            b->setChecked(*target == value);
            group->addButton(b);
            row->addWidget(b);
            connect(b, &QPushButton::clicked, dialog, [target, value] {
                *target = value;
                AiChatController::saveAiPrefs();
            });
        }
        return row;
    };
    root->addWidget(new QLabel(kestrova::tr(QStringLiteral("Válasz hossza")), dialog));
    root->addLayout(segmented(QStringLiteral("aiStilus"),
                              {{QStringLiteral("tomor"), kestrova::tr(QStringLiteral("Tömör"))},
                               {QStringLiteral("normal"), kestrova::tr(QStringLiteral("Normál"))},
                               {QStringLiteral("reszletes"), kestrova::tr(QStringLiteral("Részletes"))}},
                              &prefs.stilus));
    root->addWidget(new QLabel(kestrova::tr(QStringLiteral("Válasz nyelve")), dialog));
    root->addLayout(segmented(QStringLiteral("aiNyelv"),
                              {{QStringLiteral("auto"), kestrova::tr(QStringLiteral("Automatikus"))},
                               {QStringLiteral("hu"), QStringLiteral("Magyar")},
                               {QStringLiteral("en"), QStringLiteral("English")}},
                              &prefs.nyelv));
    root->addWidget(new QLabel(kestrova::tr(QStringLiteral("Egyéni utasítások")), dialog));
    auto *own = new QPlainTextEdit(prefs.utasitas, dialog);
    own->setObjectName(QStringLiteral("aiUtasitas"));
    own->setPlaceholderText(kestrova::tr(QStringLiteral(
        "pl. Mindig táblázatban összegezz; a helyszíneket kódnévvel említsd.")));
    const int line = own->fontMetrics().lineSpacing();
    // The field is held between three and five lines of its own font, with 12 pixels for the
    // frame; longer instructions scroll.
    own->setMinimumHeight(3 * line + 12);
    own->setMaximumHeight(5 * line + 12);
    // Typing updates the value in memory alone. It is written out with the next save, at the
    // latest by the button at the bottom.
    connect(own, &QPlainTextEdit::textChanged, dialog,
            [own] { AiChatController::prefs().utasitas = own->toPlainText(); });
    root->addWidget(own);
    root->addWidget(new QLabel(kestrova::tr(QStringLiteral("Chat betűméret")), dialog));
    auto *sizeRow = new QHBoxLayout;
    auto *slider = new QSlider(Qt::Horizontal, dialog);
    slider->setObjectName(QStringLiteral("aiBetumeret"));
    slider->setRange(24, 34);  // half points: 12 to 17 in ten steps
    // The slider counts in half points: 13.5 becomes 27, and a stored 20 is first held at 17 and
    // so becomes 34. It is set before the slot below is connected, so opening the dialog does not
    // write the clamped value back.
    slider->setValue(int(std::lround(std::clamp(prefs.betumeret, 12.0, 17.0) * 2)));
    auto *value = new QLabel(dialog);
    value->setObjectName(QStringLiteral("aiBetumeretValue"));
    auto showValue = [value](double pt) {
        value->setText(QString::number(pt, 'f', 1) + QStringLiteral(" pt"));
    };
    showValue(slider->value() / 2.0);
    connect(slider, &QSlider::valueChanged, dialog, [showValue](int v) {
        AiChatController::prefs().betumeret = v / 2.0;
        showValue(v / 2.0);
    });
    // While the handle is dragged each step changes the value in memory, but it is saved once,
    // when the handle is let go.
    connect(slider, &QSlider::sliderReleased, dialog, [] { AiChatController::saveAiPrefs(); });
    sizeRow->addWidget(slider, 1);
    sizeRow->addWidget(value);
    root->addLayout(sizeRow);
    auto *note = new QLabel(kestrova::tr(QStringLiteral("A beállítások minden új üzenetnél érvényesülnek.")),
                            dialog);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(css(Kvo::t(this).muted)));
    root->addWidget(note);
    auto *done = new QPushButton(kestrova::tr(QStringLiteral("Kész")), dialog);
    done->setObjectName(QStringLiteral("aiSettingsDone"));
    done->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(done, &QPushButton::clicked, dialog, [dialog, own] {
        // Saves all the preferences together, including the instructions, which have no save of
        // their own. accept() then closes the dialog, and WA_DeleteOnClose deletes it.
        AiChatController::prefs().utasitas = own->toPlainText();
        AiChatController::saveAiPrefs();
        dialog->accept();
    });
    root->addWidget(done, 0, Qt::AlignRight);
    // Returns at once, so the panel stays alive behind the dialog; what must follow the closing
    // waits in the coroutine below.
    dialog->open();
    launchBound(this, QStringLiteral("assistant settings"), [this, dialog]() -> QCoro::Task<> {
        // Taken before the wait, because the panel may be deleted while the dialog is open, and
        // then this must not be touched. The pointer lives in the coroutine's own frame and turns
        // null in that case.
        QPointer<ChatPanel> self(this);
        co_await DialogFinished(dialog);
        // Brings a new font size into the chat: rebuildMessages() sees that it differs from
        // bubbleFont_ and makes the bubbles again.
        if (self) self->rebuild();
    });
}
