import { useEffect, type ReactNode } from "react";
import { nativeApi } from "../native";
import { startApp, useApp } from "./appStore";
import { ErrorBoundary } from "./ErrorScreens";
import { Frame } from "./Frame";
import { LoadingScreen } from "./LoadingScreen";
import { SignInScreen } from "./SignInScreen";
import { startTheme } from "./theme";
import { Toasts } from "./toasts";

const STANDALONE = ["/chat-popout", "/plugin-window", "/plugin-studio", "/overlay-host"];
export const isStandalone = (path: string) => STANDALONE.some((p) => path.startsWith(p));

// The boot sequence shows the main window only once the page says it has painted; once per load.
let readySent = false;
function signalReady(): void {
  if (readySent) return;
  readySent = true;
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    nativeApi.appReady().catch(() => undefined);
  };
  requestAnimationFrame(() => requestAnimationFrame(tell));
  // A window that isn't shown yet runs no animation frames, and the boot sequence shows it only
  // once the page is ready: there is nothing to wait for, the first paint comes with the showing.
  if (document.visibilityState === "hidden") setTimeout(tell, 0);
}

export function BootGate({ screens, children }: { screens: Record<string, () => ReactNode>; children?: ReactNode }) {
  const standalone = isStandalone(location.pathname);
  const app = useApp();
  useEffect(() => {
    startTheme();
    if (!standalone) void startApp();
  }, [standalone]);
  useEffect(() => {
    if (!standalone && app.ready) signalReady();
  }, [standalone, app.ready]);
  if (standalone) return <>{children}</>;
  return (
    <ErrorBoundary kind="app">
      {!app.ready ? <LoadingScreen /> : app.auth.status === "signed_in" ? <Frame screens={screens} /> : <SignInScreen />}
      <Toasts />
    </ErrorBoundary>
  );
}
