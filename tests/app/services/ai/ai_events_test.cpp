// The counter the assistant bumps after changing a recce.
#include <gtest/gtest.h>

#include "services/ai/ai_events.h"

TEST(AiEvents, EachNotifyRunsEveryListenerOnce) {
    QObject listener;
    int first = 0, second = 0;
    recceChanged().listen(&listener, [&] { ++first; });
    {
        QObject shortLived;
        recceChanged().listen(&shortLived, [&] { ++second; });
        const int start = recceChanged().value();
        notifyRecceChanged();
        EXPECT_EQ(recceChanged().value(), start + 1);
    }
    notifyRecceChanged();
    notifyRecceChanged();
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 1);  // a destroyed listener hears nothing more
}
