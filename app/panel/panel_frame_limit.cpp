/*
 * Wraps a connection's stream so that a WebSocket message over a byte limit stops the reading
 * before the payload of the frame that crosses it is passed on. Both read functions take bytes
 * from the base stream and run them through FrameScan::Pass, which follows frame headers from one
 * read to the next. On the first excess Trip schedules the owner's callback; from then on reads
 * report would-block and new sources stay silent, so the reader waits until the owner closes the
 * connection. Output goes to the base's stream unscanned.
 */
#include "app/panel/panel_frame_limit.h"

#include <cstring>
#include <memory>

namespace qmapp {
namespace {

constexpr guint kNeverSeconds = 24 * 3600;  // longer than any close takes

// The frame reader's state: where the next header starts and how large the
// message it continues has grown.
struct FrameScan {
    guint64 limit = 0;
    // Two fixed bytes, up to 8 of longer length and 4 of mask: 14 at most. It is kept between
    // reads, as a read may end inside a header.
    unsigned char header[14] = {};
    size_t headerHave = 0;
    guint64 payloadLeft = 0;
    guint64 messageBytes = 0;
    bool tripped = false;

    // How many of `count` bytes may pass; trips when a message grows past
    // the bound (its too large frame's bytes then do not pass).
    size_t Pass(const unsigned char* bytes, size_t count) {
        size_t at = 0;
        while (at < count) {
            // Payload is skipped, not looked at; what this read does not hold stays in payloadLeft
            // for the next.
            if (payloadLeft > 0) {
                const size_t skip = static_cast<size_t>(
                    payloadLeft < guint64(count - at) ? payloadLeft : guint64(count - at));
                payloadLeft -= skip;
                at += skip;
                continue;
            }
            const size_t headerStart = at;
            header[headerHave++] = bytes[at++];
            if (headerHave < 2) {
                continue;
            }
            const unsigned len7 = header[1] & 0x7f;
            // The low 7 bits hold a length up to 125; 126 and 127 announce 2 or 8 more bytes. The
            // header of a masked frame with 300 bytes of payload takes 2 + 2 + 4 = 8.
            const size_t need = 2 +
                                (len7 == 126   ? 2
                                 : len7 == 127 ? 8
                                               : 0) +
                                ((header[1] & 0x80) != 0 ? 4 : 0);
            if (headerHave < need) {
                continue;
            }
            guint64 length = len7;
            if (len7 == 126) {
                length = (guint64(header[2]) << 8) | header[3];
            } else if (len7 == 127) {
                length = 0;
                for (int i = 2; i < 10; ++i) {
                    length = (length << 8) | header[i];
                }
            }
            const unsigned opcode = header[0] & 0x0f;
            headerHave = 0;
            // Opcode 0 continues a message; 8 and above are control frames, which may come between
            // its parts and leave the sum alone. With a limit of 1000, a frame of 600 and a
            // continuation of 500 make 1100 and trip.
            if (opcode == 0) {
                messageBytes += length;
            } else if (opcode < 8) {
                messageBytes = length;  // a new message starts
            }
            // Judged from the header alone, before the payload arrives. A message of exactly limit
            // bytes passes.
            if (opcode < 8 && messageBytes > limit) {
                tripped = true;
                return headerStart;
            }
            payloadLeft = length;
        }
        return count;
    }
};

}  // namespace
}  // namespace qmapp

extern "C" {

// GObject allocates the instance without running C++ constructors, so the C++ members are
// pointers, made in init and deleted in finalize. parent has to come first for the casts to hold.
struct QmFrameLimitInput {
    GFilterInputStream parent;
    qmapp::FrameScan* scan;
    std::function<void()>* tooBig;
};
struct QmFrameLimitInputClass {
    GFilterInputStreamClass parent_class;
};

static void qm_frame_limit_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(QmFrameLimitInput, qm_frame_limit_input, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              qm_frame_limit_input_pollable_init))

}  // extern "C"

