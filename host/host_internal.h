// What the host's libraries tell each other; not part of the public API.
#pragma once

namespace qmhost {

void ResetDataManager();
void ResetMessageManager();
void ResetConfigManager();
void ResetLog();

}  // namespace qmhost
