// The plugin commands of the pages: plugin_console, plugin_console_clear and plugin_eval, each a
// console operation (plugins/console.hpp) on the running plugins the app holds.
#pragma once

namespace hx {
class Commands;
// Binds the plugin_* command bodies.
void register_plugin_commands(Commands& c);
}  // namespace hx
