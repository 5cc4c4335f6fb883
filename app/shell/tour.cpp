/*
 * Runs a guided tour as a dimming overlay across a window, with a text bubble and a cut-out around
 * the control being explained. indit() builds the step list and the overlay, which keeps the steps
 * the user may see and walks through them: lepesre() fills the bubble and requests the step's tab,
 * and after a wait celKeres() looks up the anchor and moves the cut-out and the bubble. Anchors
 * are widgets marked beforehand through horgonyoz(); a step whose anchor is not found is still
 * shown, with the bubble centred. Closing the overlay emits bezarult, on which the tour is stored
 * as completed.
 */
#include "shell/tour.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "l10n/key_text.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/intro_splash.h"
#include "theme/theme.h"
#include "theme/text_size.h"

// ---------------------------------------------------------------------------------------------
// TourVezerlo

QHash<QString, QString> &TourVezerlo::kulcsok() {
    static QHash<QString, QString> registry;
    return registry;
}

// Gives the stored form of an anchor name, adding it to the registry on first use: "tab_pool"
// becomes "tour_tab_pool". Marking and searching both go through here, so the two sides cannot
// disagree on the prefix.
QString TourVezerlo::kulcs(const QString &name) {
    auto &registry = kulcsok();
    auto it = registry.find(name);
    if (it == registry.end()) it = registry.insert(name, QStringLiteral("tour_") + name);
    return it.value();
}

// The mark is a dynamic property on the widget itself, so it disappears with the widget and needs
// no unregistering. Marking a widget again replaces its earlier name.
void TourVezerlo::horgonyoz(QWidget *widget, const QString &name) {
    if (widget) widget->setProperty(kHorgonyProperty, kulcs(name));
}

// Finds the first widget below the window that carries the name and can be seen at least in part.
// Several widgets may share a name, for instance in alternative layouts; hidden, empty or
// scrolled-away ones are passed over. Null means that none qualifies at the moment.
QWidget *TourVezerlo::horgonyKeres(QWidget *window, const QString &name) {
    if (!window) return nullptr;
    const QString key = kulcs(name);
    const auto candidates = window->findChildren<QWidget *>();
    for (QWidget *w : candidates) {
        // A widget without the property yields an empty string, which never equals a key because
        // of the prefix.
        if (w->property(kHorgonyProperty).toString() != key) continue;
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        // Some part of it must lie inside every ancestor up to the window (not scrolled away).
        QRect visible(w->mapTo(window, QPoint(0, 0)), w->size());
        // Clips the widget's rectangle by each ancestor in turn, all in window coordinates. In a
        // scroll area starting at x 0, a button 100 wide at x -60 keeps 40 pixels and qualifies;
        // at x -120 nothing is left, the rectangle becomes invalid and the loop ends early.
        for (QWidget *p = w->parentWidget(); p && visible.isValid(); p = p->parentWidget()) {
            const QRect pr =
                p == window ? window->rect() : QRect(p->mapTo(window, QPoint(0, 0)), p->size());
            visible &= pr;
            if (p == window) break;
        }
        if (visible.isEmpty()) continue;
        return w;
    }
    return nullptr;
}

