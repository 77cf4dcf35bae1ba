// The sound input's interface, registered as "modAudioProcess".
//
// Called from the host's threads, one call at a time. The device table is read
// once at start: indices are positions in it, 0 being the system's default
// input. Choices persist in the "AudioInput" settings ("CurName", "Volume").
// Nothing is posted to observers.
#pragma once

#include <string>
#include <vector>

#include "host/data_manager.h"

class IDataAudioProcess : public IData {
  public:
    // Appends the index of every device in the table, ascending; `out` is not
    // cleared first.
    virtual void EnumAudioDevices(std::vector<int>& out) = 0;
    // The device's name, "" for an index not in the table.
    virtual std::string GetAudioDeviceName(int index) = 0;
    virtual int GetCurAudioDevice() = 0;
    // Stores the index unchecked and its name ("" if none) as "CurName"; a
    // capture running for a recording moves to the new device at once.
    virtual void SetCurAudioDevice(int index) = 0;
    // Stores the volume as given; sound is scaled by it, capped at 100 %.
    virtual void SetAudioVolume(int percent) = 0;
    virtual int GetAudioVolume() = 0;
};
