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

  private:
    // A run of one row of a scaled GIF frame: long opaque runs are copied,
    // the rest of what is visible blended, wide transparent stretches never
    // visited, so a border costs only about the pixels it covers.
    struct Piece {
        int x = 0;
        int y = 0;
        bool bOpaque = false;
        gfx::Bitmap bitmap;         // one row, to blend (empty when opaque)
        std::vector<uint8_t> vBgr;  // an opaque run as the frame's own bytes, to copy as a span
    };
    struct Picture {
        std::vector<gfx::Bitmap> vOriginal;       // as decoded
        std::vector<std::vector<Piece>> vScaled;  // each frame at the frame size, in pieces
        int nScaledWidth = 0;
        int nScaledHeight = 0;
        std::vector<int> vDelayCs;  // hundredths of a second per frame
    };

    void ScanBorders();
    // Loads and scales the GIF, then takes it as the current picture. False
    // (the current picture unchanged) when it cannot be a border.
    bool LoadBorderImage(const std::wstring& path);
    void ReleaseBorderImage();
    static void ScalePicture(Picture& picture, int width, int height);
    static void AddRowPieces(const gfx::Argb* row, int width, int y, std::vector<Piece>& pieces);
    // An opaque piece's bytes into its row of `view`, cut to the frame.
    static void CopySpan(const gfx::FrameView& view, const Piece& piece);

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
};
