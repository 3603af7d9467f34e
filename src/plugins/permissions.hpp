// The permission catalogue: the 36 things a plugin may be allowed to do, in the order the
// plugins page and the manifest's error sentence list them.
#pragma once
#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/outcome.hpp"

namespace hx::plugins {

struct PermissionInfo {
  std::string_view id, title, description;
  bool sensitive = false;
};

// The catalogue, in order; the API rows are checked against it while compiling.
// Where a description names a system service, it names the one this build uses on Linux.
inline constexpr std::array<PermissionInfo, 36> kPermissionCatalogue{{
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


std::span<const PermissionInfo> permission_catalogue();
// The row with exactly this id, or nullptr.
const PermissionInfo* find_permission(std::string_view id);
// The ids in catalogue order, joined with ", ".
std::string known_permission_ids();

using PermissionSet = std::set<std::string>;

// One row of a plugin's permission list as the plugins page shows it.
struct PermissionRow {
  std::string id, title, description;
  bool sensitive = false;
  bool granted = false;   // in the saved grants
  bool optional = false;  // not among the manifest's required permissions
};

// Every required permission is either granted or denied.
bool permissions_decided(const PermissionSet& granted, const PermissionSet& denied,
                         const std::vector<std::string>& permissions);
// The required permissions in manifest order, then the optional ones that aren't required.
std::vector<PermissionRow> permission_rows(const std::vector<std::string>& permissions,
                                           const std::vector<std::string>& optional_permissions,
                                           const PermissionSet& granted);
// The saved grants the manifest still declares: what a starting plugin may use.
PermissionSet granted_at_start(const PermissionSet& granted, const std::vector<std::string>& permissions,
                               const std::vector<std::string>& optional_permissions);

struct PermissionDecisions {
  PermissionSet granted, denied;
};
// The streamer's list of allowed ids: declared ids in it are granted, every other declared id
// is denied; ids the plugin doesn't declare are dropped.
PermissionDecisions apply_grant_list(const std::vector<std::string>& permissions,
                                     const std::vector<std::string>& optional_permissions,
                                     const std::vector<std::string>& chosen);

struct PluginContext;
// The check every gated API function makes before its work; `name` is the qualified function
// name (chats.get). The error is the sentence the plugin sees.
Outcome<Unit, std::string> require_permission(const PluginContext& ctx, std::string_view name,
                                              std::string_view permission);
// Counts a call of `name` and, while tracing is on, writes "{name}()" to the console.
void count_api_call(PluginContext& ctx, std::string_view name);

}  // namespace hx::plugins
