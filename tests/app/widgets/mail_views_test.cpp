/*
 * Exercises the plain text and HTML views of a mail: folding away quoted history, quote colours,
 * inline pictures, remote content and links. The fixture first sets the language, the theme and
 * the quote colours, which are shared by the whole process and which some tests change. Remote
 * loading is checked against a local HTTP server that lists the paths asked for; a marker request
 * sent last tells when the earlier ones must have arrived. Links go to a launcher that only
 * records them. Work that finishes in the event loop is awaited with spinUntil before anything is
 * expected of it.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "support/counting_http_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/mail_body_view.h"
#include "widgets/mail_html_view.h"

using testing_support::CountingHttpServer;
using testing_support::spinUntil;

namespace {

// Stands in for the launcher that opens links outside the program. It reports success and keeps
// the address, so a test can count what would have been opened.
struct RecordingLauncher : MailLinkLauncher {
    QList<QUrl> opened;
    bool open(const QUrl &url) override {
        opened << url;
        return true;
    }
};

// Encodes a small picture of 6 by 4 pixels. The unusual size lets a test recognise this picture
// among others after decoding.
QByteArray pngBytes(QColor color) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The content is given a value before the parts are moved in, because they live inside it; a
// default MailMessage stands for a mail without content.
MailMessage messageWith(QList<mail::MimeIdentifiedPart> parts) {
    MailMessage m;
    m.content = mail::MimeMessage{};
    m.content->identifiedParts = std::move(parts);
    return m;
}

// Waits until the server has seen a marker request sent after everything else: what the view
// would have fetched by then has arrived before it.
void settle(CountingHttpServer &server) {
    QNetworkAccessManager network;
    QNetworkReply *marker = network.get(QNetworkRequest(QUrl(server.url() + QStringLiteral("/marker"))));
    // A failed ASSERT returns only from this helper, not from the calling test. The reply is then
    // left to the network manager, its parent, which deletes it.
    ASSERT_TRUE(spinUntil([&] { return marker->isFinished(); }));
    delete marker;
}

// Leaves out the requests made by settle(), so that the result counts only what a view fetched.
int hitsBesidesMarkers(const CountingHttpServer &server) {
    int n = 0;
    for (const QString &p : server.paths())
        if (p != QLatin1String("/marker")) ++n;
    return n;
}

class MailViewsTest : public ::testing::Test {
protected:
    // Run before each test, it also undoes what the previous one changed, such as the switch to
    // English or the other quote colours.
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        Kvo::apply(ThemeMode::Light);
        emailQuoteColor().set(true);
        emailQuoteColors().set(QStringLiteral("1E88E5,2E7D32,C62828"));
    }
};

// toggleText() has three outcomes: no value when there is nothing to fold, an empty text when the
// button shows its icon alone, and a count of earlier messages otherwise.
TEST_F(MailViewsTest, BodyViewTogglesTheHistory) {
    // The own text is the first line, the line "-- " opens the signature, and the two quote
    // depths, > and >>, make the two earlier messages of the count.
    const QString twoQuotes = QStringLiteral("Mehet.\n-- \nPéter\n\nAnna wrote:\n> Jó így?\n>> Első kérdés");
    MailBodyView view(twoQuotes, 13.5);
    EXPECT_EQ(view.toggleText(), QStringLiteral("2 korábbi üzenet"));
    ASSERT_TRUE(view.toggle());
    EXPECT_EQ(view.toggle()->toolTip(), QStringLiteral("Idézett előzmény megjelenítése"));
    // The quote cards do not exist until the history is opened, so a closed view has none to find.
    EXPECT_TRUE(view.findChildren<IdezetKartya *>().isEmpty());
    view.toggle()->click();
    // The click need not take effect at once; the state and then the two cards are awaited through
    // the event loop.
    ASSERT_TRUE(spinUntil([&] { return view.showHistory(); }));
    ASSERT_TRUE(spinUntil([&] { return view.findChildren<IdezetKartya *>().size() == 2; }));
    // While the history is open the button has no count, only its icon and the tooltip for hiding.
    EXPECT_EQ(view.toggleText(), QString());
    EXPECT_EQ(view.toggle()->toolTip(), QStringLiteral("Előzmény elrejtése"));
    ASSERT_TRUE(view.findChild<QLabel *>(QStringLiteral("signature")));
    EXPECT_TRUE(view.findChild<QLabel *>(QStringLiteral("signature"))->text().contains(QStringLiteral("Péter")))
        << view.findChild<QLabel *>(QStringLiteral("signature"))->text().toStdString();

    EXPECT_EQ(MailBodyView(QStringLiteral("> egy"), 13).toggleText(), QStringLiteral("1 korábbi üzenet"));
    EXPECT_EQ(MailBodyView(QStringLiteral("Szia\n-- \nAnna"), 13).toggleText(), QString());  // icon alone
    EXPECT_EQ(MailBodyView(QStringLiteral("Csak ennyi."), 13).toggleText(), std::nullopt);
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(MailBodyView(twoQuotes, 13).toggleText(), QStringLiteral("2 earlier messages"));
}

// The body text keeps its height at each width it was asked for, and works it out again once
// its font or its text is another.
TEST_F(MailViewsTest, BodyTextHeightFollowsFontAndText) {
    MailBodyView view(QStringLiteral("A daru holnap reggel hétkor áll be a Szent István körút sarkán."), 10);
    auto *own = view.findChild<QLabel *>(QStringLiteral("ownText"));
    ASSERT_TRUE(own);
    const int first = own->heightForWidth(160);
    EXPECT_EQ(own->heightForWidth(160), first);
    QFont big = own->font();
    big.setPointSizeF(24);
    own->setFont(big);
    // Each new height is compared with the one before the change, at the same width. A height
    // remembered from the old font or text would be equal and fail the comparison.
    const int bigger = own->heightForWidth(160);
    EXPECT_GT(bigger, first);
    own->setText(own->text() + QStringLiteral("<br>Még egy sor.<br>És még egy."));
    EXPECT_GT(own->heightForWidth(160), bigger);
}

// The level picks a colour modulo the number of colours: with three of them, level 3 gives 3 % 3 =
// 0, the first, and level 4 gives 4 % 3 = 1, the second. With true as the second argument the
// result is halfway to white: (17 + 255) / 2 = 136, which is 0x88.
TEST_F(MailViewsTest, QuoteColoursCycleByLevel) {
    emailQuoteColors().set(QStringLiteral("111111,222222,333333"));
    EXPECT_EQ(IdezetKartya::levelColor(0, false), QColor(0x11, 0x11, 0x11));
    EXPECT_EQ(IdezetKartya::levelColor(3, false), QColor(0x11, 0x11, 0x11));
    EXPECT_EQ(IdezetKartya::levelColor(4, false), QColor(0x22, 0x22, 0x22));
    EXPECT_EQ(IdezetKartya::levelColor(0, true), QColor(0x88, 0x88, 0x88));
    // With the colours switched off, the level no longer matters and the theme's accent is used.
    emailQuoteColor().set(false);
    EXPECT_EQ(IdezetKartya::levelColor(2, false), QColor::fromRgba(Kvo::accent));
}

// Letter case, surrounding spaces, angle brackets and percent encoding make no difference when a
// reference is matched with a part's id; %40, for one, stands for @.
TEST_F(MailViewsTest, InlinePicturesByContentId) {
    const QByteArray logo = pngBytes(Qt::blue);
    mail::MimeIdentifiedPart good{QStringLiteral("<Logo.1@Helyszin.example>"), QStringLiteral("image/png"), logo, false};
    // This part has an id but no data, so looking it up must give nothing, just as for an unknown
    // id.
    mail::MimeIdentifiedPart broken{QStringLiteral("<bad@x>"), QStringLiteral("image/png"), {}, true};
    const MailMessage m = messageWith({good, broken});
    struct Case {
        const char *reference;
        bool found;
    };
    // An empty reference, or one that is empty once its brackets are gone, matches no part.
    for (const Case &c : {Case{"logo.1@helyszin.example", true}, Case{"<logo.1@helyszin.example>", true},
                          Case{" LOGO.1@HELYSZIN.EXAMPLE ", true}, Case{"logo.1%40helyszin.example", true},
                          Case{"other@x", false}, Case{"bad@x", false}, Case{"", false}, Case{"<>", false}}) {
        const std::optional<QByteArray> bytes = MailHtmlView::cidBytes(QString::fromLatin1(c.reference), m);
        EXPECT_EQ(bytes.has_value(), c.found) << c.reference;
        if (c.found && bytes) {
            EXPECT_EQ(*bytes, logo) << c.reference;
        }
    }
    EXPECT_FALSE(MailHtmlView::cidBytes(QStringLiteral("logo.1@helyszin.example"), MailMessage{}));

    // In the view: the part's picture, and the placeholder for an unknown id, blocking or not.
    MailHtmlView view(QStringLiteral("<img src=\"cid:Logo.1@helyszin.example\"><img src=\"cid:nope@x\">"), false, 13, m);
    const QImage shown = view.browser()->document()->resource(QTextDocument::ImageResource,
                                                            QUrl(QStringLiteral("cid:Logo.1@helyszin.example"))).value<QImage>();
    // The size of the picture from pngBytes() shows that the part was decoded and not replaced by
    // the placeholder.
    EXPECT_EQ(shown.size(), QSize(6, 4));
    const QImage missing = view.browser()->document()->resource(QTextDocument::ImageResource,
                                                              QUrl(QStringLiteral("cid:nope@x"))).value<QImage>();
    EXPECT_EQ(missing.size(), BlokkoltKep::image(false).size());
}

// The same letter is shown twice, first blocked and then allowed. It refers to the server through
// many kinds of markup, each with its own path, so the list of paths tells which one caused a
// fetch.
TEST_F(MailViewsTest, RemoteContentIsFetchedOnlyOnceAllowed) {
    CountingHttpServer server;
    // The full address fills %1; the host alone fills %2, where the letter writes the scheme
    // itself or leaves it out.
    const QString u = server.url(), h = server.host();
    const QString hostile =
        QStringLiteral("<html><head><meta http-equiv=refresh content=\"0;url=%1/refresh\">"
                       "<link rel=stylesheet href=\"%1/style.css\"><style>@import url(%1/import.css);"
                       " body { background: url(%1/bg.png) }</style></head><body>"
                       "<p style=\"background-image:url('%1/p.png')\">Hírlevél</p>"
                       "<img src=\"%1/a.png\" srcset=\"%1/a2.png 2x\"><img src=\"//%2/b.png\"><img src=\" %1/c.png\">"
                       "<img src=\"HTTP://%2/d.png\"><video poster=\"%1/v.png\"></video><iframe src=\"%1/f\"></iframe>"
                       "</body></html>")
            .arg(u, h);
    EXPECT_TRUE(MailHtmlView::vanTavoli(hostile));
    EXPECT_FALSE(MailHtmlView::vanTavoli(QStringLiteral("<p>Csak szöveg <img src=\"cid:a@b\"></p>")));

    // The reader's part: the bar above a blocked view; the button lets this message fetch.
    QWidget reader;
    auto *column = new QVBoxLayout(&reader);
    // A guarded pointer, because the button's callback deletes this view and puts another in its
    // place.
    QPointer<MailHtmlView> view = new MailHtmlView(hostile, false, 13, MailMessage{}, &reader);
    QPointer<TavoliSav> bar;
    // Assigned after its declaration because the callback itself uses bar. It captures by
    // reference and so sees the finished bar when the button is clicked.
    bar = new TavoliSav([&] {
        delete view;
        view = new MailHtmlView(hostile, true, 13, MailMessage{}, &reader);
        column->addWidget(view);
        bar->hide();
        // The callback runs from the bar's own button, so deleting the bar directly would destroy
        // the sender in the middle of its signal.
        bar->deleteLater();
    }, &reader);
    column->addWidget(bar);
    column->addWidget(view);
    reader.resize(600, 500);
    reader.show();
    QCoreApplication::processEvents();
    // A zero count means something only after this wait; without it, a request still on its way
    // would go unnoticed.
    settle(server);
    EXPECT_EQ(hitsBesidesMarkers(server), 0) << server.paths().join(QLatin1Char(' ')).toStdString();

    bar->findChild<QPushButton *>(QStringLiteral("loadImagesButton"))->click();
    // The pictures of plain http sources, "HTTP://" among them ("//host" is asked for over https,
    // which this plain server does not speak).
    ASSERT_TRUE(spinUntil([&] {
        return server.paths().contains(QStringLiteral("/a.png")) && server.paths().contains(QStringLiteral("/c.png")) &&
               server.paths().contains(QStringLiteral("/d.png"));
    })) << server.paths().join(QLatin1Char(' ')).toStdString();
    // The deferred deletion may or may not have run during the wait, so a deleted bar and a hidden
    // one both pass.
    EXPECT_TRUE(bar.isNull() || !bar->isVisible());
    // Pictures only: nothing of the dropped style sheets, frames or media.
    for (const QString &p : server.paths())
        EXPECT_TRUE(p == QLatin1String("/marker") || p.endsWith(QLatin1String(".png"))) << p.toStdString();
    // The video poster and the srcset picture end in .png as well and would pass the loop above,
    // so they are ruled out by name.
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/v.png")));
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/a2.png")));
}

// Remote content is what the parse finds a renderer would fetch, however the HTML writes it; a
// reference in a comment or in text, or a tag cut off by the end, fetches nothing.
TEST_F(MailViewsTest, RemoteContentIsWhatTheParseFinds) {
    const QList<std::pair<QString, bool>> cases{
        {QStringLiteral("<img src=\"//img.example/x.png\">"), true},
        {QStringLiteral("<img src=\" http://img.example/x.png\">"), true},
        {QStringLiteral("<IMG SRC=HTTP://img.example/x.png>"), true},
        {QStringLiteral("<img src=\"&#104;ttp://img.example/x.png\">"), true},
        {QStringLiteral("<link rel=stylesheet href=\"http://img.example/s.css\">"), true},
        {QStringLiteral("<style>@import \"http://img.example/i.css\";</style>"), true},
        {QStringLiteral("<table background=\"http://img.example/t.png\"><tr><td>x</td></tr></table>"), true},
        {QStringLiteral("<p style=\"background: url(http://img.example/b.png)\">x</p>"), true},
        {QStringLiteral("<!-- <img src=\"http://img.example/x.png\"> --><p>x</p>"), false},
        {QStringLiteral("<p>http://img.example/x.png</p>"), false},
        {QStringLiteral("<img src=\"cid:logo@x\">"), false},
        {QStringLiteral("<p>eleje</p><img src=\"") + QString(4000, QLatin1Char('a')), false},
    };
    // Only the first 80 characters go into the failure message, as the unfinished tag is far
    // longer.
    for (const auto &[html, remote] : cases) EXPECT_EQ(MailHtmlView::vanTavoli(html), remote) << html.left(80).toStdString();
}

// Only http, https and mailto reach the launcher, whatever the letter case of the scheme. Local
// files, scripts, network shares, the kestrova scheme and relative addresses are dropped.
TEST_F(MailViewsTest, LinksOpenOutsideOnlyForWebAndMail) {
    RecordingLauncher launcher;
    // The view keeps using the launcher it is given, so the launcher is declared first and
    // outlives it.
    MailHtmlView view(QStringLiteral("<a href=\"https://example.org\">x</a>"), false, 13, MailMessage{}, nullptr, &launcher);
    const QList<std::pair<const char *, bool>> links{
        {"http://example.org/a", true},   {"https://example.org/b", true}, {"mailto:anna@example.org", true},
        {"HTTPS://example.org/c", true},  {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
        {"smb://server/share", false},    {"kestrova://auth-callback?code=x", false}, {"relative/page.html", false},
    };
    for (const auto &[link, opens] : links) {
        // Cleared in each round, so that the count belongs to this link alone.
        launcher.opened.clear();
        view.activate(QUrl(QString::fromLatin1(link)));
        EXPECT_EQ(launcher.opened.size(), opens ? 1 : 0) << link;
    }
}

// Renders a letter with a heading, a link, a table and a blocked remote picture below the bar, in
// the light theme set by the fixture.
TEST_F(MailViewsTest, HtmlViewPicture) {
    const QString letter = QStringLiteral(
        "<h2>Heti helyszínhírek</h2><p>Kedves <b>Anna</b>, a <a href=\"https://example.org\">Nyugati</a> "
        "forgatási engedélye megérkezett.</p><table border=1 cellpadding=4><tr><td>Hétfő</td><td>Bejárás</td></tr>"
        "<tr><td>Kedd</td><td>Forgatás</td></tr></table><p><img src=\"https://remote.example/x.png\"></p>");
    QWidget host;
    auto *v = new QVBoxLayout(&host);
    v->addWidget(new TavoliSav([] {}, &host));
    auto *view = new MailHtmlView(letter, false, 13.5, MailMessage{}, &host);
    v->addWidget(view);
    v->addStretch();
    host.resize(560, 360);
    host.show();
    QCoreApplication::processEvents();
    // The text browser has to take its height from the letter; a collapsed one would stay under
    // this limit.
    EXPECT_GT(view->browser()->height(), 60);
    const QImage shot = host.grab().toImage();
    // Something dark (the text) was drawn on the light page.
    bool ink = false;
    // Samples every second pixel in both directions and stops at the first one with a grey value
    // below 80.
    for (int y = 0; y < shot.height() && !ink; y += 2)
        for (int x = 0; x < shot.width() && !ink; x += 2) ink = qGray(shot.pixel(x, y)) < 80;
    EXPECT_TRUE(ink);
    testing_support::savePng(&host, QStringLiteral("mail_html_view_light"));
}

}  // namespace
