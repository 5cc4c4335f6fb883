// The assistant's chat panel over a real chat against the model's stand-in.
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "screens/ai/chat_panel.h"
#include "services/files/storage_service.h"
#include "services/frame/run_reported.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "../../services/ai/ai_fixture.h"

using namespace ai_test;
using testing_support::spinUntil;

namespace {

// Runs a chat panel over a real controller whose model replies are scripted, and checks
// formatting, sizes, quota, busy state, attachments, history, theme and wrapping. A test queues
// its replies before it sends, then waits with spinUntil, because the panel follows the controller
// through the event loop. The theme is shared by the whole process, so it is set to light before
// and after each test.
struct PanelTest : AiTest {
    void SetUp() override {
        AiTest::SetUp();
        Kvo::apply(ThemeMode::Light);
        chat = std::make_unique<AiChatController>(*client);
    }
    void TearDown() override {
        // The panel holds a plain pointer to the controller, so it has to go first.
        panel.reset();
        chat.reset();
        Kvo::apply(ThemeMode::Light);
        AiTest::TearDown();
    }
    // Replaces any earlier panel and returns the new one once the controller knows the quota. The
    // result of the wait is not checked here, so a quota that never arrives shows up in the test's
    // own expectations.
    ChatPanel &open() {
        panel = std::make_unique<ChatPanel>(chat.get(), [] {}, false);
        panel->show();
        // The panel reads the conversations and the quota when it opens.
        spinUntil([&] { return chat->quota().has_value(); });
        return *panel;
    }
    // Finds a part of the panel by object name; the result is null when no child has both that
    // name and type T.
    template <typename T>
    T *part(const char *name) const {
        return panel->findChild<T *>(QString::fromLatin1(name));
    }

    std::unique_ptr<AiChatController> chat;
    std::unique_ptr<ChatPanel> panel;
};

}  // namespace

TEST(ChatPanelText, ShortTokenCounts) {
    // From 1000 the count is shown in rounded thousands, from 1000000 in millions with one decimal
    // and a comma. 1500 is 1.5 thousand and rounds up to "2E". The unit is chosen before rounding,
    // so 999500 becomes "1000E" and not "1,0M".
    const QList<QPair<qint64, QString>> cases{{0, "0"},          {999, "999"},
                                             {1000, "1E"},      {1500, "2E"},
                                             {12345, "12E"},    {999500, "1000E"},
                                             {1000000, "1,0M"}, {2500000, "2,5M"}};
    for (const auto &[n, text] : cases) EXPECT_EQ(ChatPanel::fmtK(n), text) << n;
    // A share of exactly 0.90 still has the calmer colour; red begins above it.
    EXPECT_EQ(ChatPanel::quotaColor(0.90), QColor::fromRgba(0xFFDFA047));
    EXPECT_EQ(ChatPanel::quotaColor(0.91), QColor::fromRgba(0xFFC62828));
    EXPECT_EQ(HistoryList::date(QDateTime(QDate(2026, 3, 5), QTime(9, 7))), "2026.03.05. 09:07");
    EXPECT_EQ(HistoryList::date(std::nullopt), "");
}

TEST_F(PanelTest, ResizeClampsBothWaysAndIsKept) {
    ChatPanel &p = open();
    EXPECT_EQ(p.panelSize(), QSize(400, 560));
    // The offset is taken away from the starting size, so dragging right and down shrinks the
    // panel and dragging left and up makes it grow.
    p.dragResize(p.panelSize(), QPoint(5000, 5000));
    EXPECT_EQ(p.panelSize(), ChatPanel::kMinSize);
    p.dragResize(p.panelSize(), QPoint(-5000, -5000));
    EXPECT_EQ(p.panelSize(), ChatPanel::kMaxSize);
    // The starting size is passed in and need not be the current one, which is the maximum at this
    // point. 400 + 100 gives 500 and 560 - 40 gives 520.
    p.dragResize(QSize(400, 560), QPoint(-100, 40));
    EXPECT_EQ(p.panelSize(), QSize(500, 520));
    // Stores the size, which a second panel then reads when it is built.
    p.mentMeret();
    ChatPanel again(chat.get(), [] {}, false);
    EXPECT_EQ(again.panelSize(), QSize(500, 520));
    EXPECT_EQ(again.size(), QSize(500, 520));
}

