/*
 * Checks that an Observable calls its listener on a changed value or an explicit notify.
 */
#include <QString>

#include <gtest/gtest.h>

#include "core/observable.h"

TEST(Observable, FiresOncePerRealChangeAndStopsWithItsContext) {
    Observable<QString> lang(QStringLiteral("en"));
    int fired = 0;
    {
        QObject context;
        lang.listen(&context, [&] { ++fired; });
        EXPECT_TRUE(lang.set(QStringLiteral("hu")));
        EXPECT_FALSE(lang.set(QStringLiteral("hu")));
        EXPECT_EQ(fired, 1);
        lang.notify();
        EXPECT_EQ(fired, 2);
    }
    // The context is destroyed by now, so the value changes but the count stays at 2.
    lang.set(QStringLiteral("en"));
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(lang.value(), QStringLiteral("en"));
}
