// Measures how far the media player's pictures run from its sound, on the
// flash-and-beep clips of make_media_fixtures.sh: it plays a clip through
// CMediaPlayer with SDL's disk driver, copies the published picture every
// 50 ms on a slot clock (as the video manager's frame thread does), and
// pairs the onset of each flash with the onset of its own beep in the sound
// file the driver wrote.
//
// Threads: the caller runs the script (waits, pauses, seeks) on its own
// thread; a sampler thread copies pictures and a watcher thread notes when
// the sound file grows. Each of the two fills a vector of its own that the
// caller reads only after joining it.
#pragma once

#include <string>
#include <vector>

namespace qmtest {

struct SyncStep {
    enum Kind {
        kPlayTo,  // wait until the player's position reaches `value` seconds
        kPause,   // pause for `value` milliseconds, then resume
        kSeek,    // seek to `value` seconds and wait until the position is there
    };
    Kind kind;
    double value;
};

struct SyncResult {
    std::string error;            // empty when the clip played as scripted
    std::vector<int> seconds;     // the whole second of each flash paired with its beep
    std::vector<double> offsets;  // picture minus sound of each pair, milliseconds
    std::vector<int> unpaired;    // seconds of flashes whose beep was never heard

    double MedianAbs() const;  // of |offsets|, 0 when none
    double WorstAbs() const;
    double Median() const;  // signed
    double Worst() const;   // the signed offset of the largest magnitude
};

// Plays `clip` (the sound written to `soundFile`) through the script.
SyncResult MeasureSync(const std::string& clip, const std::string& soundFile,
                       const std::vector<SyncStep>& script);

// The cases both the test and the bench measure.
struct SyncCase {
    const char* name;
    const char* clip;  // a file of make_media_fixtures.sh --sync
    std::vector<SyncStep> script;
    std::vector<int> flashes;  // seconds whose flash must be seen and paired
};
const std::vector<SyncCase>& SyncCases();

}  // namespace qmtest
