// The locmap service against the local backend: documents with their first page and their
// labels, the read defaults of the three records, the order of pages and annotations, the copy
// as the next version (through the backend's procedure and step by step, and what a failure
// half-way leaves), the viewport writes, and the row security between teams.
#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

#include "locmap_fixture.h"
#include "models/locmap_format_error.h"
#include "models/locmap_json.h"
#include "platform/backend/backend_error.h"

using namespace locmap_test;

namespace {

// Fixture for the tests below. On top of LocmapTest it can rename the copy procedure out of the
// way, so that one test can run duplicateAsVersion both with the procedure and without it. The
// flag hidden records which name the function has at the moment, and both restoreProcedure and
// TearDown depend on it.
class LocmapServiceTest : public LocmapTest {
protected:
    // The rename lives in the database and not in this object, so it would outlast the test. A
    // failed ASSERT or an exception leaves a test body before its own restoreProcedure call; this
    // call covers that case. It runs before the base teardown, while the fixture is still whole.
    void TearDown() override {
        restoreProcedure();
        LocmapTest::TearDown();
    }
    // A backend without the copy procedure: calls of it fail as for a function that does not
    // exist.
    void hideProcedure() {
        // A rename keeps the function's body and so needs no copy of its definition here; putting
        // it back is the same statement with the names swapped. The argument type is part of the
        // name Postgres looks up, so it has to match the procedure's signature.
        lb().sql(QStringLiteral("alter function public.duplicate_locmap_version(uuid) rename to "
                                "duplicate_locmap_version_hidden"));
        hidden = true;
    }
    void restoreProcedure() {
        // Makes the call harmless when nothing is hidden. The loops below call it at the end of
        // both rounds, though just the second one hides the procedure, and TearDown calls it once
        // more. Without the check the rename would look for a function that is not there and fail.
        if (!hidden) return;
        lb().sql(QStringLiteral("alter function public.duplicate_locmap_version_hidden(uuid) "
                                "rename to duplicate_locmap_version"));
        hidden = false;
    }
    bool hidden = false;
};

// Titles in the order of the pages. A missing title becomes the text <null>, so that a comparison
// can tell it from a title that is an empty string.
QStringList pageTitles(const QList<LocmapPage> &pages) {
    QStringList out;
    for (const LocmapPage &p : pages) out << p.title.value_or(QStringLiteral("<null>"));
    return out;
}

TEST(LocmapDocLabel, TitleDayAndVersion) {
    struct Case {
        QString title;
        std::optional<int> day;
        int version;
        QString label;
    };
    // The title falls back to LocMap when empty, and the day part depends on whether a day is set,
    // not on its value: day 0 gives D0, while nullopt drops the dash and the day altogether. The
    // version is shown in each case.
    const QList<Case> cases{
        {QStringLiteral("Castle"), 3, 2, QStringLiteral("Castle — D3 (v2)")},
        {QString(), std::nullopt, 1, QStringLiteral("LocMap (v1)")},
        {QString(), 12, 3, QStringLiteral("LocMap — D12 (v3)")},
        {QStringLiteral("Malom"), 0, 1, QStringLiteral("Malom — D0 (v1)")},
    };
    for (const Case &c : cases) {
        LocmapDoc d;
        d.title = c.title;
        d.dayNumber = c.day;
        d.version = c.version;
        EXPECT_EQ(d.label(), c.label);
    }
    // A null version reads as 1.
    EXPECT_EQ(LocmapDoc::fromMap({{"id", "x"}, {"version", QJsonValue::Null}}).label(),
              QStringLiteral("LocMap (v1)"));
}

TEST_F(LocmapServiceTest, NewDocumentHasOneFirstMapPageInTheCurrentProject) {
    const QString id = runTask(service->createDoc(QStringLiteral("Castle"), 3));
    const QJsonObject row = dbRow(QStringLiteral("locmap_documents"), id);
    EXPECT_EQ(row["project_id"].toString(), project);
    EXPECT_EQ(row["title"].toString(), QStringLiteral("Castle"));
    EXPECT_EQ(row["day_number"].toInt(), 3);
    EXPECT_EQ(row["created_by"].toString(), userId);
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_pages where "
                                   "document_id = $1::uuid and page_type = 'map' and "
                                   "title = 'MAP 1' and sort_order = 0"),
                    {id}),
              1);
    // The count above finds the page with the expected type, title and order; this one counts the
    // document's pages without conditions. Both being 1 means that the expected page is the only
    // one.
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_pages where "
                                   "document_id = $1::uuid"),
                    {id}),
              1);

    const QList<LocmapDoc> docs = runTask(service->fetchDocs());
    // ASSERT and not EXPECT, because the next lines index the list: with an empty list docs[0]
    // would be out of range, so the test has to stop here. The other size checks before an index
    // follow the same rule.
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0].label(), QStringLiteral("Castle — D3 (v1)"));
    EXPECT_EQ(docs[0].status, QStringLiteral("draft"));

    // Without a day and a title; the newest comes first.
    const QString untitled = runTask(service->createDoc(QString(), std::nullopt));
    const QList<LocmapDoc> again = runTask(service->fetchDocs());
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].id, untitled);
    EXPECT_EQ(again[0].label(), QStringLiteral("LocMap (v1)"));
}

