/*
 * Resets messages first, so queued notifications are delivered while registrations still stand.
 */
#include "host/host.h"

#include "host/host_internal.h"

namespace qmhost {

void ResetHost() {
    ResetMessageManager();
    ResetDataManager();
    ResetConfigManager();
    ResetLog();
}

}  // namespace qmhost
