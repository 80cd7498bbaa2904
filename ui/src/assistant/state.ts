export interface AssistantState {
  assistantOpen: boolean;
  dictating: boolean;
  dictationBuffer: string;
  // Read when a transcript chunk arrives: while set, chunks go to the dictation buffer.
  dictationActive: boolean;
  // The threads whose turn awaits its reply.
  assistantPending: string[];
}

export function initialAssistantState(): AssistantState {
  return { assistantOpen: false, dictating: false, dictationBuffer: "", dictationActive: false, assistantPending: [] };
}
