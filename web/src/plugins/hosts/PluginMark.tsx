// A plugin's small avatar (its first letter on its colour; the accent when it is official) and the
// pieces every plugin place shares: page icons by name.
import {
  Bell, Calendar, ChartBar, Clock, Coins, Dices, Flag, Gamepad2, Gift, Heart, List, MessageSquare, Music, Puzzle, Sparkles, Star, Target, Trophy, Users, Zap,
  type LucideIcon,
} from "lucide-react";
import { tileIndex, tileLetter } from "../view";
import type { PageIcon } from "../places";
import { strings } from "./strings";
import "./places.css";

export function PluginMark({ name, official = false }: { name: string; official?: boolean }) {
  return (
    <span className={`plugin-mark ${official ? "official" : `colour-${tileIndex(name)}`}`} aria-hidden={official ? undefined : true}
      title={official ? strings.official : undefined}>
      {tileLetter(name)}
    </span>
  );
}

const PAGE_ICON: Record<PageIcon, LucideIcon> = {
  puzzle: Puzzle, chart: ChartBar, trophy: Trophy, gamepad: Gamepad2, music: Music, star: Star, heart: Heart, list: List,
  clock: Clock, coins: Coins, users: Users, gift: Gift, zap: Zap, bell: Bell, calendar: Calendar, message: MessageSquare,
  sparkles: Sparkles, dice: Dices, target: Target, flag: Flag,
};

export function PageIconView({ name, size = 16 }: { name: PageIcon | null; size?: number }) {
  if (name === null) return null;
  const Shape = PAGE_ICON[name];
  return <Shape size={size} aria-hidden="true" className="page-icon" />;
}
