// The play modes shared by the media file list and the slide list. Each list
// applies its own selection rules; a stored value outside these chooses
// nothing in the media list.
#pragma once

enum ePlayMode {
    ePlayModeOrder = 0,     // list order; nothing after the last
    ePlayModeLoopList = 1,  // list order; the first after the last
    ePlayModeLoopOne = 2,   // the current one again
    ePlayModeRandom = 3,    // a random one
};
