/*
 * Shows an HTML mail in a text browser as tall as its document and decides which pictures it loads
 * and which links it follows. The HTML is sanitised in the constructor, and that result is what
 * the browser gets, again after each theme change. The browser's resource requests come to
 * resource(), which answers from the message's parts, a data URL, the pictures fetched so far or a
 * placeholder. Remote pictures arrive later: the fetcher's signal stores them, and one queued call
 * lays the document out again. fitHeight() must follow whatever changes the content or the width,
 * as there are no scroll bars to reach hidden text.
 */
#include "widgets/mail_html_view.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <cmath>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QCursor>
#include <QToolTip>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "services/mail/mail_html_sanitizer.h"
#include "services/mail/mail_remote_images.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

class SystemLauncher : public MailLinkLauncher {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

constexpr qsizetype kMaxDataUrl = 1024 * 1024;

// A "data:" picture of at most 1 MB.
QImage dataImage(const QUrl &url) {
    const QByteArray encoded = url.toEncoded();
    // Checked before decoding, so an oversized picture costs no decoding. The 64 spare bytes are
    // for the header; "data:image/png;base64," takes 22. Base64 spends four characters on three
    // bytes, so such a picture reaches this limit at roughly 768 KB.
    if (encoded.size() > kMaxDataUrl + 64) return {};
    const qsizetype comma = encoded.indexOf(',');
    if (comma < 0) return {};
    // Skips the five characters of "data:" and stops at the comma: for
    // "data:image/png;base64,AAAA" the comma is at 21 and the head is "image/png;base64".
    const QByteArray head = encoded.mid(5, comma - 5).toLower();
    // Percent-decoding goes before base64, because "+", "/" and "=" of the base64 text may be
    // written as percent codes in a URL.
    QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
    if (head.endsWith(";base64")) payload = QByteArray::fromBase64(payload);
    if (payload.size() > kMaxDataUrl) return {};
    return QImage::fromData(payload);
}

}  // namespace

MailLinkLauncher &MailLinkLauncher::system() {
    // Created at the first call and kept until the program ends, so the views can hold a plain
    // pointer to it.
    static SystemLauncher launcher;
    return launcher;
}

