// The alerts page moved into the Widgets page: it replaces itself with the alert widget.
import { useEffect } from "react";
import { navigate } from "../../shell/location";
import { MOVED } from "../../shell/nav";

export function AlertsScreen() {
  useEffect(() => navigate(MOVED["/alerts/"], true), []);
  return null;
}
