import { afterAll, beforeAll } from "vitest";
// WAV files for tests, built byte by byte so each can be broken in one chosen way.
export interface WavShape {
  rate?: number;
  channels?: number;
  bits?: number;
  format?: number;
  samples?: number[];
  // Chunks placed between "fmt " and "data".
  before?: { id: string; size: number; body?: number }[];
  // The size written in the data chunk's header, when it should lie.
  dataSize?: number;
  // Bytes cut from the end of the file.
  cut?: number;
  // A byte left over after the samples.
  oddByte?: boolean;
}

export function makeWav(shape: WavShape = {}): Uint8Array {
  const { rate = 16000, channels = 1, bits = 16, format = 1, samples = [], before = [] } = shape;
  const data: number[] = [];
  for (const s of samples) data.push(s & 0xff, (s >> 8) & 0xff);
  if (shape.oddByte) data.push(0x7f);
  const bytes: number[] = [];
  const u32 = (v: number) => bytes.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  const u16 = (v: number) => bytes.push(v & 0xff, (v >> 8) & 0xff);
  const text = (t: string) => bytes.push(...[...t].map((c) => c.charCodeAt(0)));
  text("RIFF");
  u32(0);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  u32((rate * channels * bits) / 8);
  u16((channels * bits) / 8);
  u16(bits);
  for (const chunk of before) {
    text(chunk.id);
    u32(chunk.size);
    for (let i = 0; i < (chunk.body ?? chunk.size); i++) bytes.push(0);
  }
  text("data");
  u32(shape.dataSize ?? data.length);
  for (const b of data) bytes.push(b);
  const out = new Uint8Array(bytes.slice(0, bytes.length - (shape.cut ?? 0)));
  new DataView(out.buffer).setUint32(4, out.length - 8, true);
  return out;
}

export function toBase64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString("base64");
}

// jsdom's Blob cannot be read back and its atob is slow; Node's are used in their place.
export function useReadableBlob(): void {
  const original = { Blob: globalThis.Blob, atob: globalThis.atob };
  beforeAll(async () => {
    const buffer = await import("node:buffer");
    globalThis.Blob = buffer.Blob as unknown as typeof Blob;
    globalThis.atob = (text: string) => {
      if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 === 1) throw new Error("invalid base64");
      return Buffer.from(text, "base64").toString("latin1");
    };
  });
  afterAll(() => {
    globalThis.Blob = original.Blob;
    globalThis.atob = original.atob;
  });
}