QImage BlokkoltKep::image(bool dark) {
    const QString label = t("kép blokkolva");
    QFont font = QGuiApplication::font();
    font.setPointSizeF(10.5);
    const QFontMetrics fm(font);
    // The label begins at x = 28: a margin of 10, then 18 for the 13-wide icon and a gap. The
    // image is 6 taller than the chip, which leaves 3 transparent pixels above and below it. With
    // a font height of 16 the chip is 24 high, the image 30, and the icon starts at y = 9.5.
    const int w = 10 + 18 + fm.horizontalAdvance(label) + 10, h = fm.height() + 8;
    QImage img(w, h + 6, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor faint = dark ? QColor::fromRgba(0xFF7B9493) : QColor::fromRgba(0x61000000);
    const QColor line = dark ? QColor::fromRgba(0xFF2A6663) : QColor::fromRgba(0xFFE4E0D2);
    p.setPen(QPen(line, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offsets centre the 1-pixel pen on whole pixels, which keeps the straight
    // edges sharp under antialiasing.
    p.drawRoundedRect(QRectF(0.5, 3.5, w - 1, h - 1), 6, 6);
    // A crossed-out picture.
    p.setPen(QPen(faint, 1.2));
    const QRectF icon(10, 3 + (h - 11) / 2.0, 13, 11);
    p.drawRect(icon);
    p.drawLine(icon.bottomLeft() + QPointF(-1, 1), icon.topRight() + QPointF(1, -1));
    p.setFont(font);
    p.drawText(QRect(28, 3, w - 30, h), Qt::AlignVCenter | Qt::AlignLeft, label);
    return img;
}

TavoliSav::TavoliSav(std::function<void()> onLoad, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("tavoliSav"));
    const bool dark = KvoInk::isDark();
    QColor edge = QColor::fromRgba(Kvo::accent);
    setStyleSheet(QStringLiteral("QFrame#tavoliSav { background: %1; border: 1px solid rgba(%2, %3, %4, 102); "
                                 "border-radius: 8px; } QLabel { color: %5; }")
                      .arg(dark ? QStringLiteral("#3D3420") : QStringLiteral("#FFF4DC"))
                      .arg(edge.red())
                      .arg(edge.green())
                      .arg(edge.blue())
                      .arg(dark ? QStringLiteral("#F3E6C8") : QStringLiteral("#4A3B14")));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(10, 6, 6, 6);
    auto *shield = new QLabel(QStringLiteral("🛡"), this);
    h->addWidget(shield);
    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("tavoliText"));
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPointSizeF(12);
    text->setFont(f);
    auto *load = new QPushButton(this);
    load->setObjectName(QStringLiteral("loadImagesButton"));
    load->setProperty(kvoButtonProperty, KvoButton::text);
    // Run once now and again on each language change, so both texts follow the language without a
    // new strip.
    auto texts = [text, load] {
        text->setText(t("A távoli tartalom blokkolva — a feladó így nem tudja meg, hogy megnyitottad."));
        load->setText(t("Képek betöltése"));
    };
    texts();
    kestrova::appLang().listen(this, texts);
    h->addWidget(text, 1);
    // The callback may be empty; the button then does nothing.
    connect(load, &QPushButton::clicked, this, [onLoad = std::move(onLoad)] {
        if (onLoad) onLoad();
    });
    h->addWidget(load);
}

class MailHtmlBrowser : public QTextBrowser {
public:
    MailHtmlBrowser(MailHtmlView *view) : QTextBrowser(view), view_(view) {}
    // Replaces QTextBrowser's own loader, which would look for local files and program resources.
    // Nothing is passed on to the base class.
    QVariant loadResource(int type, const QUrl &name) override { return view_->resource(type, name); }

protected:
    // A new width wraps the text differently, so the height has to be found again.
    void resizeEvent(QResizeEvent *event) override {
        QTextBrowser::resizeEvent(event);
        view_->fitHeight();
    }

private:
    MailHtmlView *view_;
};

MailHtmlView::MailHtmlView(QString html, bool allowRemote, double fontSize, MailMessage message, QWidget *parent,
                           MailLinkLauncher *launcher)
    : QWidget(parent),
      safeHtml_(MailHtmlSanitizer::sanitize(html.trimmed()).html),
      allowRemote_(allowRemote),
      fontSize_(fontSize),
      message_(std::move(message)),
      launcher_(launcher ? launcher : &MailLinkLauncher::system()) {
    setObjectName(QStringLiteral("mailHtmlView"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    browser_ = new MailHtmlBrowser(this);
    browser_->setObjectName(QStringLiteral("mailHtmlBrowser"));
    // With this off the browser does not navigate by itself on a click; it just emits
    // anchorClicked, and activate() decides.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    browser_->setFrameShape(QFrame::NoFrame);
    browser_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(browser_, &QTextBrowser::anchorClicked, this, &MailHtmlView::activate);
    // A link's real target shows before it is followed.
    connect(browser_, qOverload<const QUrl &>(&QTextBrowser::highlighted), this, [this](const QUrl &url) {
        // The signal comes with an empty address when the pointer leaves a link, which clears the
        // tooltip. showText() puts the address up at once instead of after the usual hover delay.
        browser_->setToolTip(url.isEmpty() ? QString() : url.toDisplayString());
        if (!url.isEmpty()) QToolTip::showText(QCursor::pos(), url.toDisplayString(), browser_);
    });
    v->addWidget(browser_);
    // Must come before setHtml(): a document's default style sheet affects only HTML that is set
    // after it.
    applyStyle();
    browser_->setHtml(safeHtml_);
    fitHeight();
}

MailHtmlView::~MailHtmlView() = default;

QTextBrowser *MailHtmlView::browser() const { return browser_; }

// Runs the whole sanitiser for the answer, so a caller that asks often should keep the result.
bool MailHtmlView::vanTavoli(const QString &html) { return !MailHtmlSanitizer::sanitize(html).remote.isEmpty(); }

bool MailHtmlView::mayOpen(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    // A relative link has no scheme and is therefore refused as well.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

void MailHtmlView::activate(const QUrl &url) {
    if (mayOpen(url)) launcher_->open(url);
}

// Brings the reference to a bare lower-case id and takes the first part with the same one: "
// <Logo%40Mail>" is trimmed, loses its brackets, decodes to "Logo@Mail" and is compared as
// "logo@mail". If that first match is broken, the answer is none, even if a later part has the
// same id.
std::optional<QByteArray> MailHtmlView::cidBytes(const QString &reference, const MailMessage &message) {
    QString ref = reference.trimmed();
    if (ref.startsWith(QLatin1Char('<'))) ref.remove(0, 1);
    if (ref.endsWith(QLatin1Char('>'))) ref.chop(1);
    const QByteArray raw = ref.toUtf8();
    const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
    QString id = QString::fromUtf8(decoded);
    // Percent codes that do not form valid UTF-8 leave a replacement character; such an id is
    // given up instead of being compared in garbled form.
    if (id.contains(QChar::ReplacementCharacter)) return std::nullopt;
    id = id.toLower();
    // An empty id would otherwise match a part whose own id is empty.
    if (id.isEmpty() || !message.content) return std::nullopt;
    for (const mail::MimeIdentifiedPart &part : message.content->identifiedParts) {
        QString own = part.contentId;
        own.remove(QLatin1Char('<'));
        own.remove(QLatin1Char('>'));
        if (own.trimmed().toLower() != id) continue;
        if (part.broken) return std::nullopt;
        return part.bytes;
    }
    return std::nullopt;
}

QVariant MailHtmlView::resource(int type, const QUrl &name) {
    if (type != QTextDocument::ImageResource) return {};  // style sheets and the rest: nothing
    const bool dark = KvoInk::isDark();
    const QString scheme = name.scheme().toLower();
    if (scheme == QLatin1String("cid")) {
        // Drops "cid:" from the encoded form, so the percent codes are still there and get decoded
        // just once, in cidBytes().
        const std::optional<QByteArray> bytes = cidBytes(QString::fromUtf8(name.toEncoded().mid(4)), message_);
        const QImage image = bytes ? QImage::fromData(*bytes) : QImage();
        // A part that is missing, broken or not a readable picture ends in the same placeholder.
        return image.isNull() ? BlokkoltKep::image(dark) : image;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (!allowRemote_) return BlokkoltKep::image(dark);
        // Holds failures too: bytes that were no picture are stored as the placeholder, so that
        // address is not requested again by this view.
        if (const auto it = fetched_.constFind(name); it != fetched_.constEnd()) return *it;
        // The fetcher is created at the first allowed remote picture; messages without one never
        // have it.
        if (!remote_) {
            remote_ = new MailRemoteImages(this);
            connect(remote_, &MailRemoteImages::done, this, [this](const QUrl &url, const QByteArray &bytes) {
                QImage image = QImage::fromData(bytes);
                if (image.isNull()) image = BlokkoltKep::image(KvoInk::isDark());
                fetched_.insert(url, image);
                browser_->document()->addResource(QTextDocument::ImageResource, url, image);
                // One relayout for the pictures that arrive together.
                if (reloadQueued_) return;
                reloadQueued_ = true;
                QMetaObject::invokeMethod(this, [this] {
                    // Lowered before the work, so a picture that arrives later queues a relayout
                    // of its own.
                    reloadQueued_ = false;
                    QTextDocument *doc = browser_->document();
                    // The text was laid out before the picture's size was known; marking the whole
                    // document dirty makes the layout measure it again.
                    doc->markContentsDirty(0, doc->characterCount());
                    fitHeight();
                    browser_->viewport()->update();
                }, Qt::QueuedConnection);
            });
        }
        // Past the cap, or a second ask while the first runs: the placeholder for now.
        if (!remote_->request(name) && !fetched_.contains(name)) return BlokkoltKep::image(dark);
        // The request was taken, so an empty image holds the place until the handler above adds
        // the real one under the same address.
        return QImage();
    }
    if (scheme == QLatin1String("data")) {
        const QImage image = dataImage(name);
        // An unreadable or oversized data picture falls through to the empty result and gets no
        // placeholder.
        if (!image.isNull()) return image;
    }
    return {};
}

void MailHtmlView::applyStyle() {
    const KvoTokens &tokens = KvoInk::isDark() ? kvoDarkTokens : kvoLightTokens;
    // The program's style gives text inputs a frame, a fill and a font of their own: none here.
    browser_->setStyleSheet(QStringLiteral("QTextBrowser { border: none; background: transparent; padding: 0; "
                                           "font-size: %1pt; font-weight: 400; }")
                                .arg(fontSize_));
    // The font goes to the widget and to the document, so text without a size of its own in the
    // mail follows fontSize_.
    QFont f = QGuiApplication::font();
    f.setPointSizeF(fontSize_);
    f.setWeight(QFont::Normal);
    browser_->setFont(f);
    browser_->document()->setDefaultFont(f);
    browser_->document()->setDocumentMargin(0);
    browser_->document()->setDefaultStyleSheet(
        QStringLiteral("body { color: %1; line-height: 145%; } a { color: %2; }")
            .arg(QColor::fromRgb(tokens.text).name(), KvoInk::isDark() ? QStringLiteral("#F0B45E")
                                                                      : QStringLiteral("#1565C0")));
    QPalette p = browser_->palette();
    p.setColor(QPalette::Text, QColor::fromRgb(tokens.text));
    p.setColor(QPalette::Base, Qt::transparent);
    browser_->setPalette(p);
    browser_->viewport()->setAutoFillBackground(false);
}

void MailHtmlView::fitHeight() {
    // The document as wide as the browser's viewport, the browser as tall as the document and
    // its own chrome around it.
    QTextDocument *doc = browser_->document();
    // The lower bound of 100 keeps a viewport that is still very narrow from wrapping the text
    // into an extremely tall column.
    doc->setTextWidth(qMax(100, browser_->viewport()->width()));
    const int chrome = qMax(0, browser_->height() - browser_->viewport()->height());
    // Rounded up so the last line is not cut: a document 240.2 high with 2 of chrome gives 243.
    const int h = int(std::ceil(doc->size().height())) + chrome;
    // Setting the height resizes the browser, whose resizeEvent() calls back here. The comparison
    // ends that circle once the height is right.
    if (browser_->height() != h) browser_->setFixedHeight(h);
}

void MailHtmlView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

bool MailHtmlView::event(QEvent *event) {
    // Text and link colours are fixed when the HTML is parsed, so a new theme needs the style
    // first and then the HTML again. applyStyle() alters the browser and not this widget, so it
    // does not send these events back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyStyle();
        browser_->setHtml(safeHtml_);
        fitHeight();
    }
    return QWidget::event(event);
}
