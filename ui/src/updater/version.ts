// Versions compare on their first three dot-separated parts, each read from its leading digits
// ("10-beta" is 10); a missing or non-numeric part counts as 0.
function parts(version: string): [number, number, number] {
  const pieces = version.split(".");
  const read = (i: number) => {
    const m = /^\d+/.exec(pieces[i] ?? "");
    return m ? Number.parseInt(m[0], 10) : 0;
  };
  return [read(0), read(1), read(2)];
}

export function compareVersions(a: string, b: string): number {
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

export const isNewerVersion = (candidate: string, current: string) => compareVersions(candidate, current) > 0;
