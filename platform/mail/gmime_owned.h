#pragma once
// GMime's headers and the owners of its objects, for the files that call GMime directly.
// GMime's headers come first: GLib's use the word "signals", which Qt defines as a macro.
#ifdef signals
#pragma push_macro("signals")
#undef signals
#define KV_MIME_RESTORE_SIGNALS
#endif
#include <gmime/gmime.h>
#ifdef KV_MIME_RESTORE_SIGNALS
#pragma pop_macro("signals")
#undef KV_MIME_RESTORE_SIGNALS
#endif

#include <memory>
#include <mutex>

namespace mail::gmime {

// GMime is set up once for the whole program, before its first use.
inline void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owners of GLib objects and strings.
struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;
struct GFree {
    void operator()(char *p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, GFree>;

}  // namespace mail::gmime
