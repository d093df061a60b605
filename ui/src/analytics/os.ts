export type OsName = "windows" | "macos" | "linux" | "unknown";

export function osName(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): OsName {
  const ua = userAgent.toLowerCase();
  if (ua.includes("windows")) return "windows";
  if (ua.includes("mac os") || ua.includes("macintosh") || ua.includes("darwin")) return "macos";
  if (ua.includes("linux")) return "linux";
  return "unknown";
}
