// The check of the API rows (declared in api.hpp): constant, so that install_api's lists are
// checked while compiling, and callable at run time, so that a test shows what it refuses.
#pragma once
#include <string_view>
#include <vector>

#include "plugins/api.hpp"
#include "plugins/permissions.hpp"

namespace hx::plugins {

namespace rows_detail {

// Checks the lists of API rows for mistakes in order, naming and permissions, at run time or while
// compiling. check_api_lists walks lists and rows in order, remembers the tables, functions and
// shapes met so far, and returns the first fault, or an empty RowFault. rows_are_sound runs it
// during compilation and turns a fault into a compile error. Order matters, because a table must
// be made before rows refer to it.
constexpr bool is_function_step(Step step) {
  return step == Step::Function || step == Step::FlagFunction || step == Step::KeyFunction;
}

constexpr bool in_catalogue(std::string_view permission) {
  for (const PermissionInfo& p : kPermissionCatalogue)
    if (p.id == permission) return true;
  return false;
}

struct QualifiedName {
  std::string_view table, name;
};

}  // namespace rows_detail

constexpr RowFault check_api_lists(std::span<const ApiList> lists, std::span<const std::string_view> known_tables) {
  using namespace rows_detail;
  // This and the two vectors below last across all lists, so a later list may use an earlier one's
  // table, and duplicates are found between lists too.
  std::vector<std::string_view> made(known_tables.begin(), known_tables.end());
  std::vector<QualifiedName> registered;
  std::vector<std::string_view> shapes;
  auto is_made = [&](std::string_view table) {
    for (std::string_view t : made)
      if (t == table) return true;
    return false;
  };
  for (const ApiList& list : lists) {
    // Reset for every list: each must name its table again, even if the list before ended in the
    // same one.
    std::string_view current;
    bool have_table = false;
    for (const ApiRow& row : list.rows) {
      auto fault = [&](std::string_view what) { return RowFault{list.area, what, row.table, row.name}; };
      switch (row.step) {
        case Step::NewTable:
        case Step::TableOrNew:
          if (row.table.empty()) return fault("a table has no name");
          made.push_back(row.table);
          current = row.table;
          have_table = true;
          continue;
        case Step::ExistingTable:
          // A table made earlier in the same list, or one of known_tables, passes as well.
          if (!is_made(row.table)) return fault("no earlier list makes this table");
          current = row.table;
          have_table = true;
          continue;
        case Step::Installer:
          // No table is current after an installer, so a table row must come before the next
          // function row.
          have_table = false;
          continue;
        case Step::Global:
          if (!row.table.empty()) return fault("a global function belongs to no table");
          break;
        default:
          if (!have_table || row.table != current) return fault("comes before its table");
          break;
      }
      // Steps that are neither functions nor globals need only the table check above.
      if (!is_function_step(row.step) && row.step != Step::Global) continue;
      if (row.name.empty()) return fault("a function has no name");
      // Table and name count together, so two tables may each have a "get". Globals carry an empty
      // table and so clash only by name.
      for (const QualifiedName& q : registered)
        if (q.table == row.table && q.name == row.name) return fault("is registered twice");
      registered.push_back({row.table, row.name});
      // An empty permission means none is needed. This test precedes the one for globals, so a
      // global with an unknown permission is reported as a catalogue fault.
      if (!row.permission.empty() && !in_catalogue(row.permission)) return fault("needs a permission the catalogue lacks");
      if (row.step == Step::Global && !row.permission.empty()) return fault("a global function has no permission");
      for (size_t i = 0; i < row.arg_count; ++i)
        if (row.args[i].name.empty()) return fault("an argument has no name");
    }
    for (const ApiShape& shape : list.shapes) {
      // Shape names are unique over all lists; the area doesn't tell them apart.
      for (std::string_view s : shapes)
        if (s == shape.name) return RowFault{list.area, "a shape is declared twice", {}, shape.name};
      shapes.push_back(shape.name);
    }
  }
  return {};
}

namespace rows_detail {

// Named so that the compiler's message says which rule a list broke.
void an_api_row_comes_before_its_table();
// Not constexpr, so reaching a call to it during constant evaluation is a compile error that shows
// its name.
void an_api_function_is_registered_twice();
void an_api_row_names_a_permission_the_catalogue_lacks();
void an_api_list_has_another_fault_run_the_PluginApiRows_test();
}  // namespace rows_detail

// Stops the compiler when a sequence of lists breaks a rule (put in a static_assert).
consteval bool rows_are_sound(std::span<const ApiList> lists) {
  using namespace rows_detail;
  const RowFault fault = check_api_lists(lists);
  if (fault.empty()) return true;
  // These texts must match those in check_api_lists letter for letter; a reworded fault would fall
  // through to the general call below.
  if (fault.what == "comes before its table") an_api_row_comes_before_its_table();
  if (fault.what == "is registered twice") an_api_function_is_registered_twice();
  if (fault.what == "needs a permission the catalogue lacks") an_api_row_names_a_permission_the_catalogue_lacks();
  an_api_list_has_another_fault_run_the_PluginApiRows_test();
  return false;
}

}  // namespace hx::plugins
