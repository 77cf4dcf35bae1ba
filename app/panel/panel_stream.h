// The channel's picture for the preview: one JPEG (/frame.jpg) and a
// motion-JPEG stream (/stream.mjpg?fps=N) per page, both encoded from the
// frame channel the kernel writes, one encode shared by the streams of a
// frame period. Server thread only.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <vector>

#include "app/panel/panel_glib.h"
#include "app/panel/panel_jpeg.h"
#include "app/qmvcam/channel_reader.h"

namespace qmapp {

class FrameStreams {
  public:
    explicit FrameStreams(GMainContext* context) : m_context(context) {}
    ~FrameStreams();  // EndAll()
    FrameStreams(const FrameStreams&) = delete;
    FrameStreams& operator=(const FrameStreams&) = delete;

    void ServeFrame(SoupServerMessage* msg);
    void ServeStream(SoupServerMessage* msg, GHashTable* query);
    // Ends every stream (their bodies completed) and closes the channel.
    void EndAll();

  private:
    struct Stream {
        FrameStreams* owner;
        SoupServerMessage* msg;  // libsoup's, until "finished"
        SourcePtr timer;
        int queuedChunks = 0;  // appended to the body and not yet written
    };
    static gboolean OnTick(gpointer stream);
    static void OnWrote(SoupServerMessage*, gpointer stream);
    static void OnFinished(SoupServerMessage*, gpointer stream);
    void WritePart(Stream* stream);
    void End(Stream* stream);
    BytesPtr LatestJpeg();

    GMainContext* m_context;  // the server thread's
    std::vector<std::unique_ptr<Stream>> m_streams;
    qmvcam::ChannelReader m_reader;
    qmvcam::Frame m_frame;
    PanelJpeg m_jpeg;
    BytesPtr m_cachedJpeg;
    gint64 m_cachedAt = 0;
    gint64 m_lastOpenTry = 0;
};

}  // namespace qmapp
