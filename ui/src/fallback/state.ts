// The recording of a failed on-device transcription, kept so it can be transcribed again.
export interface KeptRecording {
  seconds: number;
  mode: string;
  // The transcript as the failure left it; the offer stands while the transcript still holds it
  // (or was cleared), that is while the transcript is still that capture's.
  transcript: string;
}

export interface FallbackState {
  fallbackRetry: KeptRecording | null;
}

export function initialFallbackState(): FallbackState {
  return { fallbackRetry: null };
}
