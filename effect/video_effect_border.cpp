#include "effect/video_effect_border.h"

#include <algorithm>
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
// Pieces of a row: transparent gaps shorter than kMinGap are blended through
// rather than skipped, and opaque runs shorter than kMinCopy are blended with
// their neighbours, so even a speckled picture costs at most one drawing call
// per few pixels, while a border's solid parts are plain copies.
constexpr int kMinGap = 4;
constexpr int kMinCopy = 4;

// Every GIF frame is kept scaled to the video frame; a small file with many
// tiny frames must not make that unbounded, so the scaled frames get the
// same bound as decoded animations.
bool ScaledFits(size_t frames, int width, int height) {
    if (width <= 0 || height <= 0 || width > gfx::kMaxPictureSide ||
        height > gfx::kMaxPictureSide) {
        return false;
    }
    const long long frameBytes = 4LL * width * height;
    return static_cast<long long>(frames) <= gfx::kMaxAnimationBytes / frameBytes;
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
    if (!m_pPicture || m_pPicture->vOriginal.empty()) {
        return;
    }
    Picture& picture = *m_pPicture;
    m_nFrameWidth = header.biWidth;
    m_nFrameHeight = header.biHeight;
    if (picture.nScaledWidth != header.biWidth || picture.nScaledHeight != header.biHeight) {
        // A new frame size: scaled once here, then reused like the first. At
        // a size too large for all the frames no border is drawn.
        if (ScaledFits(picture.vOriginal.size(), header.biWidth, header.biHeight)) {
            ScalePicture(picture, header.biWidth, header.biHeight);
        } else {
            picture.vScaled.clear();
            picture.nScaledWidth = header.biWidth;
            picture.nScaledHeight = header.biHeight;
        }
    }
    if (picture.vScaled.empty()) {
        return;
    }
    const gfx::FrameView view(frame, *info);
    for (const Piece& piece : picture.vScaled[std::max(m_nFrameIndex, 0)]) {
        if (piece.bOpaque) {
            CopySpan(view, piece);
        } else {
            gfx::DrawBitmap(view, piece.bitmap, piece.x, piece.y);
        }
    }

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
        m_nFrameIndex = (m_nFrameIndex + 1) % static_cast<int>(picture.vScaled.size());
        m_nFrameTick = now;
    }
}

void CVideoEffectBorder::CopySpan(const gfx::FrameView& view, const Piece& piece) {
    const int width = static_cast<int>(piece.vBgr.size() / 3);
    const int from = std::max(piece.x, 0);
    const int to = std::min(piece.x + width, view.Width());
    if (piece.y < 0 || piece.y >= view.Height() || from >= to) {
        return;
    }
    std::memcpy(view.Row(piece.y) + size_t(from) * 3,
                piece.vBgr.data() + size_t(from - piece.x) * 3, size_t(to - from) * 3);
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
    std::vector<gfx::AnimationFrame> frames;
    std::string error;
    if (!gfx::LoadAnimation(file, frames, &error)) {
        Zt_Log(kLogFile, 3, kLogModule, "LoadBorderImage %s: %s", file.c_str(), error.c_str());
        return false;
    }
    // A still picture carries no frame delays and cannot be a border.
    if (frames.size() < 2) {
        Zt_Log(kLogFile, 3, kLogModule, "LoadBorderImage %s: not an animation", file.c_str());
        return false;
    }
    auto picture = std::make_unique<Picture>();
    for (gfx::AnimationFrame& frame : frames) {
        picture->vOriginal.push_back(std::move(frame.picture));
        picture->vDelayCs.push_back(frame.delayCs);
    }
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        width = m_nFrameWidth;
        height = m_nFrameHeight;
    }
    if (!ScaledFits(frames.size(), width, height)) {
        Zt_Log(kLogFile, 3, kLogModule, "LoadBorderImage %s: %zu frames at %dx%d exceed %lld bytes",
               file.c_str(), frames.size(), width, height, gfx::kMaxAnimationBytes);
        return false;
    }
    // Scaled here, on the host's thread, so the frame thread only draws.
    ScalePicture(*picture, width, height);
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

void CVideoEffectBorder::AddRowPieces(const gfx::Argb* row, int width, int y,
                                      std::vector<Piece>& pieces) {
    const auto visible = [row](int x) { return (row[x] >> 24) != 0; };
    const auto add = [&](int from, int to, bool opaque) {
        if (from >= to) {
            return;
        }
        Piece piece{from, y, opaque, gfx::Bitmap(), {}};
        if (opaque) {
            // Packed once here, so each frame copies the run as one span.
            piece.vBgr.resize(size_t(to - from) * 3);
            uint8_t* bgr = piece.vBgr.data();
            for (int i = from; i < to; ++i, bgr += 3) {
                bgr[0] = uint8_t(row[i]);
                bgr[1] = uint8_t(row[i] >> 8);
                bgr[2] = uint8_t(row[i] >> 16);
            }
        } else {
            piece.bitmap = gfx::Bitmap(to - from, 1);
            std::copy(row + from, row + to, piece.bitmap.Row(0));
        }
        pieces.push_back(std::move(piece));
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

void CVideoEffectBorder::ScalePicture(Picture& picture, int width, int height) {
    picture.vScaled.clear();
    picture.vScaled.reserve(picture.vOriginal.size());
    picture.nScaledWidth = width;
    picture.nScaledHeight = height;
    for (const gfx::Bitmap& original : picture.vOriginal) {
        const gfx::Bitmap scaled = gfx::ScaleBitmap(original, width, height);
        std::vector<Piece> pieces;
        for (int y = 0; y < scaled.Height(); ++y) {
            AddRowPieces(scaled.Row(y), scaled.Width(), y, pieces);
        }
        picture.vScaled.push_back(std::move(pieces));
    }
}