// Builds the whole tour in display order, without regard to the user's rights; the overlay filters
// it later. Each step gives its tab, its anchor, a title and a text, where the first two may be
// absent. The texts are translated during this call, so a language change affects the next tour
// and not one already running.
QList<TourLepes> TourVezerlo::teljesTura() {
    using kestrova::tr;
    // The literals hold accented letters, so they are decoded as UTF-8. tr receives the Hungarian
    // text itself: editing a literal also changes what is looked up for the translation.
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    const auto none = std::optional<QString>{};
    const auto &project = currentProject().value();
    // Read once per call; without a current project a general phrase takes the place of its name.
    const QString projectName = project ? project->nev : tr(s("a projekted"));

    QList<TourLepes> steps;
    steps.append({none, none, tr(s("Üdv a Kestrova-ben!")),
                  tr(s("Végigvezetlek a felületen — 2 perc, és tudni fogod, mi hol van. Bármikor "
                       "kiléphetsz, és a Beállításokból újraindíthatod."))});
    // The text is joined from separate pieces so that the project name stands between two
    // translated parts and is not itself sent through tr.
    steps.append({none, s("projektvalto"), tr(s("Projektváltó")),
                  tr(s("Itt látod, melyik produkción dolgozol most")) + s(" — ") + projectName +
                      s(". ") +
                      tr(s("Ha több projekted van, innen válthatsz: minden adat (helyszínek, "
                           "budget, stáb) projektenként külön él."))});
    steps.append({none, s("nyelv"), tr(s("Nyelv")),
                  tr(s("Magyar és angol között váltasz. A stábtagoknak külön-külön beállítható — "
                       "a te választásod csak rád vonatkozik."))});
    steps.append({none, s("tema"), tr(s("Világos / sötét téma")),
                  tr(s("Kültéri bejáráson a világos, vágóban a sötét a kényelmesebb."))});
    steps.append({none, s("beallitasok"), tr(s("Beállítások")),
                  tr(s("Általános beállítások, levelezés, megjelenítés — és innen tudod ezt a "
                       "bemutatót újra elindítani."))});
    steps.append({s("pool"), s("tab_pool"), s("Location Pool"),
                  tr(s("A helyszín-adatbázisod. Itt gyűjtöd a bejárt helyszíneket képekkel, címmel, "
                    "kontakttal, árral és szerződés-állapottal. Ez a rendszer szíve — a többi fül "
                    "innen dolgozik."))});
    // A tab without an anchor: the pool screen stays open, the whole window is dimmed and the
    // bubble sits in the centre. The two steps that follow work the same way.
    steps.append({s("pool"), none, tr(s("Helyszín-kártyák")),
                  tr(s("Minden kártyán ott a státusz (Yes/No/Talán), a set neve és a kódnév, "
                       "valamint három ikon: szerződés · számla · utalás. Piros = még semmi, "
                       "sárga = folyamatban, zöld = kész — így egy pillantásra látod, hol tart az "
                       "ügyintézés."))});
    steps.append({s("pool"), none, tr(s("Nézetek és keresés")),
                  tr(s("Rács, lista és mappa-nézet között válthatsz. A kereső a névben, kódnévben "
                       "és címben is keres; a szűrővel státusz szerint szűkíthetsz."))});
    steps.append({s("pool"), none, tr(s("Import és Export")),
                  tr(s("Az „Import from folder\" egy Dropbox- vagy helyi mappából tölti be a "
                       "fotókat, és kódnév alapján párosítja a helyszínekhez. Az Export teljesen "
                       "testreszabható Excelt készít — te döntöd el, mely oszlopok kerüljenek "
                       "bele."))});
    steps.append({s("map"), s("tab_map"), s("Map"),
                  tr(s("A helyszínek térképen. Rétegeket kapcsolhatsz, rajzolhatsz és mérhetsz "
                    "rajta — és megoszthatod egy linkkel a stábbal."))});
    steps.append({s("recce"), s("tab_recce"), s("Recce Planner"),
                  tr(s("A bejárások (recce) megtervezése: megállók sorrendje, időpontok, útvonal. Az "
                    "AI is tud segíteni optimális sorrendet javasolni, a kész tervet pedig PDF-ben "
                    "vagy linken küldöd a stábnak."))});
    steps.append({s("locmap"), s("tab_locmap"), s("Map Planner"),
                  tr(s("Forgatási helyszínrajzok készítése: unit base, tech base, parkolók, "
                    "kamera-pozíciók — profi, nyomtatható LocMap PDF-ek, napokra bontva."))});
    steps.append({s("email"), s("tab_email"), s("Email"),
                  tr(s("Teljes levelezőkliens az appban. Több fiókot is beköthetsz (Gmail, saját "
                    "cím), és a „Minden beérkező\" nézetben egyben látod őket — vagy "
                    "külön-külön."))});
    steps.append({s("budget"), s("tab_budget"), s("Budget"),
                  tr(s("A költségvetés öt modulja: Location (helyszín-díjak), Security (őrzés), Team "
                    "(stáb-bérek), Petty Cash (készpénz) és Topsheet (összesítő)."))});
    steps.append({s("budget"), none, tr(s("Verziók és zárolás")),
                  tr(s("Minden modulnak saját verziói vannak. A munkapéldányt szabadon "
                       "szerkeszted, majd lezárod — a lezárt verzió többé nem változik, így a "
                       "megrendelőnek kiküldött szám mindig visszakereshető."))});
    // The key names are adapted after the translation, so tr still looks up the text exactly as
    // written here, with its "Cmd" forms.
    steps.append({s("budget"), none, tr(s("Szerkesztés a táblázatokban")),
                  kestrova::withPlatformKeys(
                      tr(s("A táblázatokban ugyanúgy dolgozol, mint egy táblázatkezelőben: "
                           "nyilakkal lépkedsz, gépelsz, Cmd+C/Cmd+V-vel másolsz (akár "
                           "Excelből), Cmd+Z visszavon. A Security rácsban a kijelölt cellák "
                           "értéke alul pénzben is megjelenik.")))});
    steps.append({s("timesheet"), s("tab_timesheet"), s("Timesheet"),
                  tr(s("A tényleges munkanapok, túlóra és km rögzítése. Alapból mindenki csak a "
                    "SAJÁT sorát látja és tölti — a csapatvezető látja mindenkiét, és a terv/tény "
                    "eltérést is."))});
    steps.append({s("docs"), s("tab_docs"), s("Docs"),
                  tr(s("A projekt közös fájltára: mappák, húzd-és-ejtsd, szerződések. Ide kerülnek az "
                         "exportok és a szerződés-dokumentumok is."))});
    steps.append({s("todo"), s("tab_todo"), s("Todo & Calendar"),
                  tr(s("Közös teendőlista és naptár a stábnak: feladatot oszthatsz ki, határidőt "
                    "adhatsz, és a naptár Apple/Google naptárba is szinkronizálható."))});
    steps.append({s("profile"), s("tab_profile"), s("Profile"),
                  tr(s("A saját fiókod: adatok, számlázás, sablonjaid és privát archívumod (ezeket "
                    "más nem látja), a csapat meghívása és jogosultságai, valamint a teljes "
                    "projekt mentése ZIP-be."))});
    // This step names no tab, so whichever tab was opened last stays visible behind it.
    steps.append({none, s("ai"), tr(s("AI asszisztens")),
                  tr(s("A beépített asszisztens: kereshet helyszínt, bejárást tervezhet, megállókat "
                    "adhat hozzá — egyszerűen mondd el neki, mit szeretnél. A használat a csapat "
                    "AI-kreditjéből fogy."))});
    steps.append({none, none, tr(s("Ennyi volt!")),
                  tr(s("Ha elakadsz, a Beállításokból bármikor újraindíthatod ezt a bemutatót. "
                       "Jó munkát!"))});
    return steps;
}