TEST_F(PanelTest, QuotaBarAndEstimates) {
    // A total of zero leaves no share to compute; the panel must show zero and an empty bar. The
    // row has to be there before open(), which reads the quota.
    LocalBackend::shared().sql(
        "insert into public.ai_quota (team_id, used, total) values ($1, 0, 0)", {team});
    open();
    auto *text = part<QLabel>("aiQuotaText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), "~0 tk");
    EXPECT_TRUE(text->toolTip().contains("Zseni (Opus): ~0"));
    QWidget *bar = part<QWidget>("aiQuotaBar");
    const QImage img = bar->grab().toImage();
    // Empty: no accent or red anywhere in it.
    EXPECT_NE(img.pixelColor(20, 2), QColor::fromRgba(0xFFC62828));

    LocalBackend::shared().sql("update public.ai_quota set used = 91000, total = 100000 where team_id = $1",
                               {team});
    // The panel learns of the changed row when the controller reads the quota again.
    runTask(chat->loadModelAndQuota());
    EXPECT_EQ(text->text(), "~3E tk");  // 9000 / 3
    const QImage red = bar->grab().toImage();
    // 91000 of 100000 is 0.91, just past the limit for red. The pixel lies near the left end,
    // inside the filled part.
    EXPECT_EQ(red.pixelColor(1, 2), QColor::fromRgba(0xFFC62828));
}

TEST_F(PanelTest, BusyDisablesSendingButNotTheChipsHistoryOrSettings) {
    open();
    // The stalled entry holds the reply back, so the busy state lasts long enough to be looked at.
    scriptEntry({{"stall", true}});
    auto *input = part<QPlainTextEdit>("aiInput");
    input->setPlainText("Lassú");
    // Returns without waiting for the reply, unlike running the controller's send with runTask,
    // which would come back after the busy state had ended.
    panel->send();
    ASSERT_TRUE(spinUntil([&] { return chat->busy(); }));
    EXPECT_EQ(input->toPlainText(), "");
    EXPECT_FALSE(part<QToolButton>("aiNewChat")->isEnabled());
    EXPECT_FALSE(part<QToolButton>("aiSend")->isEnabled());
    EXPECT_FALSE(part<QToolButton>("aiAttach")->isEnabled());
    EXPECT_FALSE(input->isEnabled());
    EXPECT_TRUE(part<QPushButton>("aiModel_opus")->isEnabled());
    EXPECT_TRUE(part<QToolButton>("aiHistory")->isEnabled());
    EXPECT_TRUE(part<QToolButton>("aiSettings")->isEnabled());
    // The choice of model reaches the controller even while a reply is pending.
    part<QPushButton>("aiModel_opus")->click();
    EXPECT_EQ(chat->model(), "opus");
    // Nothing here releases the stalled reply, so this wait for the end of the busy state gets a
    // longer limit.
    ASSERT_TRUE(spinUntil([&] { return !chat->busy(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(part<QToolButton>("aiSend")->isEnabled());
}

TEST_F(PanelTest, OnlyAttachmentsCanBeSentAndNothingDoesNothing) {
    open();
    auto *input = part<QPlainTextEdit>("aiInput");
    input->setPlainText("   ");
    panel->send();
    // Spaces alone are not a message: the text stays in the field and no bubble appears.
    EXPECT_EQ(input->toPlainText(), "   ");
    EXPECT_TRUE(chat->visible().isEmpty());

    scriptReply(textReply("Láttam"));
    ChatAttachment a;
    a.kind = ChatAttKind::Text;
    a.name = "a.txt";
    a.text = "szöveg";
    panel->addAttachment(a);
    // Removes the spaces left from the first half, so the attachment is the whole message.
    input->clear();
    panel->send();
    // Not being busy is also true before the sending starts, so the wait asks for the question and
    // the answer as well.
    ASSERT_TRUE(spinUntil([&] { return !chat->busy() && chat->visible().size() == 2; }));
    // The attachment's name is put before the typed text, which is empty here, so the line ends
    // after the dash.
    EXPECT_EQ(chat->visible().first().text, "📎 a.txt — ");
    EXPECT_EQ(part<QWidget>("aiAttachments")->isVisible(), false);
}

TEST_F(PanelTest, HistoryListsAndOpensConversations) {
    // The titles are compared as Hungarian text.
    kestrova::appLang().set("hu");
    open();
    scriptReply(textReply("Első válasz"));
    runTask(chat->send("Első kérdés", {}));
    // Starts an empty conversation, so the two messages seen later must come from opening the
    // history entry.
    chat->newChat();
    part<QToolButton>("aiHistory")->click();
    ASSERT_TRUE(spinUntil([&] { return panel->findChildren<QPushButton *>("aiHistoryEntry").size() == 1; }));
    EXPECT_EQ(part<QLabel>("aiTitle")->text(), "Előzmények");
    panel->findChildren<QPushButton *>("aiHistoryEntry").at(0)->click();
    // Checked without a wait: the click itself must close the history and bring the messages back.
    EXPECT_FALSE(panel->historyShown());
    EXPECT_EQ(chat->visible().size(), 2);
    EXPECT_EQ(part<QLabel>("aiTitle")->text(), "Asszisztens");
}

TEST_F(PanelTest, ConversationPicturePng) {
    for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        Kvo::apply(mode);
        // A new controller gives the second picture an empty conversation too. Assigning it
        // destroys the old one, which is why the panel is dropped at the end of each pass.
        chat = std::make_unique<AiChatController>(*client);
        open();
        // Replies are used in the order they are queued: the first asks for a tool, the second
        // answers after the tool has run.
        scriptReply(toolReply({{"tu", "search_locations"}}, QJsonObject{{"query", "medence"}},
                              "Megkeresem a medencés helyszíneket."));
        scriptReply(textReply("Három medencés helyszínt találtam a Kertes házak mappában: a "
                              "Rózsadomb villát, a Szentendrei kertet és a Balaton-parti házat."));
        runTask(chat->send("Keress medencés helyszínt a recce-hez!", {}));
        // A question with a tool round makes four bubbles, where a plain answer makes two.
        ASSERT_TRUE(spinUntil([&] { return panel->findChildren<QWidget *>("aiBubble").size() == 4; }));
        const bool dark = mode == ThemeMode::Dark;
        const QString file = testing_support::savePng(
            panel.get(), dark ? "ai_chat_panel_dark" : "ai_chat_panel_light");
        const QImage img(file);
        ASSERT_FALSE(img.isNull());
        // The panel's surface inside its rounded border.
        const QColor surface = QColor::fromRgba(dark ? kvoDarkTokens.surface : kvoLightTokens.surface);
        EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() - 4), surface);
        outside.clearLog();
        panel.reset();
    }
}

TEST_F(PanelTest, BubblesTakeTheNewThemeAndShortTextsStayOnOneLine) {
    open();
    scriptReply(textReply("Rendben."));
    const QString asked = QStringLiteral("Keress kastélyt Gödöllőn");
    runTask(chat->send(asked, {}));
    ASSERT_TRUE(spinUntil([&] { return panel->findChildren<QWidget *>("aiBubble").size() == 2; }));
    // Kept to tell old bubbles from new ones. After the theme change these pointers are compared
    // and not followed, because the old widgets may be gone.
    const QList<QWidget *> before = panel->findChildren<QWidget *>("aiBubble");
    auto textOf = [](QWidget *b) { return b->findChild<QLabel *>("aiBubbleText"); };
    auto hex = [](QRgb c) { return QColor::fromRgba(c).name(QColor::HexArgb); };
    // The user's short message is one line, as wide as it is.
    QLabel *mine = textOf(before.at(0));
    // The label has no useful width until the layout has run.
    ASSERT_TRUE(spinUntil([&] { return mine->isVisible() && mine->width() > 0; }));
    // At least as wide as the text and lower than two lines means that the text was not wrapped.
    EXPECT_GE(mine->width(), mine->fontMetrics().horizontalAdvance(asked));
    EXPECT_LT(mine->height(), 2 * mine->fontMetrics().lineSpacing());
    EXPECT_TRUE(textOf(before.at(1))->styleSheet().contains(hex(kvoLightTokens.text)));

    Kvo::apply(ThemeMode::Dark);
    // New bubbles in the dark theme's colours take the old ones' place.
    ASSERT_TRUE(spinUntil([&] {
        // Waits for two bubbles that were not there before and looks for the dark text colour in
        // the answer, so restyled old bubbles would not pass.
        QList<QWidget *> fresh;
        for (QWidget *b : panel->findChildren<QWidget *>("aiBubble"))
            if (!before.contains(b)) fresh.append(b);
        return fresh.size() == 2 && textOf(fresh.at(1))->styleSheet().contains(hex(kvoDarkTokens.text));
    }));
}

// A long answer without spaces (a tool's JSON) wraps inside the panel: no bubble grows past the
// message area, and the user's bubble keeps its place at the right edge.
TEST_F(PanelTest, ALongWordWrapsInsideThePanel) {
    open();
    // A narrow panel, so the long answer has to wrap.
    panel->resize(390, 600);
    QString json = QStringLiteral("[");
    for (int i = 0; i < 12; ++i)
        json += QStringLiteral("{\"location_id\":%1,\"name\":\"Kertészudvar\",\"area\":\"Budapest "
                               "VII.\",\"folder\":\"Belváros\",\"set\":\"Udvar\"},")
                    .arg(i);
    scriptReply(textReply(json));
    runTask(chat->send(QStringLiteral("search_locations {\"query\": \"budapest\"}"), {}));
    ASSERT_TRUE(spinUntil([&] { return panel->findChildren<QWidget *>("aiBubble").size() == 2; }));
    auto *area = part<QScrollArea>("aiMessages");
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(spinUntil([&] {
        const QList<QWidget *> bubbles = panel->findChildren<QWidget *>("aiBubble");
        return bubbles.at(1)->height() > 0 && bubbles.at(1)->isVisible();
    }));
    // Delivers layout events that are still queued before anything is measured.
    QCoreApplication::processEvents();
    // A content widget wider than the viewport would mean that some bubble had pushed the list
    // sideways.
    EXPECT_LE(area->widget()->width(), area->viewport()->width());
    for (QWidget *b : panel->findChildren<QWidget *>("aiBubble")) {
        // A bubble's own geometry is relative to its parent, so it is mapped to the viewport
        // before the right edges are compared.
        const QRect inArea(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
        EXPECT_LE(inArea.right(), area->viewport()->rect().right());
    }
    // The list follows its end once the tall answer's height has settled.
    QScrollBar *bar = area->verticalScrollBar();
    // The maximum must be above zero, or a list too short to scroll would pass with both values at
    // 0.
    EXPECT_TRUE(spinUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
}

// Attached files: the strip and the offer bar, then saving into the documents, where a name the
// folder holds already is asked about before it is replaced.
TEST_F(PanelTest, AttachedFilesAreOfferedAndAnExistingNameIsAskedFirstPng) {
    open();
    // Real PNG bytes are made in memory, so the test needs no picture on disk.
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    runTask(panel->addFile("helyszin_map.png", png));
    runTask(panel->addFile("jegyzet.txt", "Első sor\nMásodik sor"));
    // A name without an extension is refused: it is neither attached nor offered, and both lists
    // stay at two.
    runTask(panel->addFile("README", "nem megy"));
    ASSERT_EQ(panel->attachments().size(), 2);
    ASSERT_EQ(panel->offered().size(), 2);
    EXPECT_EQ(panel->findChildren<QToolButton *>("aiAttachment").size(), 2);
    EXPECT_TRUE(part<QWidget>("aiOfferBar")->isVisible());
    EXPECT_EQ(part<QLabel>("aiOfferText")->text(), "Elmentsem a 2 fájlt a Docs-ba?");
    const QImage img(testing_support::savePng(panel.get(), "ai_chat_panel_attachments"));
    ASSERT_FALSE(img.isNull());

    // Removing a chip keeps the offer.
    panel->findChildren<QToolButton *>("aiAttachment").at(1)->click();
    EXPECT_EQ(panel->attachments().size(), 1);
    EXPECT_EQ(panel->offered().size(), 2);

    // The first file's suggestion is chosen; the folder has "jegyzet.txt" already.
    runTask(StorageService(*client).uploadBytes("05_Maps & Logistics", "jegyzet.txt", "régi"));
    // Started without waiting, because the saving stops at a dialog that the test has to click
    // through.
    launchBound(panel.get(), "test save", [p = panel.get()] { return p->saveToDocs(); });
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = panel->findChild<QDialog *>("aiSaveDialog")) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QComboBox *>("aiSaveFolder")->currentText(), "05_Maps & Logistics");
    auto *accept = dialog->findChild<QPushButton *>("aiSaveAccept");
    // The first click looks for existing names and saves nothing when it finds one; the button
    // then changes its text, and the second click replaces the file.
    accept->click();
    auto *warning = dialog->findChild<QLabel *>("aiSaveExisting");
    ASSERT_TRUE(spinUntil([&] { return warning->isVisible(); }));
    EXPECT_TRUE(warning->text().contains("jegyzet.txt"));
    EXPECT_FALSE(warning->text().contains("helyszin_map.png"));
    EXPECT_EQ(accept->text(), "Csere");
    // Nothing was replaced yet.
    EXPECT_EQ(runTask(StorageService(*client).download("05_Maps & Logistics", "jegyzet.txt")), "régi");
    accept->click();
    // The offer empties when the saving is done, so the download below reads the new content.
    ASSERT_TRUE(spinUntil([&] { return panel->offered().isEmpty(); }));
    EXPECT_EQ(runTask(StorageService(*client).download("05_Maps & Logistics", "jegyzet.txt")),
              "Első sor\nMásodik sor");
    EXPECT_FALSE(part<QWidget>("aiOfferBar")->isVisible());
}
