/*
 * Turns the API lists into annotated Lua source in two passes. The first walks each row and shape
 * and files it under its table or section, with function text already written out. The second goes
 * through the fixed section titles in order and writes each one's shapes, then its tables with
 * their functions, then its globals. The two maps built in the first pass are the only state
 * between them, and they borrow names and notes from the lists, which must outlive the call. A
 * table's own row has to come before the rows that add to it.
 */
#include "plugins/api_definitions.hpp"

#include <map>
#include <vector>

namespace hx::plugins {

namespace {

// The file's sections, in order; each stands in the file, an empty one with its title only.
constexpr std::string_view kDefinitionSections[] = {
    "chat",
    "streams",
    "notifications and dialogs",
    "interface: the building blocks for windows, Dashboard sections and dialogs",
    "windows",
    "the Dashboard",
    "the plugin itself",
    "storage, timers, logging, data",
    "talking to the rest of Halvetrix",
    "overlays",
    "OBS",
    "AI",
    "past streams",
    "chat commands and tools",
    "counters, queues, countdowns and leaderboards",
    "data tools",
    "plugin tools",
    "speech, the clipboard and the app",
    "interface: more elements",
    "money, events, goals and the channel",
    "your YouTube channel",
    "hotkeys, buttons, lights and controllers",
    "the microphone",
    "tips, connected services and Discord",
    "channel points and viewers",
    "your PC",
    "internet",
    "small helpers",
};
// Takes the rows and shapes that name no section. It must also be one of the titles above, since
// text is written only for sections found there.
constexpr std::string_view kFallbackSection = "small helpers";

// Pairs of field and note; the type is written as string for all of them.
constexpr std::string_view kPluginFieldNotes[][2] = {
    {"id", "the plugin's id from plugin.json"},
    {"name", "the name from plugin.json"},
    {"version", "the version from plugin.json"},
    {"dir", "the plugin's folder"},
};

// A type spelled out in the row wins over the one its kind implies. Kinds without a case here, the
// rest argument among them, read as "any".
std::string_view type_of(const ApiArg& arg) {
  if (!arg.type.empty()) return arg.type;
  switch (arg.kind) {
    case ArgKind::Truth: return "boolean";
    case ArgKind::Text:
    case ArgKind::Bytes: return "string";
    case ArgKind::Number: return "number";
    case ArgKind::Integer: return "integer";
    case ArgKind::Table: return "table";
    case ArgKind::Function: return "function";
    default: return "any";
  }
}

// "crypto" becomes "CryptoApi". Only a first letter from a to z is raised; any other start is kept
// as it is.
std::string class_of_table(std::string_view table) {
  std::string name(table);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + "Api";
}

// Gives each line of the text its own "---", as a bare second line would be read as Lua code.
// "a\nb" makes two comment lines; a newline at the very end adds no empty one, and empty text adds
// nothing.
void note_lines(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out += "--- " + std::string(text.substr(0, end)) + "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Ends an annotation line whether or not there is a note, so callers must not add the newline
// themselves.
void with_note(std::string& out, std::string_view note) {
  if (!note.empty()) out += " " + std::string(note);
  out += "\n";
}

// Builds the annotations and the parameter list in one loop, so the two agree in names and order.
// The row of crypto.hmac_sha256 ends in "function crypto.hmac_sha256(key, message) end". The empty
// body is enough for an editor, and the blank line after it keeps the next function's notes apart.
std::string function_text(const ApiRow& row) {
  std::string out;
  note_lines(out, row.doc);
  if (!row.permission.empty()) out += "--- Needs \"" + std::string(row.permission) + "\".\n";
  std::string params;
  for (size_t i = 0; i < row.arg_count; ++i) {
    const ApiArg& arg = row.args[i];
    // Lua names a variable argument list only as "...", so the row's own name for it is dropped.
    const std::string name = arg.kind == ArgKind::Rest ? "..." : std::string(arg.name);
    out += "---@param " + name + (arg.optional ? "?" : "") + " " + std::string(type_of(arg));
    with_note(out, arg.note);
    params += (i ? ", " : "") + name;
  }
  for (const ApiReturn& r : row.returns) {
    // An entry without a type has nothing to declare and writes no line.
    if (r.type.empty()) continue;
    out += "---@return " + std::string(r.type);
    if (!r.name.empty()) out += " " + std::string(r.name);
    with_note(out, r.note);
  }
  // A global function has no table and keeps its bare name.
  const std::string qualified = row.table.empty() ? std::string(row.name) : std::string(row.table) + "." + std::string(row.name);
  out += "function " + qualified + "(" + params + ") end\n\n";
  return out;
}

struct TableText {
  std::string_view name, section, note;
  bool event_names = false, plugin_fields = false;
  std::vector<std::string> functions;
};

// Shapes are kept as pointers into the caller's lists and tables as names to look up later, so
// both are written in the order in which they were filed.
struct SectionText {
  std::vector<const ApiShape*> shapes;
  std::vector<std::string_view> tables;
  std::vector<std::string> globals;
};

void shape_text(std::string& out, const ApiShape& shape) {
  note_lines(out, shape.note);
  out += "---@class " + std::string(shape.name) + "\n";
  for (const ApiField& f : shape.fields) {
    out += "---@field " + std::string(f.name) + (f.optional ? "?" : "") + " " + std::string(f.type);
    with_note(out, f.note);
  }
  out += "\n";
}

void table_text(std::string& out, const TableText& t) {
  // An event table is written as a list of fields whose types are the literal event texts, so an
  // editor can complete them. It returns early: the table's own note and functions play no part.
  if (t.event_names) {
    note_lines(out, "The names of the plugin events, for the on functions; the texts themselves work too.");
    out += "---@class ChatEvents\n";
    for (const EventName& e : event_names()) out += "---@field " + std::string(e.field) + " \"" + std::string(e.event) + "\"\n";
    out += "\n---@type ChatEvents\n" + std::string(t.name) + " = {}\n\n";
    return;
  }
  note_lines(out, t.note);
  out += "---@class " + class_of_table(t.name) + "\n";
  // The fields must follow the class line directly, before the table is assigned, to belong to
  // that class.
  if (t.plugin_fields)
    for (const auto& [field, note] : kPluginFieldNotes) out += "---@field " + std::string(field) + " string " + std::string(note) + "\n";
  out += std::string(t.name) + " = {}\n\n";
  for (const std::string& f : t.functions) out += f;
}

std::string rule() { return "--" + std::string(94, '-') + "\n"; }

}  // namespace

std::string format_api_definitions(std::span<const ApiList> lists) {
  std::map<std::string_view, TableText> tables;
  std::map<std::string_view, SectionText> sections;
  // Creates the section on first use. References into a std::map stay valid as it grows.
  auto section_of = [&](std::string_view s) -> SectionText& { return sections[s.empty() ? kFallbackSection : s]; };
  for (const ApiList& list : lists) {
    for (const ApiRow& row : list.rows) {
      switch (row.step) {
        case Step::NewTable:
        case Step::TableOrNew:
        case Step::ExistingTable: {
          // The first row that names a table settles its section and note. Later ones, even from
          // another list, find the entry and change nothing, so the table is listed in one section
          // and written once.
          auto [it, added] = tables.try_emplace(row.table, TableText{row.table, row.section, row.doc});
          if (added) section_of(row.section).tables.push_back(row.table);
          break;
        }
        case Step::Function:
        case Step::FlagFunction:
        // Relies on the table's row having come earlier. Otherwise operator[] would make an entry
        // without a name, try_emplace would later leave it as it is, and no section would list it.
        case Step::KeyFunction: tables[row.table].functions.push_back(function_text(row)); break;
        case Step::Global: section_of(row.section).globals.push_back(function_text(row)); break;
        case Step::PluginFields: tables[row.table].plugin_fields = true; break;
        case Step::EventNames: tables[row.table].event_names = true; break;
        case Step::Installer: break;
      }
    }
    for (const ApiShape& shape : list.shapes) section_of(shape.section).shapes.push_back(&shape);
  }

  // The language server takes a file as definitions by this "---@meta" mark, so it stays at the
  // top.
  std::string out =
      "---@meta\n"
      "-- Halvetrix plugin API 1.\n"
      "-- This file is for your editor: with it the Lua language server completes and checks the plugin\n"
      "-- API while you type. Halvetrix never runs it. A copy sits in every plugin's .halvetrix/ folder.\n"
      "-- A plugin is a folder with a plugin.json and a main.lua; most of the API needs a permission\n"
      "-- listed in \"permissions\" in plugin.json.\n\n";
  for (std::string_view title : kDefinitionSections) {
    std::string body;
    // Looks the section up without creating it; a title nobody filed under gets an empty body.
    if (auto it = sections.find(title); it != sections.end()) {
      for (const ApiShape* shape : it->second.shapes) shape_text(body, *shape);
      for (std::string_view name : it->second.tables) {
        const TableText& t = tables[name];
        if (t.functions.empty() && !t.event_names && !t.plugin_fields) continue;  // nothing built in it yet
        table_text(body, t);
      }
      for (const std::string& g : it->second.globals) body += g;
    }
    out += rule() + "-- " + std::string(title) + "\n" + rule() + "\n" + body;
  }
  while (out.ends_with("\n\n")) out.pop_back();
  // Blocks end in a blank line, so the surplus newlines are taken off until the text ends in just
  // one.
  return out;
}

}  // namespace hx::plugins
