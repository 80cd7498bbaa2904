// The recording as samples: 16 kHz, one channel, 32-bit floats. The native side writes 16 kHz
// mono 16-bit WAV, whose samples are decoded straight from the base64 text in the same pass that
// puts its bytes into a blob (kept for a retry, outside the script heap). Anything else goes
// through the web view's own decoder and resampler.
import { Slicer } from "../notebook/slices";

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

// Bytes of the text's start read for the WAV's header; a header the native side writes is 44.
const HEAD_BYTES = 64 * 1024;

// The layout of a 16 kHz mono 16-bit PCM WAV from its first bytes (`head`) and its whole size:
// where its samples lie, null for any other file, "unknown" when the head is too short to tell.
function pcmLayoutOf(head: Uint8Array, size: number): { start: number; length: number } | null | "unknown" {
  const at = (start: number, end: number) => (end <= head.length ? head.subarray(start, end) : null);
  const first = at(0, 12);
  if (size < 12) return null;
  if (!first) return "unknown";
  if (tag(first, 0) !== "RIFF" || tag(first, 8) !== "WAVE") return null;
  let offset = 12;
  let knownFormat = false;
  for (let n = 0; n < MAX_CHUNKS && offset + 8 <= size; n++) {
    const header = at(offset, offset + 8);
    if (!header) return "unknown";
    const id = tag(header, 0);
    const chunkSize = new DataView(header.buffer, header.byteOffset, 8).getUint32(4, true);
    const body = offset + 8;
    if (id === "data") {
      if (!knownFormat) return null;
      const available = Math.min(chunkSize, size - body);
      return { start: body, length: available - (available % 2) };
    }
    if (id === "fmt ") {
      if (chunkSize < 16 || chunkSize > MAX_FMT_BYTES || body + chunkSize > size) return null;
      const fmtBytes = at(body, body + 16);
      if (!fmtBytes) return "unknown";
      knownFormat = isPcm16kMono(new DataView(fmtBytes.buffer, fmtBytes.byteOffset, 16));
      if (!knownFormat) return null;
    }
    offset = body + chunkSize + (chunkSize % 2);
  }
  return null;
}

function isPcm16kMono(fmt: DataView): boolean {
  return (
    fmt.getUint16(0, true) === 1 &&
    fmt.getUint16(2, true) === 1 &&
    fmt.getUint32(4, true) === SAMPLE_RATE &&
    fmt.getUint16(12, true) === 2 &&
    fmt.getUint16(14, true) === 16
  );
}

// The recording from its base64 text, decoded as atob does (white space skipped, padding
// optional): its bytes as a blob and, for a 16 kHz mono 16-bit PCM WAV, its samples, both from one
// pass over the text, a frame given to the page between slices of it.
// The samples are not read back from the blob: those reads leave byte arrays behind as garbage,
// and the text (an hour of it is 150 MB) is freed only by a full collection, which the page can
// neither ask for nor wait for; depending on when one came, an hour's recording peaked at 2.6x
// to 4x its size. In one pass the text and the samples are all there is, 3.3x, every time.
export async function decodeBase64Wav(
  text: string,
  type = "audio/wav",
  slicer = new Slicer(),
): Promise<{ blob: Blob; samples: Float32Array | null }> {
  // The bytes the text holds, when it has no white space (the native side writes none); with
  // white space this is an upper bound, and the samples are cut to the ones found.
  const total = Math.floor((text.length * 3) / 4) - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0);
  const slice = new Uint8Array(BYTE_SLICE);
  const parts: Blob[] = [];
  let filled = 0;
  let written = 0;
  // The samples, once the head has told where they are.
  let layout: { start: number; length: number } | null | "unknown" = "unknown";
  let samples: Float32Array | null = null;
  let out = 0;
  let low = 0;
  const take = (byte: number) => {
    if (filled === slice.length) {
      parts.push(new Blob([slice]));
      filled = 0;
    }
    slice[filled++] = byte;
    const index = written++;
    if (samples !== null && layout !== null && layout !== "unknown") {
      const offset = index - layout.start;
      if (offset >= 0 && offset < layout.length) {
        if (offset % 2 === 0) low = byte;
        else samples[out++] = (((byte << 8) | low) << 16 >> 16) / 32768;
      }
    } else if (layout === "unknown" && written === Math.min(HEAD_BYTES, total)) {
      // The head is in the slice (HEAD_BYTES is less than a slice).
      layout = pcmLayoutOf(slice.subarray(0, filled), total);
      if (layout !== null && layout !== "unknown") {
        samples = new Float32Array(layout.length / 2);
        // The head's own samples.
        const begin = layout.start;
        for (let i = begin; i + 1 < Math.min(written, begin + layout.length); i += 2)
          samples[out++] = (((slice[i + 1] << 8) | slice[i]) << 16 >> 16) / 32768;
        if ((Math.min(written, begin + layout.length) - begin) % 2 === 1) low = slice[written - 1];
      }
    }
  };
  let quad = 0;
  let count = 0;
  let pads = 0;
  for (let i = 0; i < text.length; i++) {
    if ((i & 0xffff) === 0 && slicer.due()) await slicer.pause();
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
      take((quad >> 16) & 0xff);
      take((quad >> 8) & 0xff);
      take(quad & 0xff);
      quad = 0;
    }
  }
  const tail = count % 4;
  if (tail === 1 || pads > 2 || (pads > 0 && (count + pads) % 4 !== 0)) throw notBase64();
  // The last two or three characters carry one or two bytes; their spare bits are dropped.
  if (tail === 2) take((quad >> 4) & 0xff);
  if (tail === 3) {
    take((quad >> 10) & 0xff);
    take((quad >> 2) & 0xff);
  }
  if (filled > 0) parts.push(new Blob([slice.subarray(0, filled)]));
  const blob = new Blob(parts, { type });
  // A head that never filled (a short file) is read now; white space in the text shortens the file.
  if (layout === "unknown" || written < total) {
    const found = await findPcm16kMono(blob);
    return { blob, samples: found ? await readPcm16(blob, found.start, found.length) : null };
  }
  return { blob, samples: samples !== null && out < (samples as Float32Array).length ? (samples as Float32Array).slice(0, out) : samples };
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
      knownFormat = isPcm16kMono(new DataView((await bytesOf(blob, body, body + 16)).buffer));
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
