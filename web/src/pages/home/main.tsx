import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BootGate } from "../../shell/BootGate";
import { IntegrationsScreen } from "../integrations/IntegrationsScreen";
import { DashboardScreen } from "../dashboard/DashboardScreen";
import { OverlaysScreen } from "../overlays/OverlaysScreen";
import { PluginsScreen } from "../plugins/PluginsScreen";
import { AlertsScreen } from "../widgets/AlertsScreen";
import { WidgetsScreen } from "../widgets/WidgetsScreen";
import { ScenesScreen } from "../scenes/ScenesScreen";
import { PointsScreen } from "../points/PointsScreen";
import { SettingsScreen } from "../settings/SettingsScreen";
import { PluginPageScreen } from "../plugin-page/PluginPageScreen";
import { SoundsScreen } from "../sounds/SoundsScreen";
import { HomeScreen } from "./HomeScreen";
import "../../shell/shell.css";

// Screens are added here as they are built; every other route shows the "not found" screen.
const screens = {
  "/": () => <HomeScreen />,
  "/dashboard/": () => <DashboardScreen />,
  "/sounds/": () => <SoundsScreen />,
  "/overlays/": () => <OverlaysScreen />,
  "/widgets/": () => <WidgetsScreen />,
  "/alerts/": () => <AlertsScreen />,
  "/scenes/": () => <ScenesScreen />,
  "/integrations/": () => <IntegrationsScreen />,
  "/plugins/": () => <PluginsScreen />,
  "/points/": () => <PointsScreen />,
  "/settings/": () => <SettingsScreen />,
  "/plugin-page/": () => <PluginPageScreen />,
};

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <BootGate screens={screens} />
    </StrictMode>,
  );
}
