// What the processor offers beyond the x86-64 baseline, for the vector paths
// chosen at run time. Each is asked of the processor once; the answer never
// changes while the process runs. False on other processors.
#pragma once

namespace gfx {

bool HasAvx2();
bool HasSsse3();

}  // namespace gfx
