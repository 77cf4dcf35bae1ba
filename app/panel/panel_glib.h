// Owners of the GLib and libsoup objects the panel holds, so every path that
// drops one (an error on the way, a closed page, Stop) frees it exactly once.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>

namespace qmapp {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
// A source is taken off its context as well as given back.
struct SourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct CharsFree {
    void operator()(char* text) const { g_free(text); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using LoopPtr = std::unique_ptr<GMainLoop, LoopUnref>;
using CharsPtr = std::unique_ptr<char, CharsFree>;

// A new reference to `object`, owned.
template <typename T>
ObjectPtr<T> RefObject(T* object) {
    return ObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace qmapp
