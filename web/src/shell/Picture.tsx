// A picture from an outside address, without a referrer: the fallback stands in its place while
// there is no address and once the address fails to load (until the address changes).
import { useState, type ReactNode } from "react";

export function Picture({ src, alt, className, width, height, fallback }: {
  src: string | null | undefined; alt: string; className?: string; width?: number; height?: number; fallback: ReactNode;
}) {
  const [failed, setFailed] = useState<string | null>(null);
  if (src === null || src === undefined || failed === src) return <>{fallback}</>;
  return <img className={className} src={src} alt={alt} width={width} height={height} loading="lazy" referrerPolicy="no-referrer" draggable={false} onError={() => setFailed(src)} />;
}