// Decides whether a step belongs in this user's tour. Steps without a tab and the profile step
// always do; other tabs need a current team that grants them. Without a team, 8 of the 22 steps
// remain: the seven without a tab and the profile.
bool TourVezerlo::fulLathato(const std::optional<QString> &tabKey) {
    if (!tabKey) return true;
    const QString &key = *tabKey;
    const auto &team = currentTeam().value();
    if (!team) return key == QStringLiteral("profile");
    if (key == QStringLiteral("profile")) return true;
    return team->canShellTab(key);
}

bool TourVezerlo::mrKesz() {
    const auto store = AppPaths::settings();
    // Settings that cannot be read count as completed. Otherwise the stored mark would look absent
    // and the tour could return at every start.
    if (!store || store->status() != QSettings::NoError) return true;
    const QVariant value = store->value(QString::fromLatin1(kKeszKulcs));
    // No stored value means that the tour has not been closed yet on these settings.
    if (!value.isValid()) return false;
    return value.toBool();
}

// Called on the overlay's bezarult signal, so skipping or pressing Escape counts as completion
// just as reaching the last step does.
void TourVezerlo::kesznekJelol() {
    AppPaths::saveSetting(QString::fromLatin1(kKeszKulcs), true);
}

// Starts the tour over the window that holds the context widget, or returns the overlay already
// open there. Null means either that there is no context or that the start has been put off until
// the splash is gone. The overlay belongs to the window and deletes itself after closing, so a
// caller must not keep the plain pointer beyond that.
TourOverlay *TourVezerlo::indit(QWidget *context) {
    if (!context) return nullptr;
    QWidget *window = context->window();
    // An overlay that is already closing still exists while it fades out. It is skipped here, so
    // the tour can be restarted at once from its own end.
    for (auto *open : window->findChildren<TourOverlay *>(Qt::FindDirectChildrenOnly))
        if (!open->lezarva()) return open;
    // The intro splash covers the window: the tour starts once it has gone, never over it.
    for (auto *splash : window->findChildren<IntroSplash *>()) {
        // A splash that is hidden does not cover anything and must not hold up the start.
        if (!splash->isVisible()) continue;
        // The context may be deleted while the splash is still up. The guarded pointer and the use
        // of the context as receiver both keep the delayed call from reaching a dead widget.
        QPointer<QWidget> later(context);
        QObject::connect(
            splash, &QObject::destroyed, context,
            [later] {
                if (later) indit(later);
            },
            Qt::QueuedConnection);
        // The queued call runs after the splash's destructor has finished, so the search no longer
        // finds it. If several starts were put off, the first opens the overlay and the later ones
        // get that same overlay back.
        return nullptr;
    }
    auto steps = teljesTura();
    if (steps.isEmpty()) return nullptr;
    auto *overlay = new TourOverlay(std::move(steps), window);
    // Connected first, so the completion is stored before anyone else hears of the close.
    QObject::connect(overlay, &TourOverlay::bezarult, [] { kesznekJelol(); });
    return overlay;
}

