// libqmoutputs.so as qmhost loads it: on the first output command, or at
// start when the settings keep an output on. One outputs object for the
// process (the vcam and vmic commands share it), made at the first load and
// kept to the end; its notifications are posted as the modules' are.
#pragma once

#include <ostream>
#include <string>

#include "output/outputs_api.h"

namespace qmapp {

// The outputs, loading the library first; null with `error` saying why
// (the library or libpipewire is missing). Main thread (commands) only.
qmout::IOutputs* LoadedOutputs(std::string& error);
// The same for a command: null with "error: why" written to `err`.
qmout::IOutputs* LoadedOutputs(std::ostream& err);
// The outputs if loaded already, else null (for the host's end).
qmout::IOutputs* OutputsIfLoaded();

}  // namespace qmapp
