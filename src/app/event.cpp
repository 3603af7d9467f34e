#include "app/event.hpp"

#include "app/app.hpp"

namespace hx {

bool publish(App& app, const Event& event, const Json& payload) {
  if (event.to == Audience::windows) return app.shell().emit(event.name, payload);
  return app.shell().emit_to(audience_label(event.to), event.name, payload);
}

}  // namespace hx
