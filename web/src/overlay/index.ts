// The overlay document and its renderer, for the overlay host page and the app's previews.
export * from "./document";
export * from "./data";
export * from "./motion";
export * from "./alerts";
export * from "./particles";
export * from "./pictures";
export * from "./styles";
export { OverlayRenderer, needsFrames, LOOK_LABELS, type FrameNeed, type RenderInput, type RenderOptions, type Quality } from "./render";
export { timerText } from "./draw";
