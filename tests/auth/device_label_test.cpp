/*
 * Checks how `device_label_from` makes a sign-in label out of two optional names, the computer
 * name and the host name. The table rows pair both inputs with the exact label expected, and one
 * loop feeds them through the function. The rows fix which name wins, what is cleaned out of it,
 * and that the bare product name is left when neither gives any text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/device_label.hpp"

namespace {

using hx::auth::device_label_from;

TEST(DeviceLabel, SourcesAndCleaning) {
  // Ten over the limit of 60 characters. The order of cleaning shows in the row of 59 x's, two
  // spaces and a y: the cut at 60 leaves the x's and one space, and the trim then takes that
  // space.
  const std::string seventy(70, 'h');
  struct Case {
    std::optional<std::string> computername, hostname;
    std::string label;
  } cases[] = {
      {std::nullopt, "studio", "studio (Halvetrix Desktop)"},
      {"Stream PC", "studio", "Stream PC (Halvetrix Desktop)"},
      // A blank variable doesn't count; the host name is used.
      {"  \t ", "studio", "studio (Halvetrix Desktop)"},
      {"", "studio", "studio (Halvetrix Desktop)"},
      {std::nullopt, "studio.local", "studio (Halvetrix Desktop)"},
      {std::nullopt, "studio.local.local", "studio (Halvetrix Desktop)"},
      {std::nullopt, ".local", "Halvetrix Desktop"},
      {std::nullopt, ".local.local", "Halvetrix Desktop"},
      {std::nullopt, "studio.localhost", "studio.localhost (Halvetrix Desktop)"},
      {std::nullopt, "studio.Local", "studio.Local (Halvetrix Desktop)"},
      {std::nullopt, std::nullopt, "Halvetrix Desktop"},
      {std::nullopt, "", "Halvetrix Desktop"},
      {std::nullopt, seventy, std::string(60, 'h') + " (Halvetrix Desktop)"},
      // Controls go before the cut, white space after it.
      {"a\x01" "b\x7f" "c\xc2\x85" "d", std::nullopt, "abcd (Halvetrix Desktop)"},
      {"  Robin's PC  ", std::nullopt, "Robin's PC (Halvetrix Desktop)"},
      {std::string(59, 'x') + "  y", std::nullopt, std::string(59, 'x') + " (Halvetrix Desktop)"},
      // 60 characters, not bytes.
      {std::string(30, 'a') + [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xc3\xa9"; return s; }(),
       std::nullopt,
       std::string(30, 'a') + [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xc3\xa9"; return s; }() +
           " (Halvetrix Desktop)"},
      // Bytes that aren't UTF-8 are dropped.
      {"bad\xff\xfe" "name", std::nullopt, "badname (Halvetrix Desktop)"},
      {"\xe3\x80\x80wide space\xe3\x80\x80", std::nullopt, "wide space (Halvetrix Desktop)"},
  };
  for (const auto& c : cases) {
    // These stay unset for a missing name, so a missing variable and an empty one reach the
    // function as different inputs.
    std::optional<std::string_view> cn, hn;
    if (c.computername) cn = *c.computername;
    if (c.hostname) hn = *c.hostname;
    EXPECT_EQ(device_label_from(cn, hn), c.label) << (c.computername ? *c.computername : "-") << " / "
                                                  << (c.hostname ? *c.hostname : "-");
  }
}

}  // namespace
