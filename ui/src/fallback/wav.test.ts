import { describe, expect, it } from "vitest";
import { decodeBase64Wav, decodeTo16kMono, findPcm16kMono, renderTo16kMono, type WebAudio } from "./wav";
import { makeWav, toBase64, useReadableBlob, type WavShape } from "./testWav";

useReadableBlob();

const blobOf = (bytes: Uint8Array) => new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "audio/wav" });

const blobOfText = async (text: string) => (await decodeBase64Wav(text, "audio/wav")).blob;

describe("the recording's bytes from its base64 text", () => {
  it("decodes the standard alphabet into the bytes, across the slices it works in", async () => {
    const bytes = new Uint8Array(5 * 1024 * 1024 + 7).map((_, i) => (i * 31) & 0xff);
    const blob = await blobOfText(toBase64(bytes));
    expect(blob.type).toBe("audio/wav");
    expect(Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(bytes))).toBe(true);
  });

  it("accepts line breaks in the text", async () => {
    const text = toBase64(new Uint8Array([1, 2, 3, 4, 5, 6]));
    const blob = await blobOfText(`${text.slice(0, 4)}\n${text.slice(4)}`);
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it.each([
    ["", []],
    ["QQ==", [65]],
    ["QQ", [65]],
    ["QUI=", [65, 66]],
    ["QUI", [65, 66]],
    ["QUJD", [65, 66, 67]],
    ["+/+/", [251, 255, 191]],
    ["AAEC\r\n AwQF\t", [0, 1, 2, 3, 4, 5]],
  ])("decodes %j as atob does", async (text, bytes) => {
    const blob = await blobOfText(text);
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual(bytes);
    expect([...Buffer.from(atob(text.replace(/\s+/g, "")), "latin1")]).toEqual(bytes);
  });

  it.each(["not base64!", "QUJD*", "Q", "QQ=A", "QQ===", "=", "QUJ-", "QUJ\u00e9", "Q\u{1F600}=="])("refuses %j", async (text) => {
    await expect(decodeBase64Wav(text, "audio/wav")).rejects.toThrow("the recording is not valid base64");
  });
});

describe("reading the known 16 kHz mono WAV", () => {
  const samples = [0, 1, -1, 32767, -32768, 16384];
  const expected = samples.map((s) => s / 32768);

  it.each<[string, WavShape, number[] | null]>([
    ["a valid file", { samples }, expected],
    ["a chunk before the data, padded to an even length", { samples, before: [{ id: "LIST", size: 3, body: 4 }] }, expected],
    ["a data chunk cut short keeps the samples it has", { samples, cut: 3 }, expected.slice(0, 4)],
    ["a data size larger than the file (written while streaming)", { samples, dataSize: 0xffffffff }, expected],
    ["an odd byte after the samples", { samples, oddByte: true }, expected],
    ["no samples", { samples: [] }, []],
    ["44.1 kHz goes to the web view's decoder", { samples, rate: 44100 }, null],
    ["stereo goes to the web view's decoder", { samples, channels: 2 }, null],
    ["8-bit goes to the web view's decoder", { samples, bits: 8 }, null],
    ["float samples go to the web view's decoder", { samples, format: 3 }, null],
    ["a chunk claiming 4 GB before the data", { samples, before: [{ id: "junk", size: 0xfffffff0, body: 8 }] }, null],
  ])("%s", async (_, shape, want) => {
    const blob = blobOf(makeWav(shape));
    const found = await findPcm16kMono(blob);
    if (want === null) {
      expect(found).toBeNull();
      return;
    }
    const out = await decodeTo16kMono(blob, noAudio);
    expect(out).toBeInstanceOf(Float32Array);
    expect([...out]).toEqual(want.map((v) => Math.fround(v)));
  });

  it.each<[string, WavShape, number[] | null]>([
    ["a valid file", { samples }, expected],
    ["a chunk before the data", { samples, before: [{ id: "LIST", size: 3, body: 4 }] }, expected],
    ["a chunk past the text's first 64 KiB before the data", { samples, before: [{ id: "LIST", size: 70_000 }] }, expected],
    ["a data chunk cut short", { samples, cut: 3 }, expected.slice(0, 4)],
    ["a data size larger than the file", { samples, dataSize: 0xffffffff }, expected],
    ["an odd byte after the samples", { samples, oddByte: true }, expected],
    ["no samples", { samples: [] }, []],
    ["44.1 kHz", { samples, rate: 44100 }, null],
    ["stereo", { samples, channels: 2 }, null],
  ])("decodes the samples of %s in the same pass as its bytes", async (_, shape, want) => {
    const bytes = makeWav(shape);
    for (const text of [toBase64(bytes), toBase64(bytes).replace(/(.{76})/g, "$1\n")]) {
      const { blob, samples: decoded } = await decodeBase64Wav(text);
      expect(Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(bytes))).toBe(true);
      expect(decoded === null ? null : [...decoded]).toEqual(want === null ? null : want.map((v) => Math.fround(v)));
    }
  });

  it("decodes an hour-like file across its slices to the samples read from its blob", async () => {
    // More than one slice of bytes, with a sample split across two slices.
    const long = Array.from({ length: 1_700_001 }, (_, i) => ((i * 7919) % 65536) - 32768);
    const bytes = makeWav({ samples: long });
    const { blob, samples: decoded } = await decodeBase64Wav(toBase64(bytes));
    const read = await decodeTo16kMono(blob, noAudio);
    expect(decoded).not.toBeNull();
    expect(decoded!.length).toBe(long.length);
    expect(Buffer.from(decoded!.buffer).equals(Buffer.from(read.buffer))).toBe(true);
  });

  it.each<[string, Uint8Array]>([
    ["not RIFF", new TextEncoder().encode("ID3\u0004 some mp3 bytes here")],
    ["RIFF without fmt", new TextEncoder().encode("RIFF\u0000\u0000\u0000\u0000WAVEdata\u0004\u0000\u0000\u0000abcd")],
    ["a fmt chunk too short", makeWav({ samples: [1] }).map((b, i) => (i === 16 ? 8 : b))],
    ["a fmt chunk claiming 4 GB", makeWav({ samples: [1] }).map((b, i) => (i === 19 ? 0xff : b))],
    ["a header cut inside fmt", makeWav({ samples: [1] }).slice(0, 30)],
  ])("%s is left to the web view's decoder", async (_, bytes) => {
    expect(await findPcm16kMono(blobOf(bytes))).toBeNull();
    await expect(decodeTo16kMono(blobOf(bytes), noAudio)).rejects.toThrow("no decoder here");
  });
});

