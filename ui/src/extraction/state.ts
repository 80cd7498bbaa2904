export interface Contact {
  name: string;
  role: string;
  company: string;
  email: string;
  phone: string;
  context: string;
}
export interface Task {
  title: string;
  owner: string;
  due: string;
}
export interface DealSignal {
  summary: string;
  value: string;
  stage: string;
}

export interface Extraction {
  contacts: Contact[];
  tasks: Task[];
  deal_signals: DealSignal[];
}

// The outcome of a quote draft. It belongs to the deal it was drafted for, in the extraction on
// view at the time: another extraction never shows it.
export interface QuoteResult {
  text: string;
  // The review page, only ever an http or https address.
  url: string | null;
  extraction: Extraction;
  deal: number;
}

export interface ExtractionState {
  extraction: Extraction | null;
  extracting: boolean;
  sendingToCrm: boolean;
  sendResult: string;
  // The summary of the deal signal whose quote is being drafted.
  draftingDeal: string | null;
  quoteResult: QuoteResult | null;
}

export function initialExtractionState(): ExtractionState {
  return {
    extraction: null,
    extracting: false,
    sendingToCrm: false,
    sendResult: "",
    draftingDeal: null,
    quoteResult: null,
  };
}
