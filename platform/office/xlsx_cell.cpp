#include "platform/office/xlsx_cell.h"

#include <QHash>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

// A cell is copied and stored by the hundred thousand; its size is most of a sheet's memory.
static_assert(sizeof(XlsxCell) <= 72, "XlsxCell grew");

namespace {

// The distinct values of one kind, numbered from 1 in the order they first appear (0 is "none").
// Numbers are handed out under a lock; a number's value is written before the number is, and
// never moves or changes, so reading it back needs no lock.
template <class T, class Key>
class Table {
public:
    // `own(key)` gives the value and the key to keep for a key seen the first time.
    template <class Own>
    quint16 intern(const Key &key, Own own, const char *what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = ids_.constFind(key); it != ids_.constEnd()) return *it;
        if (next_ > kMax) {
            throw std::length_error(std::string("a workbook cell table holds at most 65,535 ") +
                                    what);
        }
        const quint32 id = next_++;
        T *chunk = chunks_[id >> kChunkBits].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new T[kChunk]();
            chunks_[id >> kChunkBits].store(chunk, std::memory_order_release);
        }
        auto [value, kept] = own(key);
        chunk[id & (kChunk - 1)] = std::move(value);
        ids_.insert(std::move(kept), quint16(id));
        return quint16(id);
    }

    const T &at(quint16 id) const {
        return chunks_[id >> kChunkBits].load(std::memory_order_acquire)[id & (kChunk - 1)];
    }

private:
    static constexpr int kChunkBits = 8;
    static constexpr quint32 kChunk = 1u << kChunkBits;
    static constexpr quint32 kMax = 0xFFFF;

    std::mutex mutex_;
    QHash<Key, quint16> ids_;
    quint32 next_ = 1;
    std::array<std::atomic<T *>, (kMax + 1) / kChunk> chunks_{};
};

// Made once and never destroyed, so cells in static storage may still read it at exit.
Table<QString, QString> &texts() {
    static auto *table = new Table<QString, QString>();
    return *table;
}

Table<double, quint64> &sizes() {
    static auto *table = new Table<double, quint64>();
    return *table;
}

}  // namespace

quint16 XlsxStyleText::intern(const QString &text) {
    if (text.isEmpty()) return 0;
    // The table keeps a copy of its own: the given text may point into a literal.
    return texts().intern(
        text,
        [](const QString &t) {
            const QString owned(t.constData(), t.size());
            return std::pair{owned, owned};
        },
        "distinct style texts");
}

const QString &XlsxStyleText::textOf(quint16 id) {
    static const QString none;
    return id ? texts().at(id) : none;
}

quint16 XlsxFontSize::intern(double size) {
    quint64 bits = 0;
    std::memcpy(&bits, &size, sizeof bits);
    return sizes().intern(
        bits,
        [size](quint64 key) {
            return std::pair{size, key};
        },
        "distinct font sizes");
}

double XlsxFontSize::valueOf(quint16 id) {
    return sizes().at(id);
}

const QString &XlsxText::empty() {
    static const QString none;
    return none;
}

XlsxCell XlsxCell::_copy(const QString &newBorder) const {
    XlsxCell copy = *this;
    copy.border = newBorder;
    return copy;
}