namespace qmapp {
namespace {

QmFrameLimitInput* Self(gpointer stream) {
    return reinterpret_cast<QmFrameLimitInput*>(stream);
}

GInputStream* Base(gpointer stream) {
    return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

// Runs the stream's `tooBig` once from the loop, never inside libsoup's read.
void Trip(QmFrameLimitInput* self) {
    // Empty when no callback was given or it has been taken already.
    if (*self->tooBig == nullptr) {
        return;
    }
    // On the heap with the idle source as owner, as the stream may be gone before the loop runs
    // it.
    auto* call = new std::function<void()>(std::move(*self->tooBig));
    *self->tooBig = nullptr;
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        +[](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        call, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
}

// What a read passes once the bound tripped: nothing, ever (the stream
// waits to be closed).
gssize Stopped(GError** error) {
    // Would-block tells a polling reader to wait, where 0 would mean the end of the stream.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "the message is too large");
    return -1;
}

gssize ReadSync(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                GError** error) {
    QmFrameLimitInput* self = Self(stream);
    if (self->scan->tripped) {
        return Stopped(error);
    }
    const gssize got = g_input_stream_read(Base(stream), buffer, count, cancellable, error);
    if (got <= 0) {
        return got;
    }
    const size_t pass = self->scan->Pass(static_cast<unsigned char*>(buffer), size_t(got));
    if (self->scan->tripped) {
        Trip(self);
        // What Pass let through is still delivered; the next read gets the would-block error.
        return pass > 0 ? gssize(pass) : Stopped(error);
    }
    return gssize(pass);
}

gssize ReadNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
    QmFrameLimitInput* self = Self(stream);
    if (self->scan->tripped) {
        return Stopped(error);
    }
    const gssize got = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(Base(stream)), buffer, count, nullptr, error);
    if (got <= 0) {
        return got;
    }
    const size_t pass = self->scan->Pass(static_cast<unsigned char*>(buffer), size_t(got));
    if (self->scan->tripped) {
        Trip(self);
        return pass > 0 ? gssize(pass) : Stopped(error);
    }
    return gssize(pass);
}

gboolean CanPoll(GPollableInputStream* stream) {
    return G_IS_POLLABLE_INPUT_STREAM(Base(stream)) &&
           g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(Base(stream)));
}

// False after a trip even with data in the socket, or the reader would spin between readable and
// would-block.
gboolean IsReadable(GPollableInputStream* stream) {
    return !Self(stream)->scan->tripped &&
           g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(Base(stream)));
}

GSource* CreateSource(GPollableInputStream* stream, GCancellable* cancellable) {
    // Once stopped, a source that never fires: libsoup waits, and the close
    // that `tooBig` began ends the connection.
    GSource* base = Self(stream)->scan->tripped
                        ? g_timeout_source_new_seconds(kNeverSeconds)
                        : g_pollable_input_stream_create_source(
                              G_POLLABLE_INPUT_STREAM(Base(stream)), cancellable);
    // Wraps base so that the callback is given this stream, not the one beneath.
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
}

}  // namespace
}  // namespace qmapp

extern "C" {

static void qm_frame_limit_input_finalize(GObject* object) {
    QmFrameLimitInput* self = reinterpret_cast<QmFrameLimitInput*>(object);
    delete self->scan;
    delete self->tooBig;
    G_OBJECT_CLASS(qm_frame_limit_input_parent_class)->finalize(object);
}

static void qm_frame_limit_input_class_init(QmFrameLimitInputClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = qm_frame_limit_input_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = qmapp::ReadSync;
}

// limit is still 0 here, so NewFrameLimitStream sets it before the first read.
static void qm_frame_limit_input_init(QmFrameLimitInput* self) {
    self->scan = new qmapp::FrameScan();
    self->tooBig = new std::function<void()>();
}

static void qm_frame_limit_input_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = qmapp::CanPoll;
    iface->is_readable = qmapp::IsReadable;
    iface->create_source = qmapp::CreateSource;
    iface->read_nonblocking = qmapp::ReadNonblocking;
}

}  // extern "C"

namespace qmapp {

// The caller owns the result and keeps its own reference to base. tooBig runs at most once and may
// be empty.
GIOStream* NewFrameLimitStream(GIOStream* base, guint64 limit, std::function<void()> tooBig) {
    auto* input = static_cast<QmFrameLimitInput*>(
        g_object_new(qm_frame_limit_input_get_type(), "base-stream",
                     g_io_stream_get_input_stream(base), "close-base-stream", TRUE, nullptr));
    input->scan->limit = limit;
    *input->tooBig = std::move(tooBig);
    // Takes its own references to both streams, so the one to input is released below.
    GIOStream* stream =
        g_simple_io_stream_new(G_INPUT_STREAM(input), g_io_stream_get_output_stream(base));
    g_object_unref(input);
    // The base stream (the socket's connection) lives and closes with this one.
    g_object_set_data_full(G_OBJECT(stream), "qm-base", g_object_ref(base), g_object_unref);
    return stream;
}

}  // namespace qmapp
