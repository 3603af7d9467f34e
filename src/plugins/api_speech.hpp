// tts.say, tts.stop, tts.voices and clipboard.copy: a plugin speaks with the PC's voices and puts
// text on the clipboard. The native side only checks and forwards: each ends in an app call
// ("tts.say", "tts.stop", "tts.voices", "clipboard.copy") that the main window's page shell
// carries out with the web view's speech synthesis and clipboard. A plugin never reads the
// clipboard. Their rows and works (api_speech.cpp).
#pragma once
#include <optional>
#include <string_view>

#include "plugins/api.hpp"

namespace hx::plugins {

// The number is spelled out again in kSayLength and in the tts.say row, so the three change
// together.
inline constexpr size_t kMaxSpokenChars = 500;
// Repeated in words in kCopyLength and in the clipboard.copy row; the limit counts characters, so
// the text may be longer than this in bytes.
inline constexpr size_t kMaxCopiedChars = 100'000;
inline constexpr std::string_view kSayLength = "tts.say speaks 1 to 500 characters";
inline constexpr std::string_view kCopyLength = "clipboard.copy takes up to 100 000 characters";

// Leaving out `options` equals an empty table: no voice (sent as null), rate, pitch and volume 1,
// no interrupt. Numbers out of range are brought to the nearest limit, not refused; only the
// text's length raises kSayLength.
int api_tts_say(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaTable> options,
                std::optional<LuaFunction> callback);
// Takes no callback and answers no id, so the plugin isn't told when speech has ended.
int api_tts_stop(lua_State* L, const ApiCall& call);
int api_tts_voices(lua_State* L, const ApiCall& call, std::optional<LuaFunction> callback);
int api_clipboard_copy(lua_State* L, const ApiCall& call, std::string_view text, std::optional<LuaFunction> callback);

// Speech and clipboard name separate permissions, so a plugin that only copies text needn't ask
// for "tts". The limits in the texts are for the reader; the works in api_speech.cpp do the
// checking.
inline constexpr ApiRow kSpeechRows[] = {
    new_table("tts", "speech, the clipboard and the app", "Speaking with the PC's voices."),
    fn<api_tts_say>({.table = "tts",
                     .name = "say",
                     .permission = "tts",
                     .args = {{"text", {}, "1 to 500 characters"},
                              {"options", "SpeakOptions", "voice, rate, pitch, volume, interrupt"},
                              {"callback", "fun(ok: true|nil, err: string|nil)", "once it has been said"}},
                     .doc = "Speaks the text aloud (viewers hear it when OBS captures the desktop audio).",
                     .returns = {{"integer", "id", "the request's id"}}}),
    fn<api_tts_stop>({.table = "tts",
                      .name = "stop",
                      .permission = "tts",
                      .doc = "Stops speaking and drops what waits to be said (for every plugin)."}),
    fn<api_tts_voices>({.table = "tts",
                        .name = "voices",
                        .permission = "tts",
                        .args = {{"callback", "fun(voices: Voice[])", "gets the PC's voices"}},
                        .doc = "Asks for the PC's voices.",
                        .returns = {{"integer", "id", "the request's id"}}}),
    new_table("clipboard", "speech, the clipboard and the app", "Putting text on the clipboard (never reading it)."),
    fn<api_clipboard_copy>({.table = "clipboard",
                            .name = "copy",
                            .permission = "clipboard",
                            .args = {{"text", {}, "up to 100 000 characters"},
                                     {"callback", "fun(ok: true|nil, err: string|nil)", "once it is on the clipboard"}},
                            .doc = "Puts the text on the clipboard.",
                            .returns = {{"integer", "id", "the request's id"}}}),
};

// The ranges and the defaults in brackets describe what api_tts_say does with its limits and its
// fallback of 1.0; a change there has to be repeated here.
inline constexpr ApiField kSpeakOptionsFields[] = {
    {"voice", "string", "a voice's name from tts.voices (the default voice otherwise)", true},
    {"rate", "number", "0.5 to 2 (1)", true},
    {"pitch", "number", "0 to 2 (1)", true},
    {"volume", "number", "0 to 1 (1)", true},
    {"interrupt", "boolean", "stop all speech first", true},
};
// The native code doesn't build this table: api_tts_voices only forwards the request, so these
// names have to match what the app's answer holds.
inline constexpr ApiField kVoiceFields[] = {
    {"name", "string", "the voice's name"},
    {"lang", "string", "its language (en-GB …)"},
    {"default", "boolean", "the PC's default voice"},
};
// The shape names are the ones the rows above use as argument types ("SpeakOptions", "Voice[]");
// rename them in both places.
inline constexpr ApiShape kSpeechShapes[] = {
    {"speech, the clipboard and the app", "SpeakOptions", "How tts.say speaks.", kSpeakOptionsFields},
    {"speech, the clipboard and the app", "Voice", "One of the PC's voices.", kVoiceFields},
};

}  // namespace hx::plugins
