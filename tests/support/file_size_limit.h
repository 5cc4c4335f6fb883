#pragma once

#include <sys/resource.h>
#include <csignal>

#include <gtest/gtest.h>

namespace testing_support {

// A full disk for the files this process writes, simulated by a limit on their size (a tmpfs of
// its own cannot be mounted without root): while it lives, no file can grow past `bytes`. The
// signal such a write raises is ignored, so the write itself fails. Covers every thread of the
// process, the kept files' writers among them.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved_;
        tight.rlim_cur = rlim_t(bytes);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    ~FileSizeLimit() { lift(); }
    // Room again.
    void lift() {
        if (lifted_) return;
        lifted_ = true;
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
    bool lifted_ = false;
};

}  // namespace testing_support
