// Readers for the formats FFmpeg does not read (or not well): WebP through
// libwebp (animations through its demux library), HEIC and AVIF through
// libheif, SVG through librsvg rendered at the size it is shown. Each gives
// straight-alpha BGRA bitmaps, upright, with the same size bounds as every
// other reader, checked before the pixels are allocated.
#include <cairo.h>
#include <libheif/heif.h>
#include <librsvg/rsvg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "gfx/picture_reader.h"

namespace gfx::picture_detail {

namespace {

// The EXIF orientation a WebP carries in its EXIF chunk; 1 without one.
int WebPOrientation(const std::vector<uint8_t>& bytes) {
    // WebPData only points at the bytes, so they must stay in place until the demuxer is deleted.
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr) {
        return 1;
    }
    int orientation = 1;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        const uint8_t* p = chunk.chunk.bytes;
        size_t n = chunk.chunk.size;
        // Some writers keep EXIF's own "Exif\0\0" in front of the TIFF data.
        if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
            p += 6;
            n -= 6;
        }
        // The pointer leads into the chunk's data, so it is read before the iterator and the
        // demuxer are released.
        orientation = TiffOrientation(p, n);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return orientation;
}

// Copies out.Stride() bytes for each row of `out`, so every source row must hold at least that
// many; `stride` is only the step between source rows.
void CopyRows(const uint8_t* src, int stride, Bitmap& out) {
    for (int y = 0; y < out.Height(); ++y) {
        std::memcpy(out.Row(y), src + ptrdiff_t(y) * stride, size_t(out.Stride()));
    }
}

// These deleters need no null check, since unique_ptr calls them only for a pointer it holds.
struct HeifContextFree {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct HeifImageFree {
    void operator()(heif_image* p) const { heif_image_release(p); }
};
// An RsvgHandle is a GObject, so it is given up by dropping the reference, not by a free call.
struct RsvgFree {
    void operator()(RsvgHandle* p) const { g_object_unref(p); }
};

}  // namespace

// Reads only the header; bytes that cannot be parsed as WebP count as not animated.
bool IsAnimatedWebP(const std::vector<uint8_t>& bytes) {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK &&
           features.has_animation != 0;
}

// A still picture is decoded straight into a bitmap and then turned upright; an animation goes
// through DecodeWebPAnimation for its first frame, with no EXIF orientation applied. `out` is
// assigned only once a picture has been decoded.
bool DecodeWebP(const std::vector<uint8_t>& bytes, Bitmap& out, std::string* error) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        return Fail(error, "the WebP header cannot be read");
    }
    if (features.has_animation != 0) {
        // The first frame of an animation, composited on its canvas.
        bool got = false;
        // Returning false stops the decoding after one frame. DecodeWebPAnimation then reports a
        // refusal, so success is judged by `got` and not by its result.
        const auto first = [&](AnimationFrame& frame) {
            out = std::move(frame.picture);
            got = true;
            return false;
        };
        std::string reason;
        // With a limit of one frame, the memory check counts one canvas only, so a long animation
        // is not turned down for its length.
        DecodeWebPAnimation(bytes, 1, kMaxAnimationBytes, true, first, &reason);
        return got || Fail(error, reason);
    }
    if (!CheckSize(features.width, features.height, error)) {
        return false;
    }
    Bitmap picture(features.width, features.height);
    const size_t size = size_t(picture.Stride()) * picture.Height();
    // libwebp is told the size of the buffer and returns null rather than write past it.
    if (WebPDecodeBGRAInto(bytes.data(), bytes.size(), picture.Data(), size, picture.Stride()) ==
        nullptr) {
        return Fail(error, "the WebP picture cannot be decoded");
    }
    // libwebp ignores EXIF and gives the pixels as stored, so the orientation is applied
    // afterwards.
    out = Orient(std::move(picture), WebPOrientation(bytes));
    return true;
}

