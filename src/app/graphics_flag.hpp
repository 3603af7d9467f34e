// The graphics flag: one process-wide boolean, set once by run (true on this platform) and
// reported by cache_info as gpuNow. Readers that ask before it is set get true.
#pragma once

namespace hx {

bool graphics_flag();
// Only the first call has an effect.
void set_graphics_flag(bool on);

}  // namespace hx
