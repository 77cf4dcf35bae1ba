// How the colour filter list and the border list describe one selectable item
// to the host.
#pragma once

#include <string>

struct PendantInfo {
    int nId = -1;
    std::string strName;     // display name
    std::string strPicPath;  // full path of the preview picture
};
