// The overlay page that OBS browser sources load from the overlay server.
import { OverlayHost, readAddress } from "./host";

const inObs = "obsstudio" in window;
const { token, preview } = readAddress(location.search, inObs);
const host = new OverlayHost(document.getElementById("root")!, { token, preview, origin: location.origin, location });
host.start();
