#include "plugins/permissions.hpp"

#include <algorithm>
#include <array>

#include "plugins/engine.hpp"

namespace hx::plugins {

namespace {

// Where a description names a system service, it names the one this build uses on Linux.
constexpr std::array<PermissionInfo, 36> kCatalogue{{
    {"chat.read", "Read chat", "See the chat messages, Super Chats and members of the streams you watch.", false},
    {"chat.middleware", "Filter chat", "Look at every chat message before it is shown, and block or change it.", false},
    {"stream.read", "Read stream stats", "See the viewers, likes and state of the streams you watch.", false},
    {"ui.notify", "Show notifications", "Pop up notifications inside Halvetrix.", false},
    {"ui.modal", "Show dialogs", "Open dialog boxes over the app (messages, questions, forms).", false},
    {"ui.window", "Open windows", "Open its own windows.", false},
    {"ui.dashboard", "Add to the Dashboard", "Add its own sections to the Dashboard and a settings panel to its card.", false},
    {"storage", "Keep its own data", "Save settings and data on this computer (only its own, up to 1 MB).", false},
    {"sounds", "Play sounds", "Play sounds from your Sound Library.", false},
    {"alerts", "Show alerts", "Trigger your alerts, as if the event had happened on your stream.", false},
    {"bus", "Talk to other plugins", "Send and receive messages with your other plugins.", false},
    {"network", "Use the internet",
     "Send and receive data over https (webhooks, APIs). It can send anything it can see, such as chat, to the sites it calls.", true},
    {"app.open_url", "Open links", "Open web links in your browser.", true},
    {"overlay", "Show values in your overlays",
     "Put its own values (a timer, a score, a queue) into your overlays, where {{plugin.<its id>.<name>}} shows them.", false},
    {"obs", "Control OBS",
     "See your OBS scenes and audio, switch scenes, mute audio and show or hide sources: what your viewers see can change.", true},
    {"ai", "Use AI with your credits",
     "Ask Halvetrix's AI, paid with your AI credits. Each request shows under AI workers, with its price.", true},
    {"history", "Read your past streams", "See the streams recorded on this PC: when, how long, viewers, chat and support.", false},
    {"system", "Read your PC's numbers",
     "See your PC's processor, memory, graphics card, network, disk, battery and temperature, and keep it from sleeping.", false},
    {"activity", "Know when you're away or gaming",
     "See how long since you last pressed a key or moved the mouse (not what you typed), and which game you're playing.", true},
    {"media", "See what music is playing", "See the song, artist and app of what is playing on your PC (Spotify, a browser…).", false},
    {"tts", "Speak out loud",
     "Read text aloud with your PC's voices (your viewers hear it if OBS captures your desktop audio).", false},
    {"clipboard", "Copy to your clipboard", "Put text on your clipboard (it can't read what is already there).", false},
    {"ui.app", "Add to the app",
     "Add its own page to the sidebar, commands to Ctrl+K, items to a chat message's menu, badges next to viewers' names, and buttons on your phone remote and Stream Deck.",
     false},
    {"points", "Use your channel points", "See, give and take your viewers' channel points (for games, giveaways and redeems).", false},
    {"viewers", "Know your regular viewers", "See who has chatted across your streams: since when, how often and how many streams.", false},
    {"youtube.chat", "Chat as your channel",
     "Send messages and run polls in your live chat as your channel. Each one uses part of your channel's daily YouTube allowance.", true},
    {"youtube.moderate", "Moderate your live chat",
     "Delete messages and time out or ban viewers in your live chat, as your channel.", true},
    {"youtube.manage", "Change your live stream", "Change your live stream's title and description on YouTube.", true},
    {"hotkeys", "Use global hotkeys",
     "Register keyboard shortcuts that work even while a game has the focus. A key it registers no longer reaches other programs.", false},
    {"lights", "Control your smart lights",
     "Change the colour and brightness of the lights you added in Devices (Elgato, Philips Hue, Nanoleaf, Govee), flash them or turn them off.",
     false},
    {"homeassistant", "Use Home Assistant",
     "Turn on and off what your Home Assistant controls, and read their states. Never locks, alarms, garage doors, cameras or Home Assistant itself.",
     true},
    {"midi", "Use MIDI controllers", "Read the pads, knobs and faders of MIDI controllers on this PC, and light them up.", false},
    {"microphone", "Listen to your microphone",
     "Recognise voice commands you choose, or turn what you say into captions, with this computer's speech recognition. Halvetrix shows when a plugin is listening.",
     true},
    {"donations", "See tips from outside YouTube",
     "See the tips you get through Ko-fi, Streamlabs and StreamElements: who, how much and their message.", false},
    {"oauth", "Use your Spotify or Google",
     "Ask to use a service you connected in Halvetrix (Spotify, Google): you say yes once per service. It never sees your password or keys.",
     true},
    {"discord", "Post to your Discord", "Send messages to your Discord server's channels through Halvetrix's bot.", true},
}};

}  // namespace

std::span<const PermissionInfo> permission_catalogue() { return kCatalogue; }

const PermissionInfo* find_permission(std::string_view id) {
  for (const auto& p : kCatalogue)
    if (p.id == id) return &p;
  return nullptr;
}

std::string known_permission_ids() {
  std::string out;
  for (const auto& p : kCatalogue) {
    if (!out.empty()) out += ", ";
    out += p.id;
  }
  return out;
}

namespace {

bool listed(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

bool permissions_decided(const PermissionSet& granted, const PermissionSet& denied,
                         const std::vector<std::string>& permissions) {
  return std::all_of(permissions.begin(), permissions.end(),
                     [&](const std::string& id) { return granted.contains(id) || denied.contains(id); });
}

std::vector<PermissionRow> permission_rows(const std::vector<std::string>& permissions,
                                           const std::vector<std::string>& optional_permissions,
                                           const PermissionSet& granted) {
  std::vector<PermissionRow> rows;
  auto add = [&](const std::string& id, bool optional) {
    const PermissionInfo* info = find_permission(id);
    if (!info) return;
    rows.push_back({id, std::string(info->title), std::string(info->description), info->sensitive,
                    granted.contains(id), optional});
  };
  for (const auto& id : permissions) add(id, false);
  for (const auto& id : optional_permissions)
    if (!listed(permissions, id)) add(id, true);
  return rows;
}

PermissionSet granted_at_start(const PermissionSet& granted, const std::vector<std::string>& permissions,
                               const std::vector<std::string>& optional_permissions) {
  PermissionSet out;
  for (const auto& id : granted)
    if (listed(permissions, id) || listed(optional_permissions, id)) out.insert(id);
  return out;
}

PermissionDecisions apply_grant_list(const std::vector<std::string>& permissions,
                                     const std::vector<std::string>& optional_permissions,
                                     const std::vector<std::string>& chosen) {
  PermissionSet declared(permissions.begin(), permissions.end());
  declared.insert(optional_permissions.begin(), optional_permissions.end());
  PermissionDecisions out;
  for (const auto& id : chosen)
    if (declared.contains(id)) out.granted.insert(id);
  for (const auto& id : declared)
    if (!out.granted.contains(id)) out.denied.insert(id);
  return out;
}

Outcome<Unit, std::string> require_permission(const PluginContext& ctx, std::string_view name,
                                              std::string_view permission) {
  const std::string p(permission);
  if (ctx.granted.contains(p)) return Unit{};
  const std::string call = std::string(name) + "()";
  if (listed(ctx.manifest.optional_permissions, permission))
    return fail(call + " needs the \"" + p + "\" permission, which this plugin asks for when it needs it: call plugin.request(\"" +
                p + "\", why, function(ok) … end) first");
  if (listed(ctx.manifest.permissions, permission))
    return fail(call + " needs the \"" + p +
                "\" permission, which has not been approved. Enable the plugin in the Plugins page and approve it.");
  return fail(call + " needs the \"" + p + "\" permission. Add it to \"permissions\" in plugin.json.");
}

void count_api_call(PluginContext& ctx, std::string_view name) {
  ctx.shared->update_stats([&](PluginStats& s) { s.api_calls[std::string(name)] += 1; });
  if (ctx.shared->trace) console_log(*ctx.shared, Level::Debug, "api", std::string(name) + "()");
}

}  // namespace hx::plugins