// Rows written by something else than the program read with the records' defaults.
TEST_F(LocmapServiceTest, ReadDefaults) {
    // The nulls are written out, because a column left out of the insert would take the table's
    // default and the read default would not be tested. export_meta is valid JSON but an array,
    // where the record expects an object.
    const QString doc = sqlValue(QStringLiteral(
        "insert into public.locmap_documents (project_id, title, version, status, export_meta) "
        "values ($1::uuid, null, null, null, '[1]') returning id"),
        {project});
    // The viewport is a JSON string here, again valid for the column but not an object. It has to
    // read as an empty viewport and must not fail the whole page.
    const QString page = sqlValue(QStringLiteral(
        "insert into public.locmap_pages (document_id, page_type, title, viewport, sort_order) "
        "values ($1::uuid, null, null, '\"center\"', 0) returning id"),
        {doc});
    // A null pointer stands for SQL NULL in kind and labelContent; geometry and linkIds are given
    // in each row. The JSON is kept as raw text so that shapes the service would not write can be
    // stored.
    struct Case {
        const char *kind;
        const char *geometry;
        const char *labelContent;
        const char *linkIds;
    };
    const QList<Case> rows{
        {nullptr, R"({"point": {"lat": 47.5, "lng": 19}})", nullptr, "[]"},
        {"zigzag", R"("not an object")", "[1, 2]", R"(["a", 5, null, true, {"x": 1}, 2.5])"},
        {"label", R"({"anchor": {"lat": 1, "lng": 2}})", R"({"title": "LOC 1"})", "{}"},
    };
    for (const Case &c : rows) {
        // One statement for each row, so the rows are added in the order of the list and anns[0]
        // to anns[2] below match rows[0] to rows[2]. An empty QVariant is bound as NULL, which
        // keeps a missing kind apart from an empty text.
        sqlValue(QStringLiteral("insert into public.locmap_annotations (page_id, kind, geometry, "
                                "label_content, link_ids) values ($1::uuid, $2, $3::jsonb, "
                                "$4::jsonb, $5::jsonb)"),
                 {page, c.kind ? QVariant(QString::fromLatin1(c.kind)) : QVariant(),
                  QString::fromUtf8(c.geometry),
                  c.labelContent ? QVariant(QString::fromUtf8(c.labelContent)) : QVariant(),
                  QString::fromUtf8(c.linkIds)});
    }

    const QList<LocmapDoc> docs = runTask(service->fetchDocs());
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0].title, QString());
    EXPECT_EQ(docs[0].version, 1);
    EXPECT_EQ(docs[0].status, QStringLiteral("draft"));
    EXPECT_TRUE(docs[0].exportMeta.isEmpty());
    EXPECT_EQ(docs[0].label(), QStringLiteral("LocMap (v1)"));

    const QList<LocmapPage> pages = runTask(service->fetchPages(doc));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].pageType, QStringLiteral("map"));
    EXPECT_FALSE(pages[0].title.has_value());
    EXPECT_TRUE(pages[0].viewport.isEmpty());

    const QList<LocmapAnnotation> anns = runTask(service->fetchAnnotations(page));
    ASSERT_EQ(anns.size(), 3);
    EXPECT_EQ(anns[0].kind, QStringLiteral("marker"));
    EXPECT_EQ(locmap_json::readCoord(anns[0].geometry["point"])->lat, 47.5);
    EXPECT_FALSE(anns[0].labelContent.has_value());
    // An unknown kind comes back as stored; the default marker replaces only a missing one, as in
    // the row before.
    EXPECT_EQ(anns[1].kind, QStringLiteral("zigzag"));
    // A geometry that is a string reads as an empty object, and on the next line label content
    // that is an array reads as no content at all. Neither raises an error.
    EXPECT_TRUE(anns[1].geometry.isEmpty());
    EXPECT_FALSE(anns[1].labelContent.has_value());
    // Six stored entries give four: text stays, the numbers 5 and 2.5 and the boolean become their
    // text, and the null and the object are dropped. The order of those that remain is kept.
    EXPECT_EQ(anns[1].linkIds, (QStringList{"a", "5", "true", "2.5"}));
    EXPECT_EQ(anns[2].labelContent->value("title").toString(), QStringLiteral("LOC 1"));
    // link_ids holds an object here instead of an array, which reads as an empty list.
    EXPECT_TRUE(anns[2].linkIds.isEmpty());

    // A key that is no text fails the read.
    EXPECT_THROW(LocmapAnnotation::fromMap({{"id", 7}}), LocmapFormatError);
    // A missing value and a wrong one are treated differently: a null version reads as 1, but a
    // text where a number belongs is an error and gets no default.
    EXPECT_THROW(LocmapDoc::fromMap({{"id", "x"}, {"version", "two"}}), LocmapFormatError);
}

