// The face thin's interface, registered as "modVideoEffectFaceThin".
//
// Called from the host's threads, one call at a time. Each change of the
// switch is posted on "modVideoEffectFaceThin_ob", code 0, with [bool on].
#pragma once

#include "host/data_manager.h"

class IDataVEFaceThin : public IData {
  public:
    // Switches the stretch on or off; always true.
    virtual bool SetEnable(bool enable) = 0;
    // The stored switch ("VEFaceThin" / "Enable"), false when absent.
    virtual bool GetEnable() = 0;
    // The strength, clamped to 0–100; 0 leaves frames unchanged. Takes effect
    // with the next frame.
    virtual void SetStretchRatio(int ratio) = 0;
    virtual int GetStretchRatio() = 0;
};
