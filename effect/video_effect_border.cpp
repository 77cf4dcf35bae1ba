#include "effect/video_effect_border.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gfx/draw.h"
#include "gfx/picture.h"
#include "host/config_manager.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_kernal.h"
#include "platform/tick.h"

namespace {

const char kModuleName[] = "modVideoEffectBorder";
const char kChannel[] = "modVideoEffectBorder_ob";
const char kSection[] = "VEBorder";
const char kKeyBorderName[] = "BorderName";
const char kLogFile[] = "QmVVideoEffect.txt";
const char kLogModule[] = "CVideoEffectBorder";
constexpr uint32_t kMsPerDelayUnit = 10;  // GIF delays count hundredths of a second
// Spans of a row: transparent gaps shorter than kMinGap are blended through
// rather than skipped, and opaque runs shorter than kMinCopy are blended with
// their neighbours, so even a speckled picture costs at most one drawing call
// per few pixels, while a border's solid parts are plain copies.
constexpr int kMinGap = 4;
constexpr int kMinCopy = 4;

// A size the frames can be scaled to at all.
bool SizeFits(int width, int height) {
    return width > 0 && height > 0 && width <= gfx::kMaxPictureSide &&
           height <= gfx::kMaxPictureSide &&
           static_cast<long long>(width) * height <= gfx::kMaxPicturePixels;
}

// The colours of one frame, looked up by an open hash of twice the palette's
// size, so indexing a frame costs a few steps a pixel.
class PaletteBuilder {
  public:
    static constexpr int kMaxColours = 256;

    PaletteBuilder() { m_aSlots.fill(-1); }
    // The colour's index; -1 once a colour past kMaxColours is asked for.
    int Index(gfx::Argb colour) {
        if (colour == m_nLastColour && m_nLastIndex >= 0) {
            return m_nLastIndex;
        }
        size_t slot = (colour * 2654435761u) >> (32 - kSlotBits);
        for (;;) {
            const int index = m_aSlots[slot];
            if (index < 0) {
                if (m_vColours.size() >= size_t(kMaxColours)) {
                    return -1;
                }
                m_aSlots[slot] = int16_t(m_vColours.size());
                m_vColours.push_back(colour);
                break;
            }
            if (m_vColours[size_t(index)] == colour) {
                break;
            }
            slot = (slot + 1) & (kSlots - 1);
        }
        m_nLastColour = colour;
        m_nLastIndex = m_aSlots[slot];
        return m_nLastIndex;
    }
    std::vector<gfx::Argb> Take() { return std::move(m_vColours); }

  private:
    static constexpr int kSlotBits = 9;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;
    std::array<int16_t, kSlots> m_aSlots{};
    std::vector<gfx::Argb> m_vColours;
    gfx::Argb m_nLastColour = 0;
    int m_nLastIndex = -1;
};

template <typename T>
long long VectorBytes(const std::vector<T>& v) {
    return static_cast<long long>(v.capacity() * sizeof(T));
}

}  // namespace

void CVideoEffectBorder::DealFrame(unsigned char* frame, const BITMAPINFO* info,
                                   int /*sourceType*/) {
    DealFrameAt(frame, info, platform::TickCount());
}

