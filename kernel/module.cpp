// The module's two exports. The kernel pointer is the module's only global
// state; the host calls both exports on one thread.
#include "host/log.h"
#include "kernel/de_dovuzud.h"

namespace {
CDeDOvuzud* g_pKernal = nullptr;  // process-wide: the one kernel of the loaded module
}

extern "C" __attribute__((visibility("default"))) void QmDllInit() {
    Zt_Log("DeDOvuzud.txt", 0, "DeDOvuzud", "QmDllInit");
    if (g_pKernal != nullptr) {
        return;
    }
    g_pKernal = new CDeDOvuzud();
    g_pKernal->Init();
}

extern "C" __attribute__((visibility("default"))) void QmDllExit() {
    Zt_Log("DeDOvuzud.txt", 0, "DeDOvuzud", "QmDllExit");
    if (g_pKernal == nullptr) {
        return;
    }
    g_pKernal->UnInit();
    delete g_pKernal;
    g_pKernal = nullptr;
}
