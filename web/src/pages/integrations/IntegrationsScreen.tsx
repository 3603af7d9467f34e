// The Connections page ("/integrations/"): the services Halvetrix works with. So far it holds the
// OBS card.
import { ObsCard } from "./ObsCard";
import { strings } from "./strings";
import "../../obs/obs.css";
import "./integrations.css";

export function IntegrationsScreen() {
  return (
    <div className="integrations-screen" data-screen="integrations">
      <h1>{strings.title}</h1>
      <p className="lead">{strings.lead}</p>
      <ObsCard />
    </div>
  );
}
