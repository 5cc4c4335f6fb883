/*
 * Shows a plain-text mail body as a column of labels: the writer's own text, then a toggle and,
 * while it is open, the signature and a card per quoted message. Everything visible is made in
 * build(), which empties the layout, splits the kept text again and creates new widgets. The
 * constructor, setShowHistory() and the listeners for quote colours and language all go through
 * it. A pointer to a child widget is therefore good only until the next build, while the text, the
 * font size and the open state carry over.
 */
#include "widgets/mail_body_view.h"

#include <QHash>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

QString hex(const QColor &c) { return c.name(QColor::HexRgb); }

// Text as rich text with its line breaks and the line height the body reads at.
QString asParagraph(const QString &text) {
    // Escaping has to come first: the break tags put in next would otherwise be escaped too and
    // show up as text. It also makes a "<" typed in the mail appear as that character instead of
    // starting a tag.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<div style=\"line-height:145%\">") + html + QStringLiteral("</div>");
}

// A wrapped rich-text label that remembers its height at each width it was asked for. A plain
// QLabel lays its whole text out again for every question, and a column of long messages asks
// each of its labels several times on every change anywhere in the column. Forgotten when the
// text, the font or the style changes.
class BodyLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override {
        // QLabel::setText() is not virtual, so a new text cannot be caught when it is set; it is
        // noticed here, at the next question.
        if (keptFor_ != text()) {
            kept_.clear();
            keptFor_ = text();
        }
        const auto it = kept_.constFind(width);
        if (it != kept_.constEnd()) return *it;
        const int h = QLabel::heightForWidth(width);
        kept_.insert(width, h);
        return h;
    }

protected:
    void changeEvent(QEvent *event) override {
        // Cleared before the base class handles the event, so a height asked for during the
        // handling is worked out anew. Changes that leave the height alone clear it too, at the
        // cost of one more layout per width.
        kept_.clear();
        QLabel::changeEvent(event);
    }

private:
    // Width to height, valid for the text in keptFor_ alone. Mutable because heightForWidth() is
    // const.
    mutable QHash<int, int> kept_;
    mutable QString keptFor_;
};

QLabel *textLabel(const QString &text, double pt, const QColor &color, QWidget *parent) {
    auto *label = new BodyLabel(asParagraph(text), parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont f = label->font();
    f.setPointSizeF(pt);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(hex(color)));
    return label;
}

}  // namespace

QColor IdezetKartya::levelColor(int level, bool dark) {
    QColor c;
    if (emailQuoteColor().value()) {
        const QList<QColor> colors = emailQuoteColorList();
        // The level wraps around the list: with three colours, level 4 takes index 1. The list
        // must not be empty, since its size is the divisor.
        c = colors.at(level % colors.size());
    } else {
        c = QColor::fromRgba(Kvo::accent);
    }
    // Each channel moves halfway to 255, so 100 becomes 177, which lifts dark quote colours off
    // the dark panel.
    if (dark) c = QColor((c.red() + 255) / 2, (c.green() + 255) / 2, (c.blue() + 255) / 2);
    return c;
}

IdezetKartya::IdezetKartya(IdezettUzenet quote, double fontSize, int level, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("idezetKartya"));
    const bool dark = KvoInk::isDark();
    const KvoTokens &tokens = dark ? kvoDarkTokens : kvoLightTokens;
    QColor edge = levelColor(level, dark);
    edge.setAlphaF(0.8);
    // The object name in the selector keeps the frame on the card itself: QLabel is a QFrame too,
    // so a bare QFrame rule would draw a border around the labels inside.
    setStyleSheet(QStringLiteral("QFrame#idezetKartya { background: %1; border: 1px solid %2; border-left: 3px solid "
                                 "rgba(%3, %4, %5, 204); border-radius: 8px; }")
                      .arg(hex(QColor::fromRgb(tokens.panel)), hex(KvoInk::line()))
                      .arg(edge.red())
                      .arg(edge.green())
                      .arg(edge.blue()));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(8);
    // A missing attribution and an empty one are treated alike: the card then starts with the
    // quoted text.
    if (quote.attribution && !quote.attribution->isEmpty()) {
        QLabel *who = textLabel(*quote.attribution, fontSize - 2, KvoInk::text2(), this);
        who->setObjectName(QStringLiteral("quoteAttribution"));
        QFont f = who->font();
        f.setBold(true);
        who->setFont(f);
        v->addWidget(who);
    }
    // With quote colours off the text takes the theme's ordinary ink, while the left border still
    // gets the accent through levelColor().
    const QColor ink = emailQuoteColor().value() ? levelColor(level, dark) : QColor::fromRgb(tokens.text);
    text_ = textLabel(quote.text.isEmpty() ? QStringLiteral("—") : quote.text, fontSize - 0.5, ink, this);
    text_->setObjectName(QStringLiteral("quoteText"));
    v->addWidget(text_);
}

