// The Dashboard: the live chat, then what plugins add to it.
import { LiveChatScreen } from "../live-chat/LiveChatScreen";
import { PluginSections } from "../../plugins/hosts/PluginSections";

export function DashboardScreen() {
  return (
    <>
      <LiveChatScreen />
      <PluginSections />
    </>
  );
}
