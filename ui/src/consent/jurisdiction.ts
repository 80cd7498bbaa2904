export interface Jurisdiction {
  code: string;
  name: string;
  allParty: boolean;
}

export const JURISDICTIONS: readonly Jurisdiction[] = [
  { code: "NSW", name: "New South Wales", allParty: true },
  { code: "VIC", name: "Victoria", allParty: false },
  { code: "QLD", name: "Queensland", allParty: false },
  { code: "WA", name: "Western Australia", allParty: true },
  { code: "SA", name: "South Australia", allParty: true },
  { code: "TAS", name: "Tasmania", allParty: true },
  { code: "ACT", name: "Australian Capital Territory", allParty: true },
  { code: "NT", name: "Northern Territory", allParty: true },
];

const TIME_ZONES: Record<string, string> = {
  "Australia/Sydney": "NSW",
  "Australia/Broken_Hill": "NSW",
  "Australia/Lord_Howe": "NSW",
  "Australia/Melbourne": "VIC",
  "Australia/Brisbane": "QLD",
  "Australia/Lindeman": "QLD",
  "Australia/Perth": "WA",
  "Australia/Adelaide": "SA",
  "Australia/Hobart": "TAS",
  "Australia/Currie": "TAS",
  "Australia/Darwin": "NT",
};

export const HEADS_UP_MESSAGE =
  "Heads up — I use an AI notetaker to take my meeting notes so I can focus on our conversation rather than scribbling. All good with you?";

export function jurisdictionByCode(code: string): Jurisdiction {
  return JURISDICTIONS.find((j) => j.code === code) ?? JURISDICTIONS[0];
}

export function detectJurisdiction(): Jurisdiction {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    const code = Object.prototype.hasOwnProperty.call(TIME_ZONES, zone) ? TIME_ZONES[zone] : "NSW";
    return jurisdictionByCode(code);
  } catch {
    return JURISDICTIONS[0];
  }
}

// Why a capture may not start while the consent box is not ticked.
export function consentRefusal(jurisdiction: Jurisdiction): string {
  return `⚠️ ${jurisdiction.name} needs everyone's consent — confirm the consent box above first.`;
}

export function consentLocked(jurisdiction: Jurisdiction, consented: boolean): boolean {
  return jurisdiction.allParty && !consented;
}
