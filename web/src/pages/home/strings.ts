export const strings = {
  title: "Halvetrix",
  loading: "Starting…",
  failed: "Halvetrix could not read its application information.",
  labels: {
    version: "Version",
    channel: "Channel",
    siteOrigin: "Service",
    platform: "Platform",
    debug: "Debug build",
    native: "Native",
  } as Record<string, string>,
};
