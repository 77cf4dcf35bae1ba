// The colour filters' interface, registered as "modVideoEffectPendant".
//
// Called from the host's threads, one call at a time. Every change of
// selection is posted on "modVideoEffectPendant_ob", code 0, with [int id,
// string name] ([-1, ""] for none).
#pragma once

#include <list>
#include <string>

#include "host/data_manager.h"
#include "kernel/pendant_info.h"

class IDataVideoEffectPendant : public IData {
  public:
    // Appends one record per built-in filter, in id order; `out` is not
    // cleared first.
    virtual void EnumPendants(std::list<PendantInfo>& out) = 0;
    // Selects filter `id`, or none with -1. An id without a filter is ignored.
    virtual void SelectPendant(int id) = 0;
    // The selected id, -1 for none.
    virtual int GetPendantID() = 0;
    // The filter's display name; "" for -1 or an id without a filter.
    virtual std::string GetPendantName(int id) = 0;
};
