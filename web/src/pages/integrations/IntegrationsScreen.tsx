// The Connections page ("/integrations/"): the services Halvetrix works with, in order: YouTube,
// OBS, tips, music and documents, Discord, preview mode, what is planned, and the account.
import { useEffect } from "react";
import { startControlsRefreshing } from "../../live/pageControls";
import { ObsCard } from "./ObsCard";
import { AccountLine, DiscordCard, MusicCard, PlannedCard, PreviewCard, TipsCard } from "./ServiceCards";
import { strings } from "./strings";
import { YouTubeCard } from "./YouTubeCard";
import "../../obs/obs.css";
import "../dashboard/dashboard.css";
import "./integrations.css";

export function IntegrationsScreen() {
  // While the channel controls are shown, the allowance is read on sign-in and focus.
  useEffect(() => startControlsRefreshing(), []);
  return (
    <div className="integrations-screen" data-screen="integrations">
      <h1>{strings.title}</h1>
      <p className="lead">{strings.lead}</p>
      <div className="conn-cards" data-tour="connect-cards">
        <YouTubeCard />
        <div data-tour="connect-obs"><ObsCard /></div>
        <TipsCard />
        <MusicCard />
        <DiscordCard />
        <PreviewCard />
        <PlannedCard />
        <AccountLine />
      </div>
    </div>
  );
}