// Checks the memory bound for the whole run first, then decodes frame by frame and hands each to
// `onFrame`. Returns true when the file ends or `maxFrames` is reached with at least one frame
// delivered. After a later failure, the frames already handed on stay with the receiver.
bool DecodeWebPAnimation(const std::vector<uint8_t>& bytes, size_t maxFrames, long long maxBytes,
                         bool countFullFrames, const AnimationFrameSink& onFrame,
                         std::string* error) {
    WebPAnimDecoderOptions options;
    // The init call compares the library's interface version with the one in the headers and fails
    // when they do not match.
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return Fail(error, "libwebp is of another version");
    }
    options.color_mode = MODE_BGRA;  // straight alpha
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    // The decoder reads from `bytes` without copying them, so they must outlive it.
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    if (!decoder) {
        return Fail(error, "the animated WebP cannot be read");
    }
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        return Fail(error, "the animated WebP cannot be read");
    }
    if (!CheckSize(info.canvas_width, info.canvas_height, error)) {
        return false;
    }
    // With `countFullFrames` a frame costs its whole canvas at 4 bytes a pixel, so 1000 x 500
    // counts as 2,000,000 bytes unless the minimum is higher. Otherwise only the minimum is
    // charged.
    const long long frameBytes =
        countFullFrames
            ? std::max(static_cast<long long>(info.canvas_width) * info.canvas_height * 4,
                       kMinAnimationFrameBytes)
            : kMinAnimationFrameBytes;
    // Only frames that will be decoded count: 300 in the file with a `maxFrames` of 100 are
    // charged as 100.
    const long long counted = static_cast<long long>(std::min<size_t>(info.frame_count, maxFrames));
    if (counted * frameBytes > maxBytes) {
        return Fail(error, "the animation is too large: " + std::to_string(info.frame_count) +
                               " frames need more than " + std::to_string(maxBytes) + " bytes");
    }
    int previousMs = 0;
    size_t frames = 0;
    while (frames < maxFrames && WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* pixels = nullptr;
        int endMs = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &endMs)) {
            return Fail(error, "frame " + std::to_string(frames + 1) +
                                   " of the animated WebP cannot be decoded");
        }
        AnimationFrame frame;
        frame.picture = Bitmap(int(info.canvas_width), int(info.canvas_height));
        // `pixels` belongs to the decoder and is overwritten by the next frame, hence the copy.
        // The canvas rows are packed, so passing the bitmap's stride for them relies on its rows
        // having no padding.
        CopyRows(pixels, frame.picture.Stride(), frame.picture);
        // The decoder gives each frame's end time in milliseconds.
        frame.delayCs = std::max(0, (endMs - previousMs + 5) / 10);
        // Each delay is the difference of two end times, rounded to hundredths: ends of 40 and 75
        // ms give (40 + 5) / 10 = 4 and (35 + 5) / 10 = 4. The rounding remainder is not carried
        // over.
        previousMs = endMs;
        ++frames;
        // The receiver may move the picture out, as DecodeWebP does, so the frame is not used
        // after this call. The general message is set only if the receiver left no reason of its
        // own.
        if (!onFrame(frame)) {
            if (error != nullptr && error->empty()) {
                *error = "frame " + std::to_string(frames) + " of the WebP was refused";
            }
            return false;
        }
    }
    return frames > 0 || Fail(error, "the animated WebP has no frame");
}

bool DecodeHeif(const std::vector<uint8_t>& bytes, Bitmap& out, std::string* error) {
    std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx) {
        return Fail(error, "out of memory");
    }
    // The context keeps pointing into `bytes`, which must stay unchanged while it is in use.
    heif_error err =
        heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (err.code != heif_error_Ok) {
        return Fail(error, std::string("the HEIF file cannot be read: ") + err.message);
    }
    heif_image_handle* rawHandle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
    // Ownership is taken before the error is tested, so a handle is released on each way out.
    std::unique_ptr<heif_image_handle, HeifHandleFree> handle(rawHandle);
    if (err.code != heif_error_Ok) {
        return Fail(error, std::string("the HEIF file has no picture: ") + err.message);
    }
    // The size comes from the handle, so an oversized picture is refused before the decoder
    // allocates its pixels.
    if (!CheckSize(heif_image_handle_get_width(handle.get()),
                   heif_image_handle_get_height(handle.get()), error)) {
        return false;
    }
    // The file's own rotation and mirroring are applied by the decoder.
    heif_image* rawImage = nullptr;
    err = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            heif_chroma_interleaved_RGBA, nullptr);
    std::unique_ptr<heif_image, HeifImageFree> image(rawImage);
    if (err.code != heif_error_Ok) {
        return Fail(error, std::string("the HEIF picture cannot be decoded: ") + err.message);
    }
    // The copy follows the size of the decoded image, not that of the handle, so it is checked
    // again.
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* src =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (src == nullptr || !CheckSize(width, height, error)) {
        return Fail(error, "the HEIF picture cannot be decoded");
    }
    Bitmap picture(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + ptrdiff_t(y) * stride;
        uint8_t* d = reinterpret_cast<uint8_t*>(picture.Row(y));
        for (int x = 0; x < width; ++x) {
            // RGBA to BGRA: 200, 100, 50, 255 is stored as 50, 100, 200, 255.
            d[4 * x] = s[4 * x + 2];
            d[4 * x + 1] = s[4 * x + 1];
            d[4 * x + 2] = s[4 * x];
            d[4 * x + 3] = s[4 * x + 3];
        }
    }
    out = std::move(picture);
    return true;
}

