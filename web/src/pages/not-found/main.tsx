import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ScreenNotFound } from "../../shell/ErrorScreens";
import { startTheme } from "../../shell/theme";
import "../../shell/shell.css";

// The static "404" page: the "not found" screen on its own, for addresses outside every route.
startTheme();
const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <div className="standalone-404"><ScreenNotFound path={location.pathname} inFrame={false} /></div>
    </StrictMode>,
  );
}
