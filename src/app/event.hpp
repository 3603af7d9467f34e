// Events from the core: every event is declared in its area's command table (name, payload, who
// may receive it), and the generated "commands/events.hpp" holds one `Event` for each. They all
// leave through publish(), the one road to the windows; the plugin runtime's listeners join
// here. No call site spells an event's name.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace hx {

class App;

// Who may receive an event: every window, or only the window with that label.
enum class Audience { windows, main, splash };

struct Event {
  std::string_view name;
  Audience to = Audience::windows;
};

// The label of the one window an audience names; empty for every window.
constexpr std::string_view audience_label(Audience to) {
  return to == Audience::main ? "main" : to == Audience::splash ? "splash" : "";
}

// Sends `payload` to the event's audience. The shell writes the payload's text once and hands that
// text to every receiving page. False when it could not go out (for one window: there is no such
// window).
bool publish(App& app, const Event& event, const Json& payload);
// The same with the payload already written as compact JSON text: the text goes to every
// receiving page as it is, never written again per window.
bool publish_text(App& app, const Event& event, std::string payload_json);

}  // namespace hx
