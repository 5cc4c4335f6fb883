// Value controls inside a guarded screen take the mouse wheel only once they have the focus.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/wheel.h"
#include "widgets/wheel_guard.h"

using testing_support::wheelOver;

namespace {

// A tall scrolling page holding one control, with room above and below it to scroll.
struct Page {
    QWidget window;
    QScrollArea *area = nullptr;
    // The layouts and the scroll area give the control a parent, so it is deleted together with
    // window and must not be used after the Page is gone. The spacings of 200 and 800 make the
    // content taller than the 300 high window, which gives the bar a range.
    Page(QWidget *control, bool guarded) {
        window.resize(400, 300);
        auto *outer = new QVBoxLayout(&window);
        area = new QScrollArea(&window);
        outer->addWidget(area);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->addSpacing(200);
        column->addWidget(control);
        column->addSpacing(800);
        area->setWidget(content);
        area->setWidgetResizable(true);
        if (guarded) guardWheelsWithin(&window);
        window.show();
        // A widget reports hasFocus() only in the active window, which the focused half of the
        // test depends on.
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        // Set after the events are processed, because the bar has its range only once the layout
        // is done; an earlier value would be cut to the old range. From 100 the page can move both
        // ways.
        area->verticalScrollBar()->setValue(100);
    }
    int scrolled() const { return area->verticalScrollBar()->value(); }
};

// make returns a new control without a parent, for a Page to take over. value reads its state as
// text, so that unlike controls can be compared in one loop; it casts without a check and must get
// a widget from the same entry's make.
struct Kind {
    const char *name;
    std::function<QWidget *()> make;
    std::function<QString(QWidget *)> value;
};

// The starting values leave room for a wheel step down: the lists begin on their first item, and
// the numbers lie above their minimum. A control already at its limit would not change, and the
// focused check would fail.
const std::vector<Kind> &kinds() {
    static const std::vector<Kind> all{
        {"drop-down",
         [] {
             auto *b = new QComboBox;
             b->addItems({"days", "hours", "weeks"});
             return b;
         },
         [](QWidget *w) { return static_cast<QComboBox *>(w)->currentText(); }},
        {"editable drop-down",
         [] {
             auto *b = new QComboBox;
             b->setEditable(true);
             b->addItems({"A", "B", "C"});
             return b;
         },
         [](QWidget *w) { return static_cast<QComboBox *>(w)->currentText(); }},
        {"spin box",
         [] {
             auto *b = new QSpinBox;
             b->setRange(0, 100);
             b->setValue(5);
             return b;
         },
         [](QWidget *w) { return QString::number(static_cast<QSpinBox *>(w)->value()); }},
        {"decimal spin box",
         [] {
             auto *b = new QDoubleSpinBox;
             b->setValue(2.5);
             return b;
         },
         [](QWidget *w) { return QString::number(static_cast<QDoubleSpinBox *>(w)->value()); }},
        {"date",
         [] { return new QDateEdit(QDate(2026, 5, 4)); },
         [](QWidget *w) { return static_cast<QDateEdit *>(w)->date().toString(Qt::ISODate); }},
        {"slider",
         [] {
             auto *s = new QSlider(Qt::Horizontal);
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget *w) { return QString::number(static_cast<QSlider *>(w)->value()); }},
    };
    return all;
}

TEST(WheelGuardTest, AnUnfocusedControlScrollsThePageAndAFocusedOneTakesTheWheel) {
    for (const Kind &kind : kinds()) {
        QWidget *control = kind.make();
        Page page(control, true);
        const QString before = kind.value(control);
        // The wheel gives it no focus on the way either.
        EXPECT_EQ(control->focusPolicy() & Qt::WheelFocus, Qt::StrongFocus) << kind.name;
        wheelOver(control, -120);
        EXPECT_EQ(kind.value(control), before) << kind.name;
        EXPECT_GT(page.scrolled(), 100) << kind.name;

        control->setFocus();
        ASSERT_TRUE(control->hasFocus()) << kind.name;
        // Read afresh, because the first wheel step has already moved the page on from 100.
        const int scrolled = page.scrolled();
        wheelOver(control, -120);
        EXPECT_NE(kind.value(control), before) << kind.name;
        EXPECT_EQ(page.scrolled(), scrolled) << kind.name;
    }
}

TEST(WheelGuardTest, ControlsOutsideAGuardedScreenAndScrollBarsAreLeftAsTheyAre) {
    auto *box = new QComboBox;
    box->addItems({"days", "hours"});
    Page open(box, false);
    wheelOver(box, -120);
    EXPECT_EQ(box->currentText(), "hours");

    // The page holds a plain widget, so what is tested is the scroll bar itself: it has to keep
    // taking the wheel without focus.
    Page guarded(new QWidget, true);
    QScrollBar *bar = guarded.area->verticalScrollBar();
    wheelOver(bar, -120);
    EXPECT_GT(bar->value(), 100);
}

}  // namespace
