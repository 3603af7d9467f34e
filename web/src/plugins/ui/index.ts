// The interface view of plugin trees, with every element type it draws.
import "./layout";
import "./display";
import "./controls";
import "./data";
import "./chat";
export { InterfaceView, type EventOverride, type EventRecord, type InterfaceViewProps, type ValuesHandle } from "./view";