// Computes the bubble's rectangle in overlay coordinates from the area, the optional target and
// the bubble's height. It changes no state, so elrendez() can call it again once a new width has
// altered the height.
QRect TourVezerlo::buborekHelye(QSize terulet, const std::optional<QRect> &cel, int magassag) {
    constexpr int margo = 16;
    constexpr int tav = 16;
    const int W = terulet.width();
    const int H = terulet.height();
    int width = TourBuborek::kSzelesseg;
    int left;
    // The bubble needs its width plus 16 pixels on either side. When a 200 pixel area is too
    // narrow for that, the width is limited to 168 and left becomes 16. An area of 20 has no room
    // for margins at all, so the bubble takes the full 20 from left 0.
    if (W < width + 2 * margo) {
        // Too narrow for the usual range: centred, and narrowed when the window is narrower still.
        width = std::max(1, std::min(width, W - 2 * margo > 0 ? W - 2 * margo : W));
        left = std::max(0, (W - width) / 2);
    } else if (cel) {
        // Centred under the target but held within the margins. The branch above guarantees that
        // the upper bound is not below the lower one, which std::clamp requires.
        left = std::clamp(cel->x() + cel->width() / 2 - width / 2, margo, W - width - margo);
    } else {
        left = (W - width) / 2;
    }
    // A bubble taller than the area would make the upper limit of the final clamp negative; the
    // inner max keeps it at 0, so such a bubble starts at the top edge.
    int top;
    if (!cel) {
        top = (H - magassag) / 2;
    } else {
        const int bottom = cel->y() + cel->height();
        // Below the target when more than 230 pixels are free there, otherwise above. In a height
        // of 800, a target ending at 140 leaves 660, so top is 156. A target from 700 to 740
        // leaves 60, so a bubble 180 high goes to 700 - 16 - 180 = 504.
        if (H - bottom > 230)
            top = bottom + tav;
        else
            top = cel->y() - tav - magassag;
    }
    // Whatever the target, the bubble stays inside the window.
    top = std::clamp(top, 0, std::max(0, H - magassag));
    return {left, top, width, magassag};
}

// ---------------------------------------------------------------------------------------------
// ReflektorFesto

bool ReflektorFesto::setCel(const std::optional<QRect> &cel) {
    // The result tells the caller whether a repaint is needed. An unchanged target, including none
    // after none, returns false.
    if (cel == cel_) return false;
    cel_ = cel;
    return true;
}

// Dims the area, leaving a rounded opening around the target with an accent-coloured frame.
// Without a target the dimming is unbroken. Painter state is saved and restored on both paths, so
// the caller's pen, brush and hints survive.
void ReflektorFesto::fest(QPainter &painter, const QRect &terulet) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!cel_) {
        painter.fillRect(terulet, QColor::fromRgba(kHomaly));
        painter.restore();
        return;
    }
    // The opening is larger than the target by kRes on each side, so the frame does not touch the
    // control.
    const QRectF hole = QRectF(*cel_).adjusted(-kRes, -kRes, kRes, kRes);
    QPainterPath holePath;
    holePath.addRoundedRect(hole, kSarok, kSarok);
    QPainterPath dim;
    // With the odd-even rule, a point inside the opening lies within both shapes, counts twice and
    // stays unpainted; a point outside the opening counts once and is dimmed.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(terulet);
    dim.addPath(holePath);
    painter.fillPath(dim, QColor::fromRgba(kHomaly));
    QPen pen(QColor::fromRgba(Kvo::accent), kKeret);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(holePath);
    painter.restore();
}

