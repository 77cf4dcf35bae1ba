// CVideoEffectBorder: an animated GIF from the assets' "pendant" folder laid
// over every frame, stage 3 of the frame chain while a border is selected.
//
// Threads: the host's thread calls Init, UnInit and the interface; DealFrame
// runs on the frame thread under the chain's lock. m_oLock guards the
// selected picture and its animation state: DealFrame holds it while drawing
// and animating, and SetBorder swaps the picture under it after loading and
// scaling outside it. The border map is written only by Init and UnInit. No
// call into the kernel is made while m_oLock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "kernel/i_data_video_effect_border.h"
#include "kernel/i_video_deal.h"

struct BorderInfo : PendantInfo {
    std::wstring strFilePath;  // the GIF
};

class CVideoEffectBorder : public IVideoDeal, public IDataVEBorder {
  public:
    CVideoEffectBorder() = default;
    ~CVideoEffectBorder() override = default;
    CVideoEffectBorder(const CVideoEffectBorder&) = delete;
    CVideoEffectBorder& operator=(const CVideoEffectBorder&) = delete;

    // IVideoDeal
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Border; }

    // IDataVEBorder
    void GetBorderList(std::list<PendantInfo>& items) override;
    int GetCurBorder() override { return m_nCurId; }
    bool SetBorder(int id) override;
    std::string GetBorderName(int id) override;

    // The first border, in ascending id, named exactly `name`; -1 if none.
    virtual int FindBorderByName(std::string name);
    // The border's GIF; empty for an unknown id.
    virtual std::wstring GetBorderFilePath(int id);

    bool Init();
    void UnInit();

    // DealFrame at the tick `now`: draws the active GIF frame and advances
    // the animation. The frame thread passes the tick clock; tests pass their
    // own times.
    void DealFrameAt(unsigned char* frame, const BITMAPINFO* info, uint32_t now);
    // The GIF frame DealFrame draws next; -1 before the first frame was drawn.
    int ActiveFrameIndex();

    // The bytes the selected border keeps (its frames, spans and palettes,
    // and the decoded frames kept for another frame size); 0 with none.
    long long PictureBytes();
    // Frames are kept as ready-to-copy bytes while an animation's frames
    // take no more than `bytes` so; past it, as a palette index per pixel.
    // For tests and benches; the next selection uses it.
    void SetCopyBudget(long long bytes) { m_nCopyBudget = bytes; }

  private:
    // A run of one row of a frame: long opaque runs are copied, the rest of
    // what is visible blended, wide transparent stretches never visited, so
    // a border costs only about the pixels it covers.
    struct Span {
        uint16_t x = 0;
        uint16_t y = 0;
        uint16_t length = 0;
        bool bOpaque = false;
        uint32_t offset = 0;  // of its first pixel in vBytes (or vBlend)
    };
    // One GIF frame at one size, in spans. Direct (no palette): opaque runs
    // as the video frame's own BGR bytes in vBytes and the runs to blend as
    // pixels in vBlend. Indexed: one byte a pixel of every span in vBytes,
    // into vPalette (at most 256 colours).
    struct Frame {
        std::vector<Span> vSpans;
        std::vector<uint8_t> vBytes;
        std::vector<gfx::Argb> vBlend;
        std::vector<gfx::Argb> vPalette;
        bool Indexed() const { return !vPalette.empty(); }
        long long Bytes() const;
    };
    // Frames of one size and what they cost.
    struct FrameSet {
        std::vector<Frame> vFrames;
        long long nBytes = 0;
        bool bIndexed = false;  // every frame that can be is indexed
    };
    struct Picture {
        // Each frame at nWidth × nHeight, to draw.
        FrameSet oScaled;
        int nWidth = 0;
        int nHeight = 0;
        // Each frame as decoded, to scale to another size; empty while the
        // scaled frames are at the decoded size (they are the same pixels).
        FrameSet oOriginals;
        int nGifWidth = 0;
        int nGifHeight = 0;
        std::vector<int> vDelayCs;  // hundredths of a second per frame
        long long Bytes() const { return oScaled.nBytes + oOriginals.nBytes; }
    };

    void ScanBorders();
    // Loads and scales the GIF, then takes it as the current picture. False
    // (the current picture unchanged) when it cannot be a border.
    bool LoadBorderImage(const std::wstring& path);
    void ReleaseBorderImage();
    // Scales the picture to width × height on the frame thread. False (no
    // border drawn at that size) when the frames would pass the bound.
    static bool ScalePicture(Picture& picture, int width, int height, long long copyBudget);
    // `bitmap` in spans, indexed when `indexed` and it has at most 256
    // colours.
    static Frame MakeFrame(const gfx::Bitmap& bitmap, bool indexed);
    static void AddRowSpans(const gfx::Argb* row, int width, int y, Frame& frame);
    // A direct frame as an indexed one; false (unchanged) past 256 colours.
    static bool IndexFrame(Frame& frame);
    // The frame's pixels as a bitmap, transparent outside its spans.
    static gfx::Bitmap ExpandFrame(const Frame& frame, int width, int height);
    // Adds `bitmap` to `set`; once the set passes `copyBudget` every frame is
    // indexed. False when the set would then pass `limit` bytes.
    static bool AppendFrame(FrameSet& set, const gfx::Bitmap& bitmap, long long copyBudget,
                            long long limit);
    static void DrawSpans(const gfx::FrameView& view, const Frame& frame);

    std::map<int, std::unique_ptr<BorderInfo>> m_mapBorders;  // Init and UnInit only
    std::mutex m_oLock;
    std::unique_ptr<Picture> m_pPicture;  // guarded by m_oLock
    int m_nFrameIndex = -1;               // guarded by m_oLock
    uint32_t m_nFrameTick = 0;            // guarded by m_oLock
    // The size the next selection is scaled to: the latest frame's.
    int m_nFrameWidth = 640;        // guarded by m_oLock
    int m_nFrameHeight = 480;       // guarded by m_oLock
    int m_nNextId = 0;              // Init only
    std::atomic<int> m_nCurId{-1};  // host's thread; read by the getters
    // Set by tests before a selection; read by loading and scaling.
    std::atomic<long long> m_nCopyBudget{32LL * 1024 * 1024};
};