void CVideoEffectBorder::DealFrameAt(unsigned char* frame, const BITMAPINFO* info, uint32_t now) {
    if (frame == nullptr || info == nullptr) {
        return;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biBitCount != 24 || header.biWidth <= 0 || header.biHeight <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    if (!m_pPicture) {
        return;
    }
    Picture& picture = *m_pPicture;
    m_nFrameWidth = header.biWidth;
    m_nFrameHeight = header.biHeight;
    if (picture.nWidth != header.biWidth || picture.nHeight != header.biHeight) {
        // A new frame size: scaled once here, then reused like the first. At
        // a size too large for all the frames no border is drawn.
        ScalePicture(picture, header.biWidth, header.biHeight, m_nCopyBudget);
    }
    if (picture.oScaled.vFrames.empty()) {
        return;
    }
    DrawSpans(gfx::FrameView(frame, *info),
              picture.oScaled.vFrames[size_t(std::max(m_nFrameIndex, 0))]);

    // At most one GIF frame per video frame, never catching up: a frame
    // stays until the first video frame more than its delay after it became
    // active, and the advanced frame shows from the next video frame on.
    if (m_nFrameIndex == -1) {
        m_nFrameIndex = 0;
        m_nFrameTick = now;
    }
    const uint32_t delayMs =
        static_cast<uint32_t>(std::max(picture.vDelayCs[m_nFrameIndex], 0)) * kMsPerDelayUnit;
    if (platform::TicksSince(now, m_nFrameTick) > delayMs) {
        m_nFrameIndex = (m_nFrameIndex + 1) % static_cast<int>(picture.vDelayCs.size());
        m_nFrameTick = now;
    }
}

void CVideoEffectBorder::DrawSpans(const gfx::FrameView& view, const Frame& frame) {
    const bool indexed = frame.Indexed();
    const gfx::Argb* palette = frame.vPalette.data();
    // Indexed runs to blend are looked up into this, a part at a time.
    constexpr int kChunk = 256;
    gfx::Argb pixels[kChunk];
    for (const Span& span : frame.vSpans) {
        // Frames are made at the view's size; the guard only keeps a span
        // inside it.
        if (span.y >= view.Height() || span.x + span.length > view.Width()) {
            continue;
        }
        if (!indexed) {
            if (span.bOpaque) {
                std::memcpy(view.Row(span.y) + size_t(span.x) * 3,
                            frame.vBytes.data() + span.offset, size_t(span.length) * 3);
            } else {
                gfx::DrawPixels(view, frame.vBlend.data() + span.offset, span.length, span.x,
                                span.y);
            }
            continue;
        }
        const uint8_t* index = frame.vBytes.data() + span.offset;
        if (span.bOpaque) {
            // Four bytes a pixel, each store's fourth byte overwritten by the
            // next pixel; the last pixel gets its three bytes only.
            uint8_t* dst = view.Row(span.y) + size_t(span.x) * 3;
            const int last = span.length - 1;
            for (int i = 0; i < last; ++i, dst += 3) {
                std::memcpy(dst, &palette[index[i]], 4);
            }
            std::memcpy(dst, &palette[index[last]], 3);
            continue;
        }
        for (int done = 0; done < span.length; done += kChunk) {
            const int n = std::min(kChunk, span.length - done);
            for (int i = 0; i < n; ++i) {
                pixels[i] = palette[index[done + i]];
            }
            gfx::DrawPixels(view, pixels, n, span.x + done, span.y);
        }
    }
}

long long CVideoEffectBorder::PictureBytes() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_pPicture ? m_pPicture->Bytes() : 0;
}

int CVideoEffectBorder::ActiveFrameIndex() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nFrameIndex;
}

void CVideoEffectBorder::GetBorderList(std::list<PendantInfo>& items) {
    for (const auto& [id, border] : m_mapBorders) {
        items.push_back(static_cast<const PendantInfo&>(*border));
    }
}

bool CVideoEffectBorder::SetBorder(int id) {
    if (id == m_nCurId) {
        return true;
    }
    IDataKernal* kernal = GetKernal();
    if (id == -1) {
        if (kernal != nullptr) {
            kernal->RemoveVideoDeal(this);
        }
        m_nCurId = -1;
        ReleaseBorderImage();
        AfxGetConfigManager()->SetString(kSection, kKeyBorderName, "", 0);
        AfxGetMessageManager()->PostMsg(kChannel, 0, 0, {RiDiz::Variant(-1)});
        return true;
    }
    const auto it = m_mapBorders.find(id);
    if (it == m_mapBorders.end()) {
        return false;
    }
    const BorderInfo& border = *it->second;
    if (!LoadBorderImage(border.strFilePath)) {
        return false;
    }
    if (m_nCurId == -1 && kernal != nullptr) {
        kernal->AddVideoDeal(this);
    }
    m_nCurId = id;
    AfxGetConfigManager()->SetString(kSection, kKeyBorderName, border.strName, 0);
    AfxGetMessageManager()->PostMsg(kChannel, 0, 0,
                                    {RiDiz::Variant(id), RiDiz::Variant(border.strName)});
    return true;
}

std::string CVideoEffectBorder::GetBorderName(int id) {
    const auto it = m_mapBorders.find(id);
    return it != m_mapBorders.end() ? it->second->strName : std::string();
}

