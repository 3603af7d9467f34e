// One labelled figure of an OBS card, inside a `dl.obs-figures`.
export function Figure({ label, value }: { label: string; value: string }) {
  return <div className="obs-figure"><dt>{label}</dt><dd>{value}</dd></div>;
}
