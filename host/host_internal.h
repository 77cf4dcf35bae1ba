// What the host's libraries tell each other; not part of the public API.
#pragma once

#include <string>
#include <vector>

namespace qmhost {

void ResetDataManager();
void ResetMessageManager();
void ResetConfigManager();
void ResetLog();

// The lines of a settings file that GLib can load, in order (a byte-order
// mark dropped); the 1-based numbers of the others go to `skipped`.
std::string KeepLoadableSettingsLines(const std::string& content, std::vector<int>& skipped);

}  // namespace qmhost
