// setup: the one-time hook the shell calls on the main thread when its event loop starts, after
// the configured windows exist and before any command is handled.
#pragma once

namespace hx {

class App;

void setup(App& app);

}  // namespace hx
