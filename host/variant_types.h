// The enumerations that travel in notifications. They live with the host so
// that their Variant holders are instantiated once, inside libqmhost.so.
#pragma once

// Exported types: the Variant holders over them live in libqmhost.so.
#pragma GCC visibility push(default)

enum eVideoStreamType {
    VideoStream_Default = 0,
    VideoStream_MediaFile = 1,
    VideoStream_Slide = 2,
    VideoStream_Camera = 3,
};

enum eMediaFileListPlayState {
    eMediaPlaying = 0,
    eMediaPaused = 1,
    eMediaStopped = 2,
};

enum eRUROrezuzType {
    RecordType_Video = 0,
    RecordType_Audio = 1,
    RecordType_Image = 2,
};

enum eRUROrezuzState {
    RecordState_Recording = 0,
    RecordState_Stopped = 1,
};

#pragma GCC visibility pop