// Pages come highest order first, those without an order last; a new page goes one past the
// highest order, also when a page without an order is there.
TEST_F(LocmapServiceTest, PageOrderAndTheNextPosition) {
    const QString doc = runTask(service->createDoc(QStringLiteral("D"), 1));
    runTask(service->addPage(doc, QStringLiteral("notes"), QStringLiteral("NOTES")));
    runTask(service->addPage(doc, QStringLiteral("travel"), QStringLiteral("TRAVEL")));
    sqlValue(QStringLiteral("insert into public.locmap_pages (document_id, page_type, title, "
                            "sort_order) values ($1::uuid, 'map', 'LOOSE', null)"),
             {doc});
    // The stored orders are 0 for MAP 1, 1 for NOTES, 2 for TRAVEL and null for LOOSE. In a
    // descending sort Postgres puts nulls first unless told otherwise, so this fails if the read
    // leaves the place of the nulls to the database.
    EXPECT_EQ(pageTitles(runTask(service->fetchPages(doc))),
              (QStringList{"TRAVEL", "NOTES", "MAP 1", "LOOSE"}));

    // The highest order is 2, so the new page gets 3. Taking the order from the first row of a
    // plain descending sort would hit LOOSE and its null instead.
    const QString added = runTask(service->addPage(doc, QStringLiteral("map"), QStringLiteral("MAP 2")));
    EXPECT_EQ(dbRow(QStringLiteral("locmap_pages"), added)["sort_order"].toInt(), 3);
    EXPECT_EQ(pageTitles(runTask(service->fetchPages(doc))).first(), QStringLiteral("MAP 2"));

    // A document whose only page has no order: the next page is 1.
    const QString other = sqlDoc(project);
    sqlValue(QStringLiteral("insert into public.locmap_pages (document_id, page_type, "
                            "sort_order) values ($1::uuid, 'map', null)"),
             {other});
    const QString next = runTask(service->addPage(other, QStringLiteral("map"), std::nullopt));
    // With nothing but a null to go by, the highest order counts as 0 and the new page gets 1.
    // That differs from the first page of a new document, which createDoc puts at 0.
    EXPECT_EQ(dbRow(QStringLiteral("locmap_pages"), next)["sort_order"].toInt(), 1);
    EXPECT_TRUE(dbRow(QStringLiteral("locmap_pages"), next)["title"].isNull());
}

// Annotations come in the order they were added, also after one of them changed and for rows
// added in one statement.
TEST_F(LocmapServiceTest, AnnotationsKeepTheirDrawingOrder) {
    const QString doc = runTask(service->createDoc(QStringLiteral("D"), 1));
    const QString page = runTask(service->fetchPages(doc)).first().id;
    QStringList made;
    for (int i = 0; i < 4; ++i) {
        made << runTask(service->addAnnotation(page, QStringLiteral("set"), square(47 + i, 19),
                                               QStringLiteral("area")));
    }
    // Postgres writes a changed row as a new row version, so a read without an explicit order may
    // return it in another place. Changing the first two annotations would then move them behind
    // the others.
    runTask(service->updateGeometry(made[0], square(10, 10)));
    runTask(service->updateGeometry(made[1], square(11, 10)));
    QStringList read;
    for (const LocmapAnnotation &a : runTask(service->fetchAnnotations(page))) read << a.id;
    EXPECT_EQ(read, made);

    // now() stands still for a whole transaction, so rows added by one statement can share their
    // creation time. Twenty of them show that the order does not rest on the time alone.
    sqlValue(QStringLiteral("insert into public.locmap_annotations (page_id, kind, geometry, "
                            "label_content) select $1::uuid, 'marker', '{}', "
                            "jsonb_build_object('title', 'M' || g) from generate_series(1, 20) g"),
             {page});
    QStringList titles;
    for (const LocmapAnnotation &a : runTask(service->fetchAnnotations(page))) {
        // The four areas from above are still on the page but were added without label content, so
        // this check leaves them out and the twenty new rows remain.
        if (a.labelContent) titles << a.labelContent->value("title").toString();
    }
    ASSERT_EQ(titles.size(), 20);
    // The expected order is by number, M1, M2 and so on to M20. A sort by text would put M10 right
    // after M1, so an order taken from the titles would not pass either.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(titles[i], QStringLiteral("M%1").arg(i + 1));
}

