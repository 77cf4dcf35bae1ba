// What qmhost has seen of the modules' state that their interfaces cannot be
// asked for: the source shown, whether the camera captures, the play list's
// volume and whether slides are stretched. The host feeds it every
// notification and every command run; "state show" reports it, so a page
// that opens (or reopens) learns the whole state, not only what changes
// after it. With the setting [Host] StopReturnsToPreviousSource (off by
// default; "state return on"), a source that stops gives the picture back to
// the source chosen before it, which is started again from the notification
// thread as the host's other duties are. Any thread; one lock inside guards
// the state, never held while a module is called.
#pragma once

#include <string>
#include <vector>

#include "app/qmhost/command_registry.h"
#include "host/variant.h"

namespace qmapp {

void NoteNotificationForState(const std::string& channel, int code,
                              const std::vector<RiDiz::Variant>& args);
void NoteCommandForState(const Args& words, bool ok);

}  // namespace qmapp