int CVideoEffectBorder::FindBorderByName(std::string name) {
    for (const auto& [id, border] : m_mapBorders) {
        if (border->strName == name) {
            return id;
        }
    }
    return -1;
}

std::wstring CVideoEffectBorder::GetBorderFilePath(int id) {
    const auto it = m_mapBorders.find(id);
    return it != m_mapBorders.end() ? it->second->strFilePath : std::wstring();
}

bool CVideoEffectBorder::Init() {
    ScanBorders();
    AfxGetDataManager()->AddData(kModuleName, static_cast<IDataVEBorder*>(this));
    IConfigManager* config = AfxGetConfigManager();
    std::string name;
    config->GetString(kSection, kKeyBorderName, name);
    const int id = FindBorderByName(name);
    m_nCurId = id;
    if (id != -1) {
        if (LoadBorderImage(GetBorderFilePath(id))) {
            if (IDataKernal* kernal = GetKernal()) {
                kernal->AddVideoDeal(this);
            }
        } else {
            m_nCurId = -1;
            config->SetString(kSection, kKeyBorderName, "", 0);
        }
    }
    return true;
}

void CVideoEffectBorder::UnInit() {
    IDataManager* data = AfxGetDataManager();
    if (data->GetData(kModuleName) == static_cast<IDataVEBorder*>(this)) {
        data->RemoveData(kModuleName);
    }
    if (IDataKernal* kernal = GetKernal()) {
        kernal->RemoveVideoDeal(this);
    }
    ReleaseBorderImage();
    m_mapBorders.clear();
}

void CVideoEffectBorder::ScanBorders() {
    const std::string folder = RiDiz::Dir::GetCurrentPath() + "pendant/";
    std::vector<std::string> files;
    RiDiz::Dir::FindAllFiles(files, folder, "*.gif", 1);
    for (const std::string& file : files) {
        auto border = std::make_unique<BorderInfo>();
        border->nId = m_nNextId++;
        RiDiz::Dir::GetFileNameWithoutExtension(file, border->strName);
        border->strFilePath = RiDiz::Charset::String2WString(file);
        border->strPicPath = folder + border->strName + ".jpg";
        const int id = border->nId;
        m_mapBorders[id] = std::move(border);
    }
}

bool CVideoEffectBorder::LoadBorderImage(const std::wstring& path) {
    const std::string file = RiDiz::Charset::WString2String(path);
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        width = m_nFrameWidth;
        height = m_nFrameHeight;
    }
    if (!SizeFits(width, height)) {
        Zt_Log(kLogFile, 3, kLogModule, "LoadBorderImage %s: frames of %dx%d cannot be scaled to",
               file.c_str(), width, height);
        return false;
    }
    // Frame by frame: each is scaled and kept in spans as soon as it is
    // decoded, on the host's thread, so the frame thread only draws and no
    // more than one frame is ever held whole.
    auto picture = std::make_unique<Picture>();
    picture->nWidth = width;
    picture->nHeight = height;
    const long long copyBudget = m_nCopyBudget;
    std::string error;
    const auto keep = [&](gfx::AnimationFrame& frame) {
        const gfx::Bitmap& decoded = frame.picture;
        if (picture->vDelayCs.empty()) {
            picture->nGifWidth = decoded.Width();
            picture->nGifHeight = decoded.Height();
        } else if (decoded.Width() != picture->nGifWidth ||
                   decoded.Height() != picture->nGifHeight) {
            error = "frames of different sizes";
            return false;
        }
        picture->vDelayCs.push_back(frame.delayCs);
        const bool sameSize = decoded.Width() == width && decoded.Height() == height;
        if (!sameSize && !AppendFrame(picture->oOriginals, decoded, 0,
                                      gfx::kMaxAnimationBytes - picture->oScaled.nBytes)) {
            error = std::to_string(picture->vDelayCs.size()) + " frames or more need more than " +
                    std::to_string(gfx::kMaxAnimationBytes) + " bytes";
            return false;
        }
        const gfx::Bitmap scaled =
            sameSize ? gfx::Bitmap() : gfx::ScaleBitmap(decoded, width, height);
        if (!AppendFrame(picture->oScaled, sameSize ? decoded : scaled, copyBudget,
                         gfx::kMaxAnimationBytes - picture->oOriginals.nBytes)) {
            error = std::to_string(picture->vDelayCs.size()) + " frames or more at " +
                    std::to_string(width) + "x" + std::to_string(height) + " need more than " +
                    std::to_string(gfx::kMaxAnimationBytes) + " bytes";
            return false;
        }
        return true;
    };
    if (!gfx::LoadAnimationFrames(file, keep, gfx::kMaxAnimationBytes, &error)) {
        Zt_Log(kLogFile, 3, kLogModule, "LoadBorderImage %s: %s", file.c_str(), error.c_str());
        return false;
    }
    // A still picture carries no frame delays and cannot be a border.
    if (picture->vDelayCs.size() < 2) {
        Zt_Log(kLogFile, 3, kLogModule, "LoadBorderImage %s: not an animation", file.c_str());
        return false;
    }
    Zt_Log(kLogFile, 1, kLogModule, "LoadBorderImage %s: %zu frames in %lld bytes", file.c_str(),
           picture->vDelayCs.size(), picture->Bytes());
    std::unique_ptr<Picture> previous;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        previous = std::move(m_pPicture);
        m_pPicture = std::move(picture);
        m_nFrameIndex = -1;
    }
    return true;
}