// The writes of one page and its annotations, each column as sent.
TEST_F(LocmapServiceTest, WritesOfPagesAndAnnotations) {
    const QString doc = runTask(service->createDoc(QStringLiteral("D"), 1));
    LocmapPage page = runTask(service->fetchPages(doc)).first();

    // The fixed view keeps the keys it does not own; so does a raw write built on it.
    runTask(service->updateViewportRaw(
        page.id, QJsonObject{{"notes", QJsonArray{"a"}}, {"hidden_pins", QJsonArray{4, 9}}}));
    // Reads the page again so that the record handed to saveViewport carries the notes and hidden
    // pins just written; the record from before the raw write does not have them.
    page = runTask(service->fetchPages(doc)).first();
    const QJsonObject written = runTask(service->saveViewport(page, 47.25, 19.5, 15.5));
    const QJsonObject stored = dbRow(QStringLiteral("locmap_pages"), page.id)["viewport"].toObject();
    // saveViewport returns the viewport as it was stored, foreign keys included, so a caller can
    // go on with the result without another read.
    EXPECT_EQ(stored, written);
    EXPECT_EQ(stored["notes"].toArray(), QJsonArray{"a"});
    EXPECT_EQ(locmap_json::hiddenPins(stored), (QList<qint64>{4, 9}));
    EXPECT_EQ(stored["zoom"].toDouble(), 15.5);
    EXPECT_EQ(locmap_json::readCoord(stored["center"]), (locmap_json::Coord{47.25, 19.5}));
    // The write starts from the stored object and changes a single key, so the zoom of 15.5 is
    // part of what is sent. A caller of updateViewportRaw that means to keep the other keys has to
    // build its object this way.
    QJsonObject hidden = stored;
    hidden["hidden_pins"] = QJsonArray{4};
    runTask(service->updateViewportRaw(page.id, hidden));
    EXPECT_EQ(dbRow(QStringLiteral("locmap_pages"), page.id)["viewport"].toObject()["zoom"].toDouble(),
              15.5);

    const QString area = runTask(service->addAnnotation(page.id, QStringLiteral("set"),
                                                        square(47, 19), QStringLiteral("area")));
    // The location id is given twice: inside this object and as the last argument of addAnnotation
    // below. The first ends up in label_content, the second in the location_id column, and both
    // are checked.
    const QJsonObject content{{"location_id", 42}, {"title", "LOC 1 – MALOM"}, {"address", ""},
                              {"w3w", ""}, {"gmaps", ""}};
    const QString label = runTask(service->addAnnotation(
        page.id, QStringLiteral("set"), QJsonObject{{"anchor", locmap_json::coord(47.001, 19.0005)}},
        QStringLiteral("label"), content, 42));
    QJsonObject labelRow = dbRow(QStringLiteral("locmap_annotations"), label);
    EXPECT_EQ(labelRow["location_id"].toInt(), 42);
    EXPECT_EQ(labelRow["label_content"].toObject(), content);
    // A new annotation starts with an empty array of links, not with null. Missing label content,
    // on the other hand, is stored as null, as the area on the next line shows.
    EXPECT_EQ(labelRow["link_ids"].toArray(), QJsonArray{});
    EXPECT_TRUE(dbRow(QStringLiteral("locmap_annotations"), area)["label_content"].isNull());

    // Links, content and geometry are changed by three separate calls and read once after the last
    // of them. That shows that no call resets what an earlier one wrote.
    runTask(service->linkLabel(label, {area}));
    QJsonObject changed = content;
    changed["style"] = "warn";
    runTask(service->updateLabelContent(label, changed));
    runTask(service->updateGeometry(label, QJsonObject{{"anchor", locmap_json::coord(1, 2)},
                                                       {"rot", 15}}));
    labelRow = dbRow(QStringLiteral("locmap_annotations"), label);
    EXPECT_EQ(labelRow["link_ids"].toArray(), QJsonArray{area});
    EXPECT_EQ(labelRow["label_content"].toObject()["style"].toString(), QStringLiteral("warn"));
    EXPECT_EQ(labelRow["geometry"].toObject()["rot"].toInt(), 15);
    const QList<LocmapAnnotation> anns = runTask(service->fetchAnnotations(page.id));
    ASSERT_EQ(anns.size(), 2);
    // The label is second because the area was added first; the three changes to it have not moved
    // it.
    EXPECT_EQ(anns[1].linkIds, QStringList{area});

    runTask(service->updateExportMeta(doc, QJsonObject{{"theme", "zrb_gray"}, {"cover", false}}));
    const QJsonObject meta = runTask(service->fetchDocs()).first().exportMeta;
    EXPECT_EQ(locmap_json::exportTheme(meta), QStringLiteral("zrb_gray"));
    EXPECT_FALSE(locmap_json::exportCover(meta));

    // The area goes first and alone, which leaves the label on the page. So there is still an
    // annotation for deletePage to take along, and the count of 0 below is not true merely because
    // the page was already empty.
    runTask(service->deleteAnnotation(area));
    EXPECT_EQ(runTask(service->fetchAnnotations(page.id)).size(), 1);
    runTask(service->deletePage(page.id));
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_annotations where "
                                   "page_id = $1::uuid"),
                    {page.id}),
              0);
    EXPECT_TRUE(runTask(service->fetchPages(doc)).isEmpty());
}

// Deleting a document takes its pages and their annotations with it.
TEST_F(LocmapServiceTest, DeletingADocumentLeavesNoOrphans) {
    const QString doc = runTask(service->createDoc(QStringLiteral("D"), 1));
    // The page id is taken before the delete, since afterwards nothing leads from the document to
    // its annotations any more.
    const QString page = runTask(service->fetchPages(doc)).first().id;
    runTask(service->addAnnotation(page, QStringLiteral("set"), point(47, 19),
                                   QStringLiteral("marker")));
    runTask(service->deleteDoc(doc));
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_pages where "
                                   "document_id = $1::uuid"),
                    {doc}),
              0);
    // Counts by the remembered page id and not through a join with the pages. The page row is gone
    // by now, so a join would give 0 even if annotations had been left behind.
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_annotations where "
                                   "page_id = $1::uuid"),
                    {page}),
              0);
}