QString IdezetKartya::quotedText() const { return text_->text(); }

MailBodyView::MailBodyView(QString text, double fontSize, QWidget *parent)
    : QWidget(parent), text_(std::move(text)), fontSize_(fontSize) {
    setObjectName(QStringLiteral("mailBodyView"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    build();
    // The cards read their colours once, while being constructed, so a changed colour setting
    // needs new cards and not just a repaint.
    emailQuoteColor().listen(this, [this] { build(); });
    emailQuoteColors().listen(this, [this] { build(); });
    kestrova::appLang().listen(this, [this] { build(); });
}

// None and an empty string mean different things to build(): none leaves the toggle out, empty
// gives a toggle without a count. A signature alone is enough for a toggle but has no messages to
// count, so it yields the empty string, as does an open history.
std::optional<QString> MailBodyView::toggleText() const {
    const bool history = !parts_.quotes.isEmpty() || (parts_.signature && !parts_.signature->isEmpty());
    if (!history) return std::nullopt;
    if (showHistory_ || parts_.quotes.isEmpty()) return QString();
    if (parts_.quotes.size() == 1) return t("1 korábbi üzenet");
    return QString::number(parts_.quotes.size()) + QLatin1Char(' ') + t("korábbi üzenet");
}

void MailBodyView::setShowHistory(bool show) {
    showHistory_ = show;
    build();
}

void MailBodyView::build() {
    // takeAt() hands over the layout item but does not delete its widget, so both are disposed of
    // here; the stretch at the end is an item without a widget. deleteLater() leaves the old
    // widgets alive until control is back in the event loop, and the history container takes its
    // cards along.
    while (QLayoutItem *item = layout_->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    // The old widgets are on their way out, and a body without history creates no new ones, so
    // toggle() must give null then.
    toggle_ = nullptr;
    history_ = nullptr;
    // Has to run before toggleText(), which reads parts_.
    parts_ = bontsdSzet(text_);
    const bool dark = KvoInk::isDark();
    const KvoTokens &tokens = dark ? kvoDarkTokens : kvoLightTokens;
    const std::optional<QString> toggle = toggleText();

    QString own = parts_.body;
    // The dash stands for a message with nothing in it at all. One made up of quotes alone shows
    // just the toggle.
    if (own.isEmpty() && !toggle) own = QStringLiteral("—");
    if (!own.isEmpty()) {
        QLabel *body = textLabel(own, fontSize_, QColor::fromRgb(tokens.text), this);
        body->setObjectName(QStringLiteral("ownText"));
        layout_->addWidget(body);
    }
    if (!toggle) {
        // Takes up spare height, so the text stays at the top when the view is taller than its
        // content.
        layout_->addStretch();
        return;
    }
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("historyToggle"));
    toggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toggle_->setText(showHistory_ ? QStringLiteral("⌃") : (toggle->isEmpty() ? QStringLiteral("⋯")
                                                                             : QStringLiteral("⋯  ") + *toggle));
    toggle_->setToolTip(showHistory_ ? t("Előzmény elrejtése") : t("Idézett előzmény megjelenítése"));
    toggle_->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 10px; padding: 2px 10px; "
                                          "color: %2; background: %3; }")
                               .arg(hex(KvoInk::line()), hex(KvoInk::text2()), hex(QColor::fromRgb(tokens.surface2))));
    connect(toggle_, &QToolButton::clicked, this, [this] {
        // The rebuild replaces the button: it goes after its own click.
        QMetaObject::invokeMethod(this, [this] { setShowHistory(!showHistory_); }, Qt::QueuedConnection);
    });
    layout_->addWidget(toggle_, 0, Qt::AlignLeft);
    // The cards exist only while the history is open: a closed one costs no label layout, and
    // closing it discards them.
    if (showHistory_) {
        history_ = new QWidget(this);
        history_->setObjectName(QStringLiteral("history"));
        auto *v = new QVBoxLayout(history_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        if (parts_.signature && !parts_.signature->isEmpty()) {
            QLabel *sig = textLabel(*parts_.signature, fontSize_ - 1, KvoInk::muted(), history_);
            sig->setObjectName(QStringLiteral("signature"));
            v->addWidget(sig);
        }
        // The position in the list serves as the colour level, so the first quote gets the first
        // quote colour.
        for (int i = 0; i < parts_.quotes.size(); ++i)
            v->addWidget(new IdezetKartya(parts_.quotes.at(i), fontSize_, i, history_));
        layout_->addWidget(history_);
    }
    layout_->addStretch();
}