void CVideoEffectBorder::ReleaseBorderImage() {
    std::unique_ptr<Picture> previous;
    std::lock_guard<std::mutex> lock(m_oLock);
    previous = std::move(m_pPicture);
    m_nFrameIndex = -1;
}

long long CVideoEffectBorder::Frame::Bytes() const {
    return static_cast<long long>(sizeof(Frame)) + VectorBytes(vSpans) + VectorBytes(vBytes) +
           VectorBytes(vBlend) + VectorBytes(vPalette);
}

void CVideoEffectBorder::AddRowSpans(const gfx::Argb* row, int width, int y, Frame& frame) {
    const auto visible = [row](int x) { return (row[x] >> 24) != 0; };
    const auto add = [&](int from, int to, bool opaque) {
        if (from >= to) {
            return;
        }
        Span span;
        span.x = uint16_t(from);
        span.y = uint16_t(y);
        span.length = uint16_t(to - from);
        span.bOpaque = opaque;
        if (opaque) {
            // Packed once here, so each frame copies the run as one span.
            span.offset = uint32_t(frame.vBytes.size());
            for (int i = from; i < to; ++i) {
                frame.vBytes.push_back(uint8_t(row[i]));
                frame.vBytes.push_back(uint8_t(row[i] >> 8));
                frame.vBytes.push_back(uint8_t(row[i] >> 16));
            }
        } else {
            span.offset = uint32_t(frame.vBlend.size());
            frame.vBlend.insert(frame.vBlend.end(), row + from, row + to);
        }
        frame.vSpans.push_back(span);
    };
    int x = 0;
    while (x < width) {
        if (!visible(x)) {
            ++x;
            continue;
        }
        // A segment of visible pixels; short transparent gaps join it, so a
        // speckled picture gives few pieces (blending leaves clear pixels
        // as they are).
        int end = x + 1;
        while (end < width) {
            if (visible(end)) {
                ++end;
                continue;
            }
            int next = end;
            while (next < width && !visible(next) && next - end < kMinGap) {
                ++next;
            }
            if (next < width && visible(next)) {
                end = next;
                continue;
            }
            break;
        }
        // Long opaque runs are copied; everything between them is blended.
        int blendFrom = x;
        for (int i = x; i < end;) {
            if ((row[i] >> 24) != 255) {
                ++i;
                continue;
            }
            int j = i;
            while (j < end && (row[j] >> 24) == 255) {
                ++j;
            }
            if (j - i >= kMinCopy) {
                add(blendFrom, i, false);
                add(i, j, true);
                blendFrom = j;
            }
            i = j;
        }
        add(blendFrom, end, false);
        x = end;
    }
}

CVideoEffectBorder::Frame CVideoEffectBorder::MakeFrame(const gfx::Bitmap& bitmap, bool indexed) {
    Frame frame;
    for (int y = 0; y < bitmap.Height(); ++y) {
        AddRowSpans(bitmap.Row(y), bitmap.Width(), y, frame);
    }
    if (!indexed || !IndexFrame(frame)) {
        frame.vSpans.shrink_to_fit();
        frame.vBytes.shrink_to_fit();
        frame.vBlend.shrink_to_fit();
    }
    return frame;
}

