// The permission catalogue as the core has it (src/plugins/permissions.hpp): each permission's
// title, description and whether it is sensitive, in catalogue order. A test keeps the two equal.
export type PermissionInfo = { id: string; title: string; description: string; sensitive: boolean };

export const PERMISSION_CATALOGUE: readonly PermissionInfo[] = [
  { id: "chat.read", title: "Read chat", description: "See the chat messages, Super Chats and members of the streams you watch.", sensitive: false },
  { id: "chat.middleware", title: "Filter chat", description: "Look at every chat message before it is shown, and block or change it.", sensitive: false },
  { id: "stream.read", title: "Read stream stats", description: "See the viewers, likes and state of the streams you watch.", sensitive: false },
  { id: "ui.notify", title: "Show notifications", description: "Pop up notifications inside Halvetrix.", sensitive: false },
  { id: "ui.modal", title: "Show dialogs", description: "Open dialog boxes over the app (messages, questions, forms).", sensitive: false },
  { id: "ui.window", title: "Open windows", description: "Open its own windows.", sensitive: false },
  { id: "ui.dashboard", title: "Add to the Dashboard", description: "Add its own sections to the Dashboard and a settings panel to its card.", sensitive: false },
  { id: "storage", title: "Keep its own data", description: "Save settings and data on this computer (only its own, up to 1 MB).", sensitive: false },
  { id: "sounds", title: "Play sounds", description: "Play sounds from your Sound Library.", sensitive: false },
  { id: "alerts", title: "Show alerts", description: "Trigger your alerts, as if the event had happened on your stream.", sensitive: false },
  { id: "bus", title: "Talk to other plugins", description: "Send and receive messages with your other plugins.", sensitive: false },
  { id: "network", title: "Use the internet", description: "Send and receive data over https (webhooks, APIs). It can send anything it can see, such as chat, to the sites it calls.", sensitive: true },
  { id: "app.open_url", title: "Open links", description: "Open web links in your browser.", sensitive: true },
  { id: "overlay", title: "Show values in your overlays", description: "Put its own values (a timer, a score, a queue) into your overlays, where {{plugin.<its id>.<name>}} shows them.", sensitive: false },
  { id: "obs", title: "Control OBS", description: "See your OBS scenes and audio, switch scenes, mute audio and show or hide sources: what your viewers see can change.", sensitive: true },
  { id: "ai", title: "Use AI with your credits", description: "Ask Halvetrix's AI, paid with your AI credits. Each request shows under AI workers, with its price.", sensitive: true },
  { id: "history", title: "Read your past streams", description: "See the streams recorded on this PC: when, how long, viewers, chat and support.", sensitive: false },
  { id: "system", title: "Read your PC's numbers", description: "See your PC's processor, memory, graphics card, network, disk, battery and temperature, and keep it from sleeping.", sensitive: false },
  { id: "activity", title: "Know when you're away or gaming", description: "See how long since you last pressed a key or moved the mouse (not what you typed), and which game you're playing.", sensitive: true },
  { id: "media", title: "See what music is playing", description: "See the song, artist and app of what is playing on your PC (Spotify, a browser…).", sensitive: false },
  { id: "tts", title: "Speak out loud", description: "Read text aloud with your PC's voices (your viewers hear it if OBS captures your desktop audio).", sensitive: false },
  { id: "clipboard", title: "Copy to your clipboard", description: "Put text on your clipboard (it can't read what is already there).", sensitive: false },
  { id: "ui.app", title: "Add to the app", description: "Add its own page to the sidebar, commands to Ctrl+K, items to a chat message's menu, badges next to viewers' names, and buttons on your phone remote and Stream Deck.", sensitive: false },
  { id: "points", title: "Use your channel points", description: "See, give and take your viewers' channel points (for games, giveaways and redeems).", sensitive: false },
  { id: "viewers", title: "Know your regular viewers", description: "See who has chatted across your streams: since when, how often and how many streams.", sensitive: false },
  { id: "youtube.chat", title: "Chat as your channel", description: "Send messages and run polls in your live chat as your channel. Each one uses part of your channel's daily YouTube allowance.", sensitive: true },
  { id: "youtube.moderate", title: "Moderate your live chat", description: "Delete messages and time out or ban viewers in your live chat, as your channel.", sensitive: true },
  { id: "youtube.manage", title: "Change your live stream", description: "Change your live stream's title and description on YouTube.", sensitive: true },
  { id: "hotkeys", title: "Use global hotkeys", description: "Register keyboard shortcuts that work even while a game has the focus. A key it registers no longer reaches other programs.", sensitive: false },
  { id: "lights", title: "Control your smart lights", description: "Change the colour and brightness of the lights you added in Devices (Elgato, Philips Hue, Nanoleaf, Govee), flash them or turn them off.", sensitive: false },
  { id: "homeassistant", title: "Use Home Assistant", description: "Turn on and off what your Home Assistant controls, and read their states. Never locks, alarms, garage doors, cameras or Home Assistant itself.", sensitive: true },
  { id: "midi", title: "Use MIDI controllers", description: "Read the pads, knobs and faders of MIDI controllers on this PC, and light them up.", sensitive: false },
  { id: "microphone", title: "Listen to your microphone", description: "Recognise voice commands you choose, or turn what you say into captions, with this computer's speech recognition. Halvetrix shows when a plugin is listening.", sensitive: true },
  { id: "donations", title: "See tips from outside YouTube", description: "See the tips you get through Ko-fi, Streamlabs and StreamElements: who, how much and their message.", sensitive: false },
  { id: "oauth", title: "Use your Spotify or Google", description: "Ask to use a service you connected in Halvetrix (Spotify, Google): you say yes once per service. It never sees your password or keys.", sensitive: true },
  { id: "discord", title: "Post to your Discord", description: "Send messages to your Discord server's channels through Halvetrix's bot.", sensitive: true },
];

const BY_ID = new Map(PERMISSION_CATALOGUE.map((p) => [p.id, p]));
// A permission by id; one the catalogue lacks reads as its id, not sensitive.
export const permissionInfo = (id: string): PermissionInfo => BY_ID.get(id) ?? { id, title: id, description: "", sensitive: false };
