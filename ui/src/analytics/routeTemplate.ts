// Analytics sees which screen an event came from, never whose: each route parameter becomes "$id"
// (as the router writes its routes) and the search part, which carries patient and session ids and
// typed search text, is dropped.

// A segment that can only be a route parameter: anything with a digit (ids, UUIDs), an "@" or
// percent-encoded text. Screen names are plain words.
const PARAMETER = /[0-9@%\s]/;

const templatePath = (path: string) =>
  path
    .split("/")
    .map((segment) => (PARAMETER.test(segment) ? "$id" : segment))
    .join("/");

const withoutSearch = (text: string) => text.split("?")[0];

// A URL or path of the page, with its route (in the hash under hash routing) as a template.
export function routeTemplate(url: string): string {
  const hashAt = url.indexOf("#");
  const location = hashAt < 0 ? url : url.slice(0, hashAt);
  const scheme = location.match(/^[a-z][a-z0-9+.-]*:\/\/[^/?]*/i)?.[0] ?? "";
  const base = scheme + templatePath(withoutSearch(location.slice(scheme.length)));
  return hashAt < 0 ? base : `${base}#${templatePath(withoutSearch(url.slice(hashAt + 1)))}`;
}

// The client's own location properties ($current_url, $pathname, $referrer and their $initial_ and
// $session_entry_ forms), any other URL-valued key, and the referrer and URL ("r", "u") of the
// first-visit record the client keeps.
const LOCATION_KEY = /(url|pathname|referrer|href)$/i;
const FIRST_VISIT = "$initial_person_info";

function templateLocations(value: unknown, parent = "", depth = 0): unknown {
  if (depth > 4 || value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map((item) => templateLocations(item, parent, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    const location = LOCATION_KEY.test(key) || (parent === FIRST_VISIT && (key === "u" || key === "r"));
    out[key] = typeof entry === "string" && location ? routeTemplate(entry) : templateLocations(entry, key, depth + 1);
  }
  return out;
}

interface OutgoingEvent {
  properties?: Record<string, unknown>;
  $set?: Record<string, unknown>;
  $set_once?: Record<string, unknown>;
}

// The last step before an event leaves: its properties and person properties with templated locations.
export function templateEventLocations<E extends OutgoingEvent>(event: E | null): E | null {
  if (!event) return event;
  const out = { ...event };
  for (const part of ["properties", "$set", "$set_once"] as const) {
    if (event[part]) out[part] = templateLocations(event[part]) as Record<string, unknown>;
  }
  return out;
}