// ---------------------------------------------------------------------------------------------
// TourBuborek

TourBuborek::TourBuborek(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("tourBuborek"));
    setFixedWidth(kSzelesseg);
    // The ground and outline are drawn in paintEvent, so the style sheet must not paint a
    // background as well.
    setAttribute(Qt::WA_StyledBackground, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 14, 12);
    layout->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    cim_ = new QLabel(this);
    cim_->setObjectName(QStringLiteral("tourCim"));
    cim_->setWordWrap(true);
    QFont titleFont = cim_->font();
    text_size::apply(titleFont, 16);  // 15.5 px, rounded to whole pixels
    titleFont.setWeight(QFont::ExtraBold);
    cim_->setFont(titleFont);
    szamlalo_ = new QLabel(this);
    szamlalo_->setObjectName(QStringLiteral("tourSzamlalo"));
    QFont counterFont = szamlalo_->font();
    text_size::apply(counterFont, 12);
    szamlalo_->setFont(counterFont);
    head->addWidget(cim_, 1);
    head->addWidget(szamlalo_, 0, Qt::AlignTop | Qt::AlignRight);
    layout->addLayout(head);
    layout->addSpacing(8);

    szoveg_ = new QLabel(this);
    szoveg_->setObjectName(QStringLiteral("tourSzoveg"));
    szoveg_->setWordWrap(true);
    // Rich text is needed for the line height that mutat() sets, which is why mutat() has to
    // escape the step's text.
    szoveg_->setTextFormat(Qt::RichText);
    QFont bodyFont = szoveg_->font();
    text_size::apply(bodyFont, 13);
    szoveg_->setFont(bodyFont);
    layout->addWidget(szoveg_);
    layout->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    // The three buttons have no captions yet; mutat() sets them at each step, since the last one
    // depends on the position in the tour.
    kihagy_ = new QPushButton(this);
    kihagy_->setObjectName(QStringLiteral("tourKihagyom"));
    kihagy_->setProperty(kvoButtonProperty, KvoButton::text);
    kihagy_->setFlat(true);
    vissza_ = new QPushButton(this);
    vissza_->setObjectName(QStringLiteral("tourVissza"));
    vissza_->setProperty(kvoButtonProperty, KvoButton::text);
    vissza_->setFlat(true);
    tovabb_ = new QPushButton(this);
    tovabb_->setObjectName(QStringLiteral("tourTovabb"));
    tovabb_->setProperty(kvoButtonProperty, KvoButton::filled);
    tovabb_->setDefault(true);
    buttons->addWidget(kihagy_);
    buttons->addStretch(1);
    buttons->addWidget(vissza_);
    buttons->addSpacing(4);
    buttons->addWidget(tovabb_);
    layout->addLayout(buttons);

    // The clicks are only passed on as signals. The overlay decides what they mean, so the bubble
    // knows nothing of the step list.
    connect(kihagy_, &QPushButton::clicked, this, &TourBuborek::kihagy);
    connect(vissza_, &QPushButton::clicked, this, &TourBuborek::vissza);
    connect(tovabb_, &QPushButton::clicked, this, &TourBuborek::tovabb);
    // Must come after the labels and the skip button have been created, because it styles them.
    szinez();
}

// Fills the bubble for one step. sorszam counts from 0 and osszes is the number of steps actually
// shown, so index 0 of 22 reads "1/22".
void TourBuborek::mutat(const TourLepes &lepes, int sorszam, int osszes) {
    cim_->setText(lepes.cim);
    szamlalo_->setText(QStringLiteral("%1/%2").arg(sorszam + 1).arg(osszes));
    nyersSzoveg_ = lepes.szoveg;
    // Escaping makes characters such as < or & in the text, which may include a project name,
    // appear literally instead of being read as markup.
    szoveg_->setText(QStringLiteral("<div style=\"line-height:145%\">%1</div>")
                         .arg(lepes.szoveg.toHtmlEscaped()));
    kihagy_->setText(kestrova::tr(QStringLiteral("Kihagyom")));
    vissza_->setText(kestrova::tr(QStringLiteral("Vissza")));
    vissza_->setVisible(sorszam > 0);
    // With 22 steps, index 20 still offers the next step because 21 < 22; index 21 is the last and
    // gets the closing caption.
    tovabb_->setText(sorszam + 1 < osszes ? kestrova::tr(QStringLiteral("Tovább"))
                                          : kestrova::tr(QString::fromUtf8("Kész")));
    // The new text may wrap to another number of lines, so the height is worked out again at the
    // present width.
    szelessegre(width());
}

