/*
 * Loads the outputs library once and keeps the object its create function makes in a process-wide
 * pointer. Later calls of either LoadedOutputs return that pointer; the stream form only prints
 * the other's error text. OutputsIfLoaded reads the pointer and never causes a load.
 */
#include "app/qmhost/outputs_loader.h"

#include <dlfcn.h>

#include <memory>
#include <vector>

#include "app/qmhost/module_loader.h"
#include "host/message_manager.h"

namespace qmapp {
namespace {

// Process-wide, like the loaded panel: the library is never unloaded (its
// PipeWire types stay registered), so neither is the object it made.
qmout::IOutputs* g_pOutputs = nullptr;

}  // namespace

qmout::IOutputs* LoadedOutputs(std::ostream& err) {
    std::string error;
    qmout::IOutputs* outputs = LoadedOutputs(error);
    if (outputs == nullptr) {
        err << "error: " << error << "\n";
    }
    return outputs;
}

qmout::IOutputs* LoadedOutputs(std::string& error) {
    if (g_pOutputs != nullptr) {
        return g_pOutputs;
    }
    const std::string path = LibraryPath(qmout::kOutputsLibrary);
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror hands out its text once and then forgets it, so it is kept in a variable before
        // being tested and used.
        const char* text = dlerror();
        error = "the camera and microphone outputs are not available: cannot load " + path + ": " +
                (text != nullptr ? text : "dlopen failed") +
                " (is PipeWire's library, libpipewire-0.3, installed?)";
        return nullptr;
    }
    auto create =
        reinterpret_cast<qmout::OutputsCreateFn>(dlsym(library, qmout::kOutputsCreateEntry));
    if (create == nullptr) {
        error = path + " lacks " + qmout::kOutputsCreateEntry;
        // Closing is still possible here, because nothing of the library has run beyond its own
        // load.
        dlclose(library);
        return nullptr;
    }
    // The text travels as the message's single argument.
    const qmout::OutputsNotify notify = [](const char* channel, int code, const std::string& text) {
        AfxGetMessageManager()->PostMsg(channel, code, 0, {RiDiz::Variant(text)});
    };
    g_pOutputs = create(&notify);
    return g_pOutputs;
}

qmout::IOutputs* OutputsIfLoaded() {
    return g_pOutputs;
}

}  // namespace qmapp
