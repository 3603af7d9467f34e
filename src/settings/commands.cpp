// settings_get and settings_set.
#include "commands/settings.hpp"

namespace hx::settings::cmd {

Result settings_get(Ctx&, SettingsRecord& state) { return Answer::of(state.get().to_json()); }

// Answers with the complete settings after the change, not only the patched fields; a refusal
// passes on unchanged.
Result settings_set(Ctx& ctx, const SettingsSetArgs& args) {
  auto changed = apply_settings_patch(ctx.app(), args.patch);
  if (!changed) return fail(changed.error());
  return Answer::of(changed->to_json());
}

}  // namespace hx::settings::cmd