// Fixes the width and then the height that the wrapped text needs at that width. The overlay has
// no layout to size its bubble, so without this a longer text would be cut off.
void TourBuborek::szelessegre(int szelesseg) {
    setFixedWidth(szelesseg);
    QLayout *l = layout();
    setFixedHeight(l->hasHeightForWidth() ? l->totalHeightForWidth(szelesseg)
                                          : l->totalSizeHint().height());
}

// The colours are written into the style sheets as fixed values, in a form that keeps the alpha
// channel. They do not follow a theme change on their own; changeEvent() calls this again.
void TourBuborek::szinez() {
    const KvoTokens &t = Kvo::t(this);
    const auto color = [](QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexArgb); };
    cim_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color(t.text)));
    szamlalo_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(t.faint)));
    szoveg_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(t.text2)));
    kihagy_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(color(t.faint)));
}

void TourBuborek::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Avoid recursion: the style sheets set here cause style changes of the children only.
        szinez();
    }
}

void TourBuborek::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ground = Kvo::isDarkAt(this) ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white);
    QColor outline = QColor::fromRgba(Kvo::accent);
    outline.setAlphaF(0.6);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(ground);
    // A 1 pixel pen is centred on its path. The inset of half a pixel puts the line fully on the
    // outermost pixels, where otherwise half of it would be cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// ---------------------------------------------------------------------------------------------
// TourOverlay

