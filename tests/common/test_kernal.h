// A stand-in kernel for stage tests: the real frame chain registered as
// "modKernal", without the kernel's members, so one stage can be tested alone.
#pragma once

#include "kernel/deal_chain.h"
#include "kernel/i_data_kernal.h"

namespace qmtest {

class TestKernal : public IDataKernal, public IVideoMgrCallBack {
  public:
    TestKernal();  // registers "modKernal" and announces 640 × 480 × 24
    ~TestKernal() override;

    bool AddVideoDeal(IVideoDeal* stage) override { return m_oChain.Add(stage); }
    void RemoveVideoDeal(IVideoDeal* stage) override { m_oChain.Remove(stage); }
    void ClearVideoDeal() override { m_oChain.Clear(); }
    void OnVideoFrame(unsigned char* frame, int, int sourceType) override {
        m_oChain.DealFrame(frame, sourceType);
    }
    void OnFrameSizeChange(const BITMAPINFO* info) override { m_oChain.NotifyFrameSize(info); }

    CDealChain& Chain() { return m_oChain; }

  private:
    CDealChain m_oChain;
};

}  // namespace qmtest