bool CVideoEffectBorder::IndexFrame(Frame& frame) {
    if (frame.Indexed()) {
        return true;
    }
    PaletteBuilder palette;
    size_t pixels = 0;
    for (const Span& span : frame.vSpans) {
        pixels += span.length;
    }
    std::vector<uint8_t> indices(pixels);
    std::vector<Span> spans = frame.vSpans;
    size_t at = 0;
    for (Span& span : spans) {
        for (int i = 0; i < span.length; ++i) {
            gfx::Argb colour = 0;
            if (span.bOpaque) {
                const uint8_t* bgr = frame.vBytes.data() + span.offset + size_t(i) * 3;
                colour = gfx::MakeArgb(255, bgr[2], bgr[1], bgr[0]);
            } else {
                colour = frame.vBlend[span.offset + size_t(i)];
            }
            const int index = palette.Index(colour);
            if (index < 0) {
                return false;
            }
            indices[at + size_t(i)] = uint8_t(index);
        }
        span.offset = uint32_t(at);
        at += span.length;
    }
    std::vector<gfx::Argb> colours = palette.Take();
    if (colours.empty()) {
        colours.push_back(0);  // a frame without spans still reads as indexed
    }
    colours.shrink_to_fit();
    spans.shrink_to_fit();
    frame.vSpans = std::move(spans);
    frame.vBytes = std::move(indices);
    frame.vBlend = std::vector<gfx::Argb>();
    frame.vPalette = std::move(colours);
    return true;
}

gfx::Bitmap CVideoEffectBorder::ExpandFrame(const Frame& frame, int width, int height) {
    gfx::Bitmap bitmap(width, height);
    const bool indexed = frame.Indexed();
    for (const Span& span : frame.vSpans) {
        gfx::Argb* row = bitmap.Row(span.y) + span.x;
        for (int i = 0; i < span.length; ++i) {
            if (indexed) {
                row[i] = frame.vPalette[frame.vBytes[span.offset + size_t(i)]];
            } else if (span.bOpaque) {
                const uint8_t* bgr = frame.vBytes.data() + span.offset + size_t(i) * 3;
                row[i] = gfx::MakeArgb(255, bgr[2], bgr[1], bgr[0]);
            } else {
                row[i] = frame.vBlend[span.offset + size_t(i)];
            }
        }
    }
    return bitmap;
}

bool CVideoEffectBorder::AppendFrame(FrameSet& set, const gfx::Bitmap& bitmap, long long copyBudget,
                                     long long limit) {
    set.vFrames.push_back(MakeFrame(bitmap, set.bIndexed));
    set.nBytes += set.vFrames.back().Bytes();
    if (!set.bIndexed && set.nBytes > copyBudget) {
        // Too many to keep as bytes to copy: every frame takes a byte a
        // pixel from now on, those kept so far too.
        set.bIndexed = true;
        set.nBytes = 0;
        for (Frame& frame : set.vFrames) {
            IndexFrame(frame);
            set.nBytes += frame.Bytes();
        }
    }
    return set.nBytes <= limit;
}

bool CVideoEffectBorder::ScalePicture(Picture& picture, int width, int height,
                                      long long copyBudget) {
    picture.nWidth = width;
    picture.nHeight = height;
    if (picture.oOriginals.vFrames.empty()) {
        // The frames drawn so far are the decoded ones: kept as the source.
        picture.oOriginals = std::move(picture.oScaled);
    }
    picture.oScaled = FrameSet();
    if (!SizeFits(width, height)) {
        return false;
    }
    const bool sameSize = width == picture.nGifWidth && height == picture.nGifHeight;
    FrameSet scaled;
    for (const Frame& original : picture.oOriginals.vFrames) {
        const gfx::Bitmap decoded = ExpandFrame(original, picture.nGifWidth, picture.nGifHeight);
        if (!AppendFrame(scaled, sameSize ? decoded : gfx::ScaleBitmap(decoded, width, height),
                         copyBudget, gfx::kMaxAnimationBytes - picture.oOriginals.nBytes)) {
            return false;
        }
    }
    picture.oScaled = std::move(scaled);
    if (sameSize) {
        // Back at the decoded size: the scaled frames are the decoded ones.
        picture.oOriginals = FrameSet();
    }
    return true;
}