// What a copy holds, with its ids replaced by their positions, to compare two copies.
struct CopyShape {
    // The document row without its id and timestamps. Version, status and parent stay in, so this
    // part differs between a source and its copy; the tests compare it only by single values.
    QJsonObject doc;
    // The pages in ascending sort_order, each with its annotations in drawing order under the key
    // annotations. Ids are gone, so a faithful copy has an array equal to that of its source.
    QJsonArray pages;
};

// Reads the rows by SQL, past the service, and works in two passes. The first collects the
// annotations of the pages and gives each a position; the second removes the ids and rewrites the
// links as positions. The passes cannot be merged, because a link may name an annotation on a
// later page whose position is not known yet.
CopyShape shapeOf(const QString &docId) {
    CopyShape s;
    QJsonObject doc = QJsonDocument::fromJson(
        LocalBackend::shared()
            .sqlValue(QStringLiteral("select to_jsonb(d) - 'id' - 'created_at' - 'updated_at' "
                                     "from public.locmap_documents d where id = $1::uuid"),
                      {docId})
            .toUtf8()).object();
    s.doc = doc;
    // jsonb_agg gives null and not an empty array when there are no rows, hence the coalesce. The
    // order is ascending, the reverse of fetchPages, so a document's first map page with order 0
    // has index 0 here.
    const QJsonArray pages = QJsonDocument::fromJson(
        LocalBackend::shared()
            .sqlValue(QStringLiteral(
                          "select coalesce(jsonb_agg(jsonb_build_object('id', p.id, 'page_type', "
                          "p.page_type, 'title', p.title, 'viewport', p.viewport, 'sort_order', "
                          "p.sort_order) order by p.sort_order), '[]') from public.locmap_pages p "
                          "where p.document_id = $1::uuid"),
                      {docId})
            .toUtf8()).array();
    QHash<QString, QString> position;  // annotation id -> "page.index"
    QList<QJsonArray> perPage;
    for (int i = 0; i < pages.size(); ++i) {
        // seq is removed from the output but still sorts the rows, since each row gets its own and
        // a copy could not match it. The id stays in for the moment: the position map needs it,
        // and the second pass takes it out.
        const QJsonArray anns = QJsonDocument::fromJson(
            LocalBackend::shared()
                .sqlValue(QStringLiteral(
                              "select coalesce(jsonb_agg(to_jsonb(a) - 'created_at' - "
                              "'updated_at' - 'seq' - 'page_id' order by a.created_at, a.seq), "
                              "'[]') from public.locmap_annotations a where a.page_id = $1::uuid"),
                          {pages[i].toObject()["id"].toString()})
                .toUtf8()).array();
        // The second annotation of the first page, for example, gets 0.1. The same place in a copy
        // gets the same text, whatever the ids are.
        for (int j = 0; j < anns.size(); ++j)
            position.insert(anns[j].toObject()["id"].toString(), QStringLiteral("%1.%2").arg(i).arg(j));
        perPage << anns;
    }
    for (int i = 0; i < pages.size(); ++i) {
        QJsonObject p = pages[i].toObject();
        p.remove("id");
        QJsonArray anns;
        for (const QJsonValue &v : perPage[i]) {
            QJsonObject a = v.toObject();
            a.remove("id");
            QJsonArray links;
            // An id that belongs to none of this document's annotations becomes elsewhere. A copy
            // whose label still names the source's area would give elsewhere where the source
            // gives 0.1, and the comparison would fail.
            for (const QJsonValue &l : a["link_ids"].toArray())
                links.append(position.value(l.toString(), QStringLiteral("elsewhere")));
            a["link_ids"] = links;
            anns.append(a);
        }
        p["annotations"] = anns;
        s.pages.append(p);
    }
    return s;
}

