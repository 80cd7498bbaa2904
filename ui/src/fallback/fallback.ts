// On-device transcription of a recording that the native side returned without a transcript.
import type { Root } from "../root/context";

// One stop's recording, handed over by the capture's stop step.
export interface FallbackJob {
  wavBase64: string;
  seconds: number;
  // "mic + system" or "system only (no mic)".
  mode: string;
  // The number of the capture this recording belongs to.
  capture: number;
  // False once a newer capture has started: the result must not land on it.
  isCurrent(): boolean;
}

export const NOT_BUILT_TEXT = "❌ on-device fallback transcription is not available in this build";

export class Fallback {
  constructor(private readonly root: Root) {}

  // Settles when the job is over, whatever its outcome; the capture then ends its stop step.
  transcribe = async (job: FallbackJob): Promise<void> => {
    if (job.isCurrent()) this.root.setStatus(NOT_BUILT_TEXT);
  };
}
