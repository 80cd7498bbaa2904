// The recording of a failed on-device transcription, kept so it can be transcribed again.
export interface KeptRecording {
  seconds: number;
  mode: string;
}

export interface FallbackState {
  fallbackRetry: KeptRecording | null;
}

export function initialFallbackState(): FallbackState {
  return { fallbackRetry: null };
}