// A document of three pages with viewports, an area, a marker and a label linked to the area.
QString richDocument(LocmapService &service, int version) {
    const QString doc = runTask(service.createDoc(QStringLiteral("Castle"), 3));
    // Set by SQL because createDoc takes only a title and a day. The version is the caller's
    // choice, so a test can tell a copy's number from that of a new document.
    LocalBackend::shared().sql(QStringLiteral("update public.locmap_documents set version = $2, "
                                              "export_meta = '{\"theme\": \"zrb_gray\"}', "
                                              "shoot_date = '2026-05-04' where id = $1::uuid"),
                               {doc, version});
    // Read while the document has just its first page. Once the other pages are added they come
    // before it, as fetchPages returns the highest order first, and first() would give the travel
    // page.
    const LocmapPage map = runTask(service.fetchPages(doc)).first();
    runTask(service.saveViewport(map, 47.5, 19.05, 16));
    const QString notes = runTask(service.addPage(doc, QStringLiteral("notes"), QStringLiteral("NOTES")));
    runTask(service.updateViewportRaw(notes, QJsonObject{{"notes", QJsonArray{"Kapu 7-kor", "Csendes"}}}));
    const QString travel = runTask(service.addPage(doc, QStringLiteral("travel"), QStringLiteral("TRAVEL")));
    runTask(service.updateViewportRaw(
        travel, QJsonObject{{"travel", QJsonObject{{"from", QJsonObject{{"lat", 47.1}, {"lng", 19.1}, {"cim", "BASE"}}},
                                                   {"to", QJsonObject{{"lat", 47.2}, {"lng", 19.2}, {"cim", "SET"}}}}}}));
    // The order of the four calls fixes the positions the copy test relies on: marker 0.0, area
    // 0.1, the area's label 0.2 and the marker's label 0.3.
    const QString marker = runTask(service.addAnnotation(map.id, QStringLiteral("unit_base"),
                                                         point(47.49, 19.04), QStringLiteral("marker")));
    const QString area = runTask(service.addAnnotation(map.id, QStringLiteral("set"),
                                                       square(47.5, 19.05), QStringLiteral("area")));
    const QString label = runTask(service.addAnnotation(
        map.id, QStringLiteral("set"), QJsonObject{{"anchor", locmap_json::coord(47.501, 19.0505)}},
        QStringLiteral("label"), QJsonObject{{"title", "LOC 1 – CASTLE"}, {"location_id", 9}}, 9));
    runTask(service.linkLabel(label, {area}));
    const QString markerLabel = runTask(service.addAnnotation(
        map.id, QStringLiteral("unit_base"), QJsonObject{{"anchor", locmap_json::coord(47.49, 19.04)}},
        QStringLiteral("label"), QJsonObject{{"title", "LOC 1 – UNIT BASE"}}));
    // Two links in one label, so that a copy has to carry over both the number of links and their
    // order.
    runTask(service.linkLabel(markerLabel, {marker, area}));
    return doc;
}

TEST_F(LocmapServiceTest, DuplicateAsVersionCopiesPagesAnnotationsAndLinks) {
    // Taken with version 2, so the expected 3 can be neither a default nor a version 1 counted up.
    const QString source = richDocument(*service, 2);
    const CopyShape before = shapeOf(source);

    QList<CopyShape> copies;
    // The same checks run for both ways of copying. The procedure is there in the first round; in
    // the second it is hidden and the service has to do the steps itself.
    for (const bool withProcedure : {true, false}) {
        SCOPED_TRACE(withProcedure ? "procedure" : "step by step");
        if (!withProcedure) hideProcedure();
        const QString copy = runTask(service->duplicateAsVersion(source));
        EXPECT_NE(copy, source);
        const QJsonObject row = dbRow(QStringLiteral("locmap_documents"), copy);
        // Both rounds expect 3, although the first has already left a version 3 behind. The number
        // is the source's version plus one, not one past the highest version among its copies.
        EXPECT_EQ(row["version"].toInt(), 3);
        EXPECT_EQ(row["status"].toString(), QStringLiteral("draft"));
        EXPECT_EQ(row["parent_doc_id"].toString(), source);
        EXPECT_EQ(row["created_by"].toString(), userId);
        EXPECT_EQ(row["project_id"].toString(), project);
        const CopyShape shape = shapeOf(copy);
        // The same pages and annotations, each label naming the copies of what it named.
        EXPECT_EQ(shape.pages, before.pages);
        const QJsonArray labels = shape.pages[0].toObject()["annotations"].toArray();
        ASSERT_EQ(labels.size(), 4);
        // Label 2 names the area at 0.1 and label 3 names the marker and the area. These fixed
        // values guard against a fault that the comparison above could miss, such as links lost
        // already in the source.
        EXPECT_EQ(labels[2].toObject()["link_ids"].toArray(), QJsonArray{"0.1"});
        EXPECT_EQ(labels[3].toObject()["link_ids"].toArray(), (QJsonArray{"0.0", "0.1"}));
        // No link points back at the source's annotations.
        EXPECT_EQ(count(QStringLiteral(
                            "select count(*) from public.locmap_annotations a join "
                            "public.locmap_pages p on p.id = a.page_id, "
                            "jsonb_array_elements_text(a.link_ids) l(v) join "
                            "public.locmap_annotations t on t.id = l.v::uuid join "
                            "public.locmap_pages tp on tp.id = t.page_id "
                            "where p.document_id = $1::uuid and tp.document_id <> $1::uuid"),
                        {copy}),
                  0);
        copies << shape;
        restoreProcedure();
    }
    // Compares the two results with each other, so that the service's own steps and the procedure
    // cannot drift apart unnoticed.
    EXPECT_EQ(copies[0].doc.value("version"), copies[1].doc.value("version"));
    EXPECT_EQ(copies[0].pages, copies[1].pages);
    // The source is unchanged.
    EXPECT_EQ(shapeOf(source).pages, before.pages);

    // An unnumbered document's copy is version 2.
    const QString plain = sqlDoc(project);
    EXPECT_EQ(dbRow(QStringLiteral("locmap_documents"),
                    runTask(service->duplicateAsVersion(plain)))["version"].toInt(),
              2);
}

