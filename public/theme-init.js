// Runs from each page's head before any module, so the first paint already has the right theme.
// The shell's theme store applies the same rule once the page runs.
(function () {
  var root = document.documentElement;
  var pref = null;
  var platform = null;
  try {
    pref = localStorage.getItem("hx.theme");
    platform = localStorage.getItem("hx.platform");
  } catch (e) {
    // storage that can't be read leaves the default dark theme
  }
  var dark = true;
  if (pref === "light") dark = false;
  else if (pref === "system") {
    try {
      dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (e) {
      dark = true;
    }
  }
  if (dark) root.classList.add("dark");
  else root.classList.remove("dark");
  var nav = window.navigator || {};
  var word = nav.platform || nav.userAgent || "";
  if (platform === "mac" || String(word).indexOf("Mac") !== -1) root.setAttribute("data-platform", "mac");
  var theme = dark ? "dark" : "light";
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme;
})();
