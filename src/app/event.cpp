/*
 * Routes an event by its audience: one meant for every window is broadcast, because its label
 * would be empty, and any other goes to the single window named.
 */
#include "app/event.hpp"

#include "app/app.hpp"

namespace hx {

bool publish(App& app, const Event& event, const Json& payload) {
  if (event.to == Audience::windows) return app.shell().emit(event.name, payload);
  return app.shell().emit_to(audience_label(event.to), event.name, payload);
}

bool publish_text(App& app, const Event& event, std::string payload_json) {
  if (event.to == Audience::windows) return app.shell().emit_text(event.name, std::move(payload_json));
  return app.shell().emit_text_to(audience_label(event.to), event.name, std::move(payload_json));
}

}  // namespace hx
