import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BootGate } from "../../shell/BootGate";
import { IntegrationsScreen } from "../integrations/IntegrationsScreen";
import { LiveChatScreen } from "../live-chat/LiveChatScreen";
import { OverlaysScreen } from "../overlays/OverlaysScreen";
import { PluginsScreen } from "../plugins/PluginsScreen";
import { AlertsScreen } from "../widgets/AlertsScreen";
import { WidgetsScreen } from "../widgets/WidgetsScreen";
import { ScenesScreen } from "../scenes/ScenesScreen";
import { PointsScreen } from "../points/PointsScreen";
import { SettingsScreen } from "../settings/SettingsScreen";
import { SoundsScreen } from "../sounds/SoundsScreen";
import "../../shell/shell.css";

// Screens are added here as they are built; every other route shows the "not found" screen.
// The live chat stands on the Dashboard's route until the dashboard holds it.
const screens = {
  "/dashboard/": () => <LiveChatScreen />,
  "/sounds/": () => <SoundsScreen />,
  "/overlays/": () => <OverlaysScreen />,
  "/widgets/": () => <WidgetsScreen />,
  "/alerts/": () => <AlertsScreen />,
  "/scenes/": () => <ScenesScreen />,
  "/integrations/": () => <IntegrationsScreen />,
  "/plugins/": () => <PluginsScreen />,
  "/points/": () => <PointsScreen />,
  "/settings/": () => <SettingsScreen />,
};

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <BootGate screens={screens} />
    </StrictMode>,
  );
}