// A failure half-way through the copy leaves no new document, on either path.
TEST_F(LocmapServiceTest, FailedCopyLeavesNoPartialVersion) {
    const QString source = richDocument(*service, 1);
    // last() is the page with the lowest order, here the map with order 0 that already holds the
    // four annotations of richDocument.
    const QString map = runTask(service->fetchPages(source)).last().id;
    // Has to be added before the trigger below exists, or this insert would be refused itself. It
    // is the fifth annotation of its page, so there are others before it to copy.
    runTask(service->addAnnotation(map, QStringLiteral("catering"), point(47, 19),
                                   QStringLiteral("marker")));
    // The function lets other rows through unchanged and raises an error for the category
    // catering. Thus the document and its pages can still be written, and the copy breaks off only
    // when it reaches that annotation.
    lb().sql(QStringLiteral(
        "create function public.kv_refuse_catering() returns trigger language plpgsql as "
        "$$ begin if new.category = 'catering' then raise exception 'refused copy'; end if; "
        "return new; end $$"));
    lb().sql(QStringLiteral("create trigger kv_refuse_catering before insert on "
                            "public.locmap_annotations for each row execute function "
                            "public.kv_refuse_catering()"));
    for (const bool withProcedure : {true, false}) {
        SCOPED_TRACE(withProcedure ? "procedure" : "step by step");
        if (!withProcedure) hideProcedure();
        EXPECT_THROW(runTask(service->duplicateAsVersion(source)), backend::QueryError);
        // A copy names its source in parent_doc_id, so a document left over from the broken copy
        // would be found here. Each round is checked on its own, before the next one starts.
        EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_documents where "
                                       "parent_doc_id = $1::uuid"),
                        {source}),
                  0);
        restoreProcedure();
    }
    // The trigger goes before its function, because Postgres refuses to drop a function that a
    // trigger still depends on.
    lb().sql(QStringLiteral("drop trigger kv_refuse_catering on public.locmap_annotations"));
    lb().sql(QStringLiteral("drop function public.kv_refuse_catering()"));
    // Looks for pages whose document no longer exists. Removing only the document row after a
    // failed copy would pass the count above but could leave such pages.
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_pages where "
                                   "document_id not in (select id from public.locmap_documents)")),
              0);
}

// A member of another team reaches no document, page or annotation of this team, even by id;
// the creator is always the caller.
TEST_F(LocmapServiceTest, AnotherTeamReachesNothingAndTheCreatorIsTheCaller) {
    const QString doc = richDocument(*service, 1);
    // last() is the map page, the one with annotations; the notes and travel pages come before it
    // and have none, so first() on the next line would have nothing to return.
    const QString page = runTask(service->fetchPages(doc)).last().id;
    const QString ann = runTask(service->fetchAnnotations(page)).first().id;

    const QString otherEmail = lb().uniqueEmail(QStringLiteral("locmap-other"));
    const QString otherUser = lb().createUser(otherEmail, password);
    const QString otherTeam = lb().createTeam(QStringLiteral("Másik ") + otherEmail, otherUser);
    const QString otherProject = lb().createProject(otherTeam, QStringLiteral("Más"));
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    // A client of its own with its own sign-in, so that the other user's session exists beside
    // that of service and both can be used in turn within the test.
    backend::BackendClient other(lb().url(), lb().anonKey(), options);
    runTask(other.initialize());
    runTask(other.auth().signInWithPassword(otherEmail, password));
    LocmapService theirs(other);

    // Reads: the project filter of this team and bare ids give nothing.
    EXPECT_TRUE(runTask(theirs.fetchDocs()).isEmpty());
    EXPECT_TRUE(runTask(theirs.fetchPages(doc)).isEmpty());
    EXPECT_TRUE(runTask(theirs.fetchAnnotations(page)).isEmpty());

    // Writes by id change nothing.
    const QJsonObject pageBefore = dbRow(QStringLiteral("locmap_pages"), page);
    const QJsonObject annBefore = dbRow(QStringLiteral("locmap_annotations"), ann);
    // None of these calls is expected to throw. For updates and deletes, row security hides the
    // rows the caller may not see, so the statement matches nothing and still succeeds. The rows
    // therefore have to be compared before and after; the lack of an error proves nothing.
    runTask(theirs.updateViewportRaw(page, QJsonObject{{"zoom", 3}}));
    runTask(theirs.updateGeometry(ann, point(0, 0)));
    runTask(theirs.linkLabel(ann, {}));
    runTask(theirs.updateExportMeta(doc, QJsonObject{{"theme", "x"}}));
    runTask(theirs.deleteAnnotation(ann));
    runTask(theirs.deletePage(page));
    runTask(theirs.deleteDoc(doc));
    EXPECT_EQ(dbRow(QStringLiteral("locmap_pages"), page), pageBefore);
    EXPECT_EQ(dbRow(QStringLiteral("locmap_annotations"), ann), annBefore);
    // This also covers deleteDoc: had it worked, there would be no row left to read the theme
    // from.
    EXPECT_EQ(dbRow(QStringLiteral("locmap_documents"), doc)["export_meta"].toObject()["theme"].toString(),
              QStringLiteral("zrb_gray"));

    // Inserts naming this team's project, document or page are refused; so is a copy.
    currentProject().set(projectValue(project));
    // Unlike the updates above, an insert that breaks the policy is an error, because there is a
    // new row to check and not merely a filter that finds nothing. The current project was set to
    // this team's for that purpose.
    EXPECT_THROW(runTask(theirs.createDoc(QStringLiteral("Betolakodó"), 1)), backend::QueryError);
    EXPECT_THROW(runTask(theirs.addPage(doc, QStringLiteral("map"), QStringLiteral("X"))),
                 backend::QueryError);
    EXPECT_THROW(runTask(theirs.addAnnotation(page, QStringLiteral("set"), point(1, 1),
                                              QStringLiteral("marker"))),
                 backend::QueryError);
    EXPECT_THROW(runTask(theirs.duplicateAsVersion(doc)), backend::QueryError);
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_documents where "
                                   "parent_doc_id = $1::uuid"),
                    {doc}),
              0);

    // A document moved into this team's project is refused too.
    currentProject().set(projectValue(otherProject));
    // The current project has to be the other team's own again, or this createDoc would be refused
    // like the one above.
    const QString own = runTask(theirs.createDoc(QStringLiteral("Saját"), 2));
    EXPECT_EQ(dbRow(QStringLiteral("locmap_documents"), own)["created_by"].toString(), otherUser);
    // Here the update does throw. The caller may see and change the old row, so it is matched, but
    // the row as it would be afterwards lies in a project the caller has no access to.
    EXPECT_THROW(runTask(other.from(QStringLiteral("locmap_documents"))
                             .update(QJsonObject{{"project_id", project}})
                             .eq(QStringLiteral("id"), own)
                             .execute()),
                 backend::QueryError);

    // The creator is the caller whatever the request says, also on a change.
    const QJsonObject forged = runTask(other.from(QStringLiteral("locmap_documents"))
                                           .insert(QJsonObject{{"project_id", otherProject},
                                                               {"title", "Hamis"},
                                                               {"created_by", userId}})
                                           .select(QStringLiteral("id, created_by"))
                                           .single());
    EXPECT_EQ(forged["created_by"].toString(), otherUser);
    // The request succeeds, yet the stored creator does not change. A client that sends created_by
    // gets no error and must not take the success as proof that the value was stored.
    runTask(other.from(QStringLiteral("locmap_documents"))
                .update(QJsonObject{{"created_by", userId}})
                .eq(QStringLiteral("id"), forged["id"].toString())
                .execute());
    EXPECT_EQ(dbRow(QStringLiteral("locmap_documents"), forged["id"].toString())["created_by"].toString(),
              otherUser);
}

