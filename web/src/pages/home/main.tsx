import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BootGate } from "../../shell/BootGate";
import "../../shell/shell.css";

// Screens are added here as they are built; every other route shows the "not found" screen.
const screens = {};

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <BootGate screens={screens} />
    </StrictMode>,
  );
}
