// The animated border's interface, registered as "modVideoEffectBorder".
//
// Called from the host's threads, one call at a time. Each change of
// selection is posted on "modVideoEffectBorder_ob", code 0, with [int id,
// string name], or [int -1] when cleared.
#pragma once

#include <list>
#include <string>

#include "host/data_manager.h"
#include "kernel/pendant_info.h"

class IDataVEBorder : public IData {
  public:
    // Appends every border found at start, in ascending id; `items` is not
    // cleared first.
    virtual void GetBorderList(std::list<PendantInfo>& items) = 0;
    // The selected id, -1 when none.
    virtual int GetCurBorder() = 0;
    // Selects border `id`, or none with -1. False for an unknown id or a file
    // that cannot be a border; the previous selection then stays.
    virtual bool SetBorder(int id) = 0;
    // The border's name; "" for -1 or an unknown id.
    virtual std::string GetBorderName(int id) = 0;
};
