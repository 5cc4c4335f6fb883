#pragma once

#include <QHashFunctions>
#include <QStringView>
#include <cstring>

// A hash table key over text that the table does not own (a view into a message's own
// strings), with its hash worked out once: a lookup followed by an insert hashes the text once,
// and a rehash reads no text. The hash is a multiply-and-shift mix over four UTF-16 units at a
// time, seeded per run (QHashSeed::globalSeed), far cheaper than the library's SipHash on the
// short texts of mail headers (Message-IDs, subjects, names).
namespace mail_hash {

inline quint64 mix(quint64 h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

inline size_t hashOf(QStringView text) {
    static const quint64 seed = quint64(QHashSeed::globalSeed()) | 1;
    const char16_t *p = text.utf16();
    qsizetype n = text.size();
    quint64 h = seed ^ (quint64(n) * 0x9E3779B97F4A7C15ull);
    for (; n >= 4; n -= 4, p += 4) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    quint64 w = 0;
    if (n > 0) std::memcpy(&w, p, size_t(n) * sizeof(char16_t));
    return size_t(mix((h ^ w) * 0x94D049BB133111EBull));
}

struct Text {
    QStringView text;
    size_t hash = 0;
    Text() = default;
    explicit Text(QStringView t) : text(t), hash(hashOf(t)) {}
    friend bool operator==(const Text &a, const Text &b) {
        return a.hash == b.hash && a.text == b.text;
    }
};

inline size_t qHash(const Text &key, size_t seed = 0) noexcept {
    return key.hash ^ seed;
}

}  // namespace mail_hash
