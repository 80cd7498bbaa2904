// The recording as samples: 16 kHz, one channel, 32-bit floats. The native side writes 16 kHz
// mono 16-bit WAV, which is read in slices straight into the sample array, so an hour's
// recording never sits in memory as text, bytes and samples at once. Anything else goes through
// the web view's own decoder and resampler.

export const SAMPLE_RATE = 16000;

// Bytes decoded from the text before they are handed to the blob.
const BYTE_SLICE = 3 * 1024 * 1024;
// Bytes of the WAV's sample data read at a time (even, so no sample is split).
const DATA_SLICE = 4 * 1024 * 1024;
// Chunks before "data" that may be walked; a real file has two or three.
const MAX_CHUNKS = 64;
const MAX_FMT_BYTES = 1024;

// Value of each base64 character; -2 for the white space the forgiving decoder skips, -1 for the rest.
const BASE64_VALUES = (() => {
  const values = new Int8Array(128).fill(-1);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < alphabet.length; i++) values[alphabet.charCodeAt(i)] = i;
  for (const c of [9, 10, 12, 13, 32]) values[c] = -2;
  return values;
})();

const notBase64 = () => new Error("the recording is not valid base64");

// Decodes as atob does (white space skipped, padding optional), straight from the text into one
// reused byte slice that each becomes a blob part: an hour's recording leaves no binary strings or
// byte arrays behind for the collector, and the blob's bytes live outside the page.
export function base64ToBlob(text: string, type: string): Blob {
  const slice = new Uint8Array(BYTE_SLICE);
  const parts: Blob[] = [];
  let filled = 0;
  let quad = 0;
  let count = 0;
  let pads = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? BASE64_VALUES[c] : -1;
    if (v === -2) continue;
    if (c === 61 /* = */) {
      pads++;
      continue;
    }
    if (v < 0 || pads > 0) throw notBase64();
    quad = (quad << 6) | v;
    if (++count % 4 === 0) {
      if (filled + 3 > slice.length) {
        parts.push(new Blob([slice.subarray(0, filled)]));
        filled = 0;
      }
      slice[filled++] = (quad >> 16) & 0xff;
      slice[filled++] = (quad >> 8) & 0xff;
      slice[filled++] = quad & 0xff;
      quad = 0;
    }
  }
  const tail = count % 4;
  if (tail === 1 || pads > 2 || (pads > 0 && (count + pads) % 4 !== 0)) throw notBase64();
  if (filled + 2 > slice.length) {
    parts.push(new Blob([slice.subarray(0, filled)]));
    filled = 0;
  }
  // The last two or three characters carry one or two bytes; their spare bits are dropped.
  if (tail === 2) slice[filled++] = (quad >> 4) & 0xff;
  if (tail === 3) {
    slice[filled++] = (quad >> 10) & 0xff;
    slice[filled++] = (quad >> 2) & 0xff;
  }
  if (filled > 0) parts.push(new Blob([slice.subarray(0, filled)]));
  return new Blob(parts, { type });
}

async function bytesOf(blob: Blob, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(start, end).arrayBuffer());
}

function tag(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

// Where the sample data of a 16 kHz mono 16-bit PCM WAV lies, or null for any other file.
export async function findPcm16kMono(blob: Blob): Promise<{ start: number; length: number } | null> {
  if (blob.size < 12) return null;
  const head = await bytesOf(blob, 0, 12);
  if (tag(head, 0) !== "RIFF" || tag(head, 8) !== "WAVE") return null;
  let at = 12;
  let knownFormat = false;
  for (let n = 0; n < MAX_CHUNKS && at + 8 <= blob.size; n++) {
    const header = await bytesOf(blob, at, at + 8);
    const id = tag(header, 0);
    const size = new DataView(header.buffer).getUint32(4, true);
    const body = at + 8;
    if (id === "data") {
      if (!knownFormat) return null;
      // A file cut short (or written while streaming) keeps the samples it has.
      const available = Math.min(size, blob.size - body);
      return { start: body, length: available - (available % 2) };
    }
    if (id === "fmt ") {
      if (size < 16 || size > MAX_FMT_BYTES || body + size > blob.size) return null;
      const fmt = new DataView((await bytesOf(blob, body, body + 16)).buffer);
      const pcm = fmt.getUint16(0, true) === 1;
      knownFormat =
        pcm &&
        fmt.getUint16(2, true) === 1 &&
        fmt.getUint32(4, true) === SAMPLE_RATE &&
        fmt.getUint16(12, true) === 2 &&
        fmt.getUint16(14, true) === 16;
      if (!knownFormat) return null;
    }
    // Chunks are padded to an even length.
    at = body + size + (size % 2);
  }
  return null;
}

async function readPcm16(blob: Blob, start: number, length: number): Promise<Float32Array> {
  const samples = new Float32Array(length / 2);
  let out = 0;
  for (let at = start; at < start + length; at += DATA_SLICE) {
    const view = new DataView(await blob.slice(at, Math.min(at + DATA_SLICE, start + length)).arrayBuffer());
    for (let i = 0; i + 1 < view.byteLength; i += 2) samples[out++] = view.getInt16(i, true) / 32768;
  }
  return samples;
}

// The web view's audio classes, replaceable where there are none.
export interface WebAudio {
  AudioContext: { new (): AudioContext };
  OfflineAudioContext: { new (channels: number, length: number, sampleRate: number): OfflineAudioContext };
}

function webAudio(): WebAudio {
  const w = globalThis as unknown as Partial<WebAudio>;
  if (!w.AudioContext || !w.OfflineAudioContext) throw new Error("this web view cannot decode audio");
  return w as WebAudio;
}

// Any format the web view can decode, rendered offline at 16 kHz into one channel.
export async function renderTo16kMono(blob: Blob, audio: WebAudio = webAudio()): Promise<Float32Array> {
  const bytes = await blob.arrayBuffer();
  const context = new audio.AudioContext();
  let decoded: AudioBuffer;
  try {
    decoded = await context.decodeAudioData(bytes);
  } finally {
    await context.close();
  }
  const length = Math.max(1, Math.ceil(decoded.duration * SAMPLE_RATE));
  const offline = new audio.OfflineAudioContext(1, length, SAMPLE_RATE);
  const source = offline.createBufferSource();
  source.buffer = decoded;
  source.connect(offline.destination);
  source.start(0);
  const rendered = await offline.startRendering();
  return rendered.getChannelData(0);
}

export async function decodeTo16kMono(blob: Blob, audio?: WebAudio): Promise<Float32Array> {
  if (blob.size === 0) throw new Error("the recording is empty");
  const pcm = await findPcm16kMono(blob);
  if (pcm) return readPcm16(blob, pcm.start, pcm.length);
  return renderTo16kMono(blob, audio);
}
