import { vi } from "vitest";

// Makes the web view's resolved time zone read as `zone` (or throw, for null).
export function useTimeZone(zone: string | null): void {
  const Real = Intl.DateTimeFormat;
  vi.spyOn(Intl, "DateTimeFormat").mockImplementation(function (...args: ConstructorParameters<typeof Intl.DateTimeFormat>) {
    const real = new Real(...args);
    return Object.assign(Object.create(real), {
      resolvedOptions: () => {
        if (zone === null) throw new RangeError("no time zone");
        return { ...real.resolvedOptions(), timeZone: zone };
      },
    });
  } as unknown as typeof Intl.DateTimeFormat);
}