TourOverlay::TourOverlay(QList<TourLepes> lepesek, QWidget *window)
    : QWidget(window), lepesek_(std::move(lepesek)) {
    setObjectName(QStringLiteral("tourOverlay"));
    setAttribute(Qt::WA_NoMousePropagation);
    // Lets the overlay accept the setFocus() call below, taking the keyboard away from the
    // controls it covers.
    setFocusPolicy(Qt::StrongFocus);
    // The steps are fixed now: a change of rights or team during the tour changes nothing.
    for (const auto &step : lepesek_)
        if (TourVezerlo::fulLathato(step.ful)) l_.append(step);

    buborek_ = new TourBuborek(this);
    connect(buborek_, &TourBuborek::tovabb, this, &TourOverlay::tovabbLep);
    connect(buborek_, &TourBuborek::vissza, this, &TourOverlay::visszaLep);
    connect(buborek_, &TourBuborek::kihagy, this, &TourOverlay::bezar);

    if (window) {
        // The overlay has the window's own origin and size, so a position mapped to the window can
        // be used for painting here unchanged. The event filter keeps this true when the window is
        // resized.
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
    // Escape closes the tour wherever the window's focus is (the overlay covers it all).
    qApp->installEventFilter(this);
    // Fills the bubble before the first frame so that it has its real height when it is placed. No
    // tab is requested and no anchor searched yet; lepesre(0) does that from the event loop.
    if (!l_.isEmpty()) buborek_->mutat(l_.first(), 0, int(l_.size()));
    elrendez();

    // The widget owns its graphics effect, so replacing or clearing it later also deletes this
    // object.
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kBeuszasMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Once fully shown the effect goes, so the overlay paints directly again.
    connect(fade, &QPropertyAnimation::finished, this, [this] {
        if (!lezarva_) setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    raise();
    show();
    setFocus();
    // After the first frame, move to the first step (unless a move was made meanwhile).
    QTimer::singleShot(0, this, [this] {
        if (lepesSzam_ == 0) lepesre(0);
    });
}

// Moves to step i, counted within the filtered list. An index out of range or a tour already
// closing is ignored. The bubble changes at once, while the cut-out stays on the old target until
// the delayed search has run.
void TourOverlay::lepesre(int i) {
    if (lezarva_ || i < 0 || i >= l_.size()) return;
    aktualis_ = i;
    // Numbers the moves so that a pending search can tell whether it is outdated. If Next is
    // pressed twice quickly, as moves 4 and 5, the timer of move 4 finds 5 and does nothing.
    const int move = ++lepesSzam_;
    const TourLepes &step = l_[i];
    buborek_->mutat(step, i, int(l_.size()));
    elrendez();
    if (step.ful) {
        auto &request = shellTabRequest();
        // When set reports no change, the request is still announced. Successive steps of one tab,
        // such as the four for the pool, thus bring that tab back if the shell has left it
        // meanwhile.
        if (!request.set(*step.ful)) request.notify();
    }
    // The search waits because the anchor may not be visible until the shell has switched tabs and
    // laid out the page; steps with a tab have a waiting time of their own. The timer is bound to
    // the overlay and lapses if it is deleted.
    QTimer::singleShot(step.ful ? kFulVarasMs : kVarasMs, this, [this, move] {
        if (lezarva_ || move != lepesSzam_) return;
        celKeres();
    });
}

// Looks up the current step's anchor and applies it. A step without one, or whose anchor is hidden
// or missing, clears the target, which removes the cut-out and centres the bubble.
void TourOverlay::celKeres() {
    if (aktualis_ < 0 || aktualis_ >= l_.size()) return;
    const TourLepes &step = l_[aktualis_];
    std::optional<QRect> target;
    if (step.horgony) {
        QWidget *window = parentWidget();
        if (QWidget *anchor = TourVezerlo::horgonyKeres(window, *step.horgony))
            target = QRect(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
    }
    if (festo_.setCel(target)) update();
    // Needed even when the target is unchanged, since a resize may have altered the space around
    // it.
    elrendez();
}

// Places the bubble for the present size and target. Width and height depend on each other, so a
// changed width is applied first and the position is then computed again from the new height. This
// also widens the bubble again when the window grows.
void TourOverlay::elrendez() {
    QRect place = TourVezerlo::buborekHelye(size(), festo_.cel(), buborek_->height());
    if (place.width() != buborek_->width()) {
        // A narrow window: the text wraps anew, so the height changes too.
        buborek_->szelessegre(place.width());
        place = TourVezerlo::buborekHelye(size(), festo_.cel(), buborek_->height());
    }
    buborek_->setGeometry(place);
    buborek_->raise();
}

// Past the last step, or with no steps at all, this closes the tour.
void TourOverlay::tovabbLep() {
    if (aktualis_ + 1 < l_.size())
        lepesre(aktualis_ + 1);
    else
        bezar();
}

void TourOverlay::visszaLep() {
    if (aktualis_ > 0) lepesre(aktualis_ - 1);
}

// Ends the tour once; further calls during the fade-out return at once. The signal goes out before
// the fade, so the completion is stored even if the window disappears before the animation ends.
void TourOverlay::bezar() {
    if (lezarva_) return;
    lezarva_ = true;
    // Both filters go before the fade, so Escape reaches the window's controls again while the
    // overlay is still disappearing.
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    qApp->removeEventFilter(this);
    emit bezarult();
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    // Installing this effect deletes a fade-in effect that may still be running. The lezarva_ test
    // in the constructor's handler keeps the fade-in from removing the new one.
    setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kBeuszasMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] {
        hide();
        // Deferred, because this runs inside the finished signal of an animation that the overlay
        // owns.
        deleteLater();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void TourOverlay::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    festo_.fest(painter, rect());
}

// Serves both filters, the one on the application for Escape and the one on the window for its
// size. The event type is tested before the cast to QKeyEvent, because events of other kinds pass
// through here too.
bool TourOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && !lezarva_ &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && parentWidget()) {
        // Only a key meant for this window, with no dialog over it.
        auto *target = qobject_cast<QWidget *>(watched);
        // A key press that is still on its way to a QWindow fails the widget cast and passes
        // through; it is handled once it reaches a widget. Keys for other windows, or while a
        // modal dialog is open, are left alone.
        if (target && target->window() == parentWidget()->window() && !QApplication::activeModalWidget()) {
            bezar();
            // Consumes the key, so the focused control does not act on the same Escape.
            return true;
        }
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize && !lezarva_) {
        // The overlay's size must be updated first, because the placement of the bubble is
        // computed from it.
        setGeometry(parentWidget()->rect());
        // The controls moved with the window: look for the target again.
        celKeres();
    }
    return QWidget::eventFilter(watched, event);
}

// Swallows clicks on the dimmed area, so they neither reach the controls underneath nor move or
// close the tour.
void TourOverlay::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

// Accepted like the press, so that no half of a click is passed on.
void TourOverlay::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
}