// Draws the SVG as large as fits within `fitWidth` x `fitHeight`, keeping its aspect; if either is
// zero or less, it keeps its own size.
bool DecodeSvg(const std::vector<uint8_t>& bytes, int fitWidth, int fitHeight, Bitmap& out,
               std::string* error) {
    GError* gerror = nullptr;
    // From memory and without a base file: the drawing cannot pull in other
    // files or URLs.
    std::unique_ptr<RsvgHandle, RsvgFree> handle(
        rsvg_handle_new_from_data(bytes.data(), gsize(bytes.size()), &gerror));
    if (!handle) {
        // The message is copied first, because g_clear_error frees it.
        const std::string reason = gerror != nullptr ? gerror->message : "unknown error";
        g_clear_error(&gerror);
        return Fail(error, "the SVG cannot be read: " + reason);
    }
    double width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) || width <= 0 ||
        height <= 0) {
        // Only a view box (or nothing): its aspect at the size shown.
        gboolean hasWidth = false, hasHeight = false, hasBox = false;
        RsvgLength w{}, h{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &w, &hasHeight, &h, &hasBox,
                                             &box);
        // Each side falls back separately to 640 or 480 when the view box gives no positive
        // length.
        width = hasBox && box.width > 0 ? box.width : 640;
        height = hasBox && box.height > 0 ? box.height : 480;
    }
    if (fitWidth > 0 && fitHeight > 0) {
        // The smaller ratio keeps both sides within the limits: 200 x 100 in 400 x 400 scales by
        // min(2, 4) = 2 to 400 x 200. Small drawings are enlarged too.
        const double scale = std::min(fitWidth / width, fitHeight / height);
        width *= scale;
        height *= scale;
    }
    // A very flat drawing keeps at least one pixel: 1000 x 1 fitted into 100 x 100 gives a height
    // of 0.1, which rounds to 0 and is raised to 1.
    const long long w = std::max(1LL, std::llround(width));
    const long long h = std::max(1LL, std::llround(height));
    if (!CheckSize(w, h, error)) {
        return false;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    // Cairo reports failure through the status of the surface, never by a null pointer, and even a
    // failed surface is destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return Fail(error, "out of memory");
    }
    cairo_t* cr = cairo_create(surface);
    // The viewport uses the rounded size, so it matches the surface exactly. A new surface starts
    // out transparent, and whatever the drawing leaves uncovered stays so.
    const RsvgRectangle viewport{0, 0, double(w), double(h)};
    const bool drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &gerror);
    cairo_destroy(cr);
    // Cairo requires a flush before its pixels are read directly.
    cairo_surface_flush(surface);
    if (!drawn) {
        const std::string reason = gerror != nullptr ? gerror->message : "unknown error";
        g_clear_error(&gerror);
        cairo_surface_destroy(surface);
        return Fail(error, "the SVG cannot be drawn: " + reason);
    }
    // Cairo's ARGB32 is premultiplied, in the machine's order (B, G, R, A
    // in memory here); bitmaps are straight.
    Bitmap picture(static_cast<int>(w), static_cast<int>(h));
    const uint8_t* src = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.Height(); ++y) {
        const uint8_t* s = src + ptrdiff_t(y) * stride;
        uint8_t* d = reinterpret_cast<uint8_t*>(picture.Row(y));
        for (int x = 0; x < picture.Width(); ++x) {
            const uint32_t a = s[4 * x + 3];
            for (int k = 0; k < 3; ++k) {
                // Undoes the premultiplication with rounding: a value of 64 at alpha 128 gives (64
                // * 255 + 64) / 128 = 128. Alpha 0 would divide by zero and becomes black instead;
                // the cap handles a colour value above its alpha.
                d[4 * x + k] =
                    a == 0 ? 0
                           : uint8_t(std::min<uint32_t>(255, (s[4 * x + k] * 255u + a / 2) / a));
            }
            d[4 * x + 3] = uint8_t(a);
        }
    }
    // `src` points into the surface's memory, so it is destroyed only after the last row is
    // converted.
    cairo_surface_destroy(surface);
    out = std::move(picture);
    return true;
}

}  // namespace gfx::picture_detail
