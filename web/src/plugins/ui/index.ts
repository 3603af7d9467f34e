// The interface view of plugin trees, with every element type it draws.
import "./layout";
import "./display";
import "./controls";
import "./data";
export { InterfaceView, type EventOverride, type EventRecord, type InterfaceViewProps, type ValuesHandle } from "./view";
