import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../../shell/ErrorScreens";
import { startTheme } from "../../shell/theme";
import { ChatPopout } from "./ChatPopout";
import "../../shell/shell.css";
import "./popout.css";

// The chat pop-out window: the live chat on its own, with a title bar of its own.
startTheme();
const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary kind="app">
        <ChatPopout />
      </ErrorBoundary>
    </StrictMode>,
  );
}
