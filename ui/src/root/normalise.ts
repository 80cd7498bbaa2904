// Service records arrive as whatever the service sent. They are read into the shapes the UI
// renders, so a wrong type in one member never reaches a component as something it cannot show.

export type Fields = Record<string, unknown>;

export function asText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function asNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function isObject(value: unknown): value is Fields {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Each entry of a list read with the given text members; entries that are not objects are dropped.
export function textRecords<K extends string>(value: unknown, keys: readonly K[]): Record<K, string>[] {
  return asList(value)
    .filter(isObject)
    .map((item) => Object.fromEntries(keys.map((key) => [key, asText(item[key])])) as Record<K, string>);
}