// Stands for the web view's audio classes: decodes to a buffer of the given duration and records
// what the offline render was asked for.
function fakeAudio(duration: number, log: unknown[]): WebAudio {
  class Ctx {
    async decodeAudioData() {
      return { duration } as AudioBuffer;
    }
    async close() {
      log.push("closed");
    }
  }
  class Offline {
    constructor(
      readonly channels: number,
      readonly length: number,
      readonly rate: number,
    ) {
      log.push(["offline", channels, length, rate]);
    }
    destination = {};
    createBufferSource() {
      return {
        buffer: null,
        connect: () => log.push("connected"),
        start: (at: number) => log.push(["start", at]),
      };
    }
    async startRendering() {
      return { getChannelData: (n: number) => (n === 0 ? new Float32Array(this.length) : null) };
    }
  }
  return { AudioContext: Ctx, OfflineAudioContext: Offline } as unknown as WebAudio;
}

const noAudio = {
  AudioContext: class {
    decodeAudioData() {
      return Promise.reject(new Error("no decoder here"));
    }
    close() {
      return Promise.resolve();
    }
  },
  OfflineAudioContext: class {},
} as unknown as WebAudio;

describe("other formats, rendered offline at 16 kHz", () => {
  it.each([
    [0.0625, 1000],
    [0, 1],
    [1.00001, 16001],
  ])("a decoded duration of %f s renders %i samples", async (duration, length) => {
    const log: unknown[] = [];
    const out = await renderTo16kMono(new Blob(["x"]), fakeAudio(duration, log));
    expect(out.length).toBe(length);
    expect(log).toEqual(["closed", ["offline", 1, length, 16000], "connected", ["start", 0]]);
  });
});