// The list leaves the logo out of the export settings; the document read by id has it.
TEST_F(LocmapServiceTest, TheListLeavesTheLogoOutTheDocumentHasIt) {
    const QString doc = runTask(service->createDoc(QStringLiteral("Logós"), 2));
    // Besides a long logo the settings hold false, an empty string and a dash, values that a
    // careless filter might drop along with it.
    const QJsonObject meta{{"theme", "zrb_gray"}, {"cover", false}, {"h1", "FEJ"}, {"set", "-"},
                           {"loc", ""}, {"logo", QString(20000, QLatin1Char('A'))}};
    runTask(service->updateExportMeta(doc, meta));
    const QList<LocmapDoc> docs = runTask(service->fetchDocs());
    ASSERT_EQ(docs.size(), 1);
    QJsonObject withoutLogo = meta;
    withoutLogo.remove("logo");
    // Compares the whole object, so the list may leave out the logo and nothing else: the false
    // cover and the empty loc have to come through.
    EXPECT_EQ(docs[0].exportMeta, withoutLogo);
    const std::optional<LocmapDoc> full = runTask(service->fetchDoc(doc));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->exportMeta, meta);
    EXPECT_EQ(full->label(), QStringLiteral("Logós — D2 (v1)"));
    // An id without a document gives an empty optional and no exception, so callers have to check
    // the result before using it.
    EXPECT_FALSE(runTask(service->fetchDoc(QStringLiteral("00000000-0000-0000-0000-000000000000"))));
}

// Without a current project the list holds the user's documents of no project only, and a new
// document belongs to no project.
TEST_F(LocmapServiceTest, WithoutAProjectOnlyDocumentsOfNoProject) {
    // Created while the project is still set, so that there is a document of the same user which
    // the list must leave out once the project is cleared.
    const QString inProject = runTask(service->createDoc(QStringLiteral("Projektben"), 1));
    currentProject().set(std::nullopt);
    const QString loose = runTask(service->createDoc(QStringLiteral("Szabad"), std::nullopt));
    // The column is null, not an empty text. The filter for documents of no project has to test
    // for null, since in SQL a comparison with = never matches one.
    EXPECT_TRUE(dbRow(QStringLiteral("locmap_documents"), loose)["project_id"].isNull());
    const QList<LocmapDoc> docs = runTask(service->fetchDocs());
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0].id, loose);
    EXPECT_NE(docs[0].id, inProject);
}

}  // namespace
