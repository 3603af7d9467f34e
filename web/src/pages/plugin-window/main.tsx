import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../../shell/ErrorScreens";
import { startTheme } from "../../shell/theme";
import { PluginWindow } from "./PluginWindow";
import "../../shell/shell.css";
import "./window.css";

// A plugin's window: its own title bar and the tree the plugin draws into it.
startTheme();
const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary kind="app">
        <PluginWindow />
      </ErrorBoundary>
    </StrictMode>,
  );
}
